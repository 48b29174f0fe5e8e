// The language the programs speak: English, their source texts, unless the
// user asks for another (--lang, or conf.dat's fourth line): then the
// Italian or German translations built into the program, and Qt's own (the
// buttons of message boxes) where Debian ships them. The system's locale
// never chooses.
#ifndef TAVELIN_LANGUAGE_H
#define TAVELIN_LANGUAGE_H

#include <QString>
#include <QStringList>

namespace language {

// The codes offered: "en", "it", "de".
QStringList offered();
// A code as written by the user ("DE", " it "): the code, or empty when it
// names no language offered.
QString normalized(const QString& code);
// Installs the translations for code; "en" and "" install none (and remove
// those installed before). False for a code not offered.
bool install(const QString& code);
// Whether Qt's own translation (the message boxes' buttons) was found for
// the language installed.
bool qtTranslationInstalled();

}  // namespace language

#endif
