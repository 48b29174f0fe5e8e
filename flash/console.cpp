/*
 * Writes the tool's messages to stderr and, when JSON is asked for, one compact JSON object per
 * line to jsonOut. On a terminal, progress is a single bar redrawn in place; say clears the bar,
 * prints its line and redraws it, so the bar and a message never share a line. Off a terminal,
 * progress prints a plain line at each new tens digit and at 100. A percent_ of -1 means no run is
 * in progress.
 */
#include "console.h"

#include <QJsonDocument>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
// Maps the POSIX names to the Windows C runtime ones.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace flash {

// Decided once, at construction: the bar is drawn only when stderr is a terminal.
Console::Console(bool json, std::FILE* jsonOut) : json_(json), out_(jsonOut), bar_(isatty(fileno(stderr)) != 0) {}

void Console::clearBar()
{
    if (bar_shown_) {
        // A carriage return plus the ANSI erase-to-end-of-line sequence wipes the bar in place.
        std::fputs("\r\033[K", stderr);
        bar_shown_ = false;
    }
}

void Console::drawBar()
{
    constexpr int kWidth = 30;
    // For example, 50 percent fills 15 of the 30 cells.
    const int filled = percent_ < 0 ? 0 : percent_ * kWidth / 100;
    const QString left =
        seconds_left_ >= 0
            ? said(QT_TRANSLATE_NOOP("TavelinFlash", ", about %1 left")).local.arg(duration(seconds_left_))
            : QString();
    std::fprintf(stderr, "\r\033[K[%s%s] %3d%% %s%s", QByteArray(filled, '#').constData(),
                 QByteArray(kWidth - filled, ' ').constData(), percent_ < 0 ? 0 : percent_, qPrintable(status_),
                 qPrintable(left));
    std::fflush(stderr);
    bar_shown_ = true;
}

void Console::say(const QString& text)
{
    clearBar();
    std::fprintf(stderr, "%s\n", qPrintable(text));
    std::fflush(stderr);
    if (percent_ >= 0 && bar_)
        drawBar();
}

void Console::stage(const char* name)
{
    json("stage", {{"stage", QString::fromLatin1(name)}});
}

void Console::status(const QString& text)
{
    status_ = text;
    if (bar_ && percent_ >= 0)
        drawBar();
    else
        say(text);
}

QString Console::duration(int seconds)
{
    if (seconds < 60)
        return said(QT_TRANSLATE_NOOP("TavelinFlash", "%1 s")).local.arg(seconds);
    return said(QT_TRANSLATE_NOOP("TavelinFlash", "%1 min %2 s")).local.arg(seconds / 60).arg(seconds % 60);
}

void Console::progress(int percent, int secondsLeft)
{
    // When nothing has changed, there is no redraw and no JSON line.
    if (percent == percent_ && secondsLeft == seconds_left_)
        return;
    const bool moved = percent != percent_;
    percent_ = percent;
    seconds_left_ = secondsLeft;
    // A change in seconds left alone redraws the bar but gives no JSON line.
    if (json_ && moved) {
        QJsonObject p{{"percent", percent}};
        if (secondsLeft >= 0)
            p.insert(QStringLiteral("seconds_left"), secondsLeft);
        json("progress", p);
    }
    if (percent == 0) {
        // The run is over: the bar goes, as the window's drops to 0.
        clearBar();
        percent_ = reported_percent_ = seconds_left_ = -1;
        return;
    }
    if (bar_) {
        drawBar();
    } else if (percent / 10 != reported_percent_ / 10 || percent == 100) {
        reported_percent_ = percent;
        if (secondsLeft >= 0)
            std::fprintf(
                stderr, "%d%% (%s)\n", percent,
                qPrintable(said(QT_TRANSLATE_NOOP("TavelinFlash", "about %1 left")).local.arg(duration(secondsLeft))));
        else
            std::fprintf(stderr, "%d%%\n", percent);
        std::fflush(stderr);
    }
}

void Console::bell()
{
    // Rings only on a terminal, and only when bell_ is set.
    if (bar_ && bell_) {
        std::fputc('\a', stderr);
        std::fflush(stderr);
    }
}

void Console::json(const char* event, QJsonObject fields)
{
    if (!json_ || !out_ || lost_)
        return;
    fields.insert(QStringLiteral("event"), QString::fromLatin1(event));
    std::fprintf(out_, "%s\n", QJsonDocument(fields).toJson(QJsonDocument::Compact).constData());
    // A failed flush or the stream's error flag marks the reader as gone; lost_ then stops every
    // later JSON line.
    if (std::fflush(out_) != 0 || std::ferror(out_)) {
        // A reader that went away (a closed pipe): the run in hand goes on
        // to its end and its history line; nothing more is written here.
        lost_ = true;
        // Goes to stderr, so the warning is still shown after stdout has failed.
        say(said(QT_TRANSLATE_NOOP("TavelinFlash",
                                   "Standard output cannot be written (%1): the JSON lines stop; the run goes on "
                                   "and is recorded in history.csv"))
                .arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
}

}  // namespace flash
