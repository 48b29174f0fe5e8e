// What tavelin-flash tells: progress for a person on standard error (a bar on
// a terminal, plain lines otherwise) and, with --json, one JSON object per
// line on its own standard output.
#ifndef TAVELIN_FLASH_CONSOLE_H
#define TAVELIN_FLASH_CONSOLE_H

#include <QJsonObject>
#include <QString>
#include <cstdio>

#include "said.h"

namespace flash {

class Console {
public:
    Console(bool json, std::FILE* jsonOut);
    // A line for the person (in the language asked for).
    void say(const QString& text);
    void say(const Said& text) { say(text.local); }
    // A stage begins: "capture", "identify", "check", "security", ...
    void stage(const char* name);
    // The action bar's text.
    void status(const QString& text);
    // The run's progress; during the transfer with the time it still needs
    // (seconds, -1: not known), on the bar and in the JSON line.
    void progress(int percent, int secondsLeft = -1);
    // "1 min 20 s", "45 s"
    static QString duration(int seconds);
    // One JSON line (with --json); event names the object.
    void json(const char* event, QJsonObject fields);
    // The terminal's bell, once a run has ended: only when standard error
    // is a terminal, and not with --no-bell.
    void bell();
    void setBell(bool on) { bell_ = on; }
    // Standard output could not be written (its reader went away): no more
    // JSON lines are tried, and the series ends after the ECU in hand.
    bool outputLost() const { return lost_; }

private:
    bool json_;
    std::FILE* out_;
    bool bar_;  // standard error is a terminal
    bool bar_shown_ = false;
    bool lost_ = false;
    bool bell_ = true;
    int percent_ = -1;
    int reported_percent_ = -1;
    int seconds_left_ = -1;
    QString status_;
    void clearBar();
    void drawBar();
};

}  // namespace flash

#endif
