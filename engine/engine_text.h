// The texts of the engine that a face shows are written in English, which is
// what the history, the trace and the JSON lines keep. Where they are written
// they are marked QT_TRANSLATE_NOOP("MainWindow", ...), so that the window's
// translations carry them; a face shows one in the language asked for with
// shownText() (the English text itself when no translation is installed).
#ifndef TAVELIN_ENGINE_TEXT_H
#define TAVELIN_ENGINE_TEXT_H

#include <QCoreApplication>
#include <QString>

inline QString engineText(const char* english)
{
    return QString::fromUtf8(english);
}

inline QString shownText(const QString& english)
{
    return QCoreApplication::translate("MainWindow", english.toUtf8().constData());
}

#endif
