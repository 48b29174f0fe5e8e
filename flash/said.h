// What tavelin-flash tells the person, in the language asked for (--lang),
// beside the same text in English, which the JSON result and the history
// keep (they are read by scripts and engineers). Each text is marked
// QT_TRANSLATE_NOOP("TavelinFlash", ...) where it is written, for lupdate.
#ifndef TAVELIN_FLASH_SAID_H
#define TAVELIN_FLASH_SAID_H

#include <QCoreApplication>
#include <QString>

namespace flash {

struct Said {
    QString english, local;
    // QString::arg on both.
    template <typename... A>
    Said arg(const A&... a) const
    {
        return {english.arg(a...), local.arg(a...)};
    }
};

inline Said said(const char* english)
{
    return {QString::fromUtf8(english), QCoreApplication::translate("TavelinFlash", english)};
}

// A text of the engine (the run's status, a loader's message), marked for the
// window's translations.
inline Said engineSaid(const QString& english)
{
    return {english, QCoreApplication::translate("MainWindow", english.toUtf8().constData())};
}

}  // namespace flash

#endif
