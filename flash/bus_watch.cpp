#include "bus_watch.h"

#include <thread>

#include "brivex.h"
#include "interrupt.h"

namespace flash {

namespace {
constexpr int64_t kStatusIntervalMs = 330;
}

int64_t msSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

void BusWatch::poll()
{
    if (asked_ && msSince(last_) < kStatusIntervalMs)
        return;
    asked_ = true;
    last_ = Clock::now();
    char text[100] = {};
    GetHWInterfaceStatus(text);  // repairs what it can, as the window's poll does
    const QString now = QString::fromLatin1(text);
    // A warning state still carries frames; it is shown, never repaired.
    if (now == QLatin1String("OK") || now.startsWith(QLatin1String("BUS LIGHT")) ||
        now.startsWith(QLatin1String("BUS HEAVY")) || now.startsWith(QLatin1String("BUS PASSV"))) {
        if (said_bad_) {
            console_.say(said(QT_TRANSLATE_NOOP("TavelinFlash", "CAN bus: OK again")));
            console_.json("bus", {{"status", now}});
        }
        said_bad_ = false;
        bad_ = false;
        return;
    }
    if (!bad_) {
        bad_ = true;
        bad_since_ = last_;
    }
    // Said once, when it has lasted a second: a link that is still coming
    // up at the start is not a fault.
    if (!said_bad_ && msSince(bad_since_) >= 1000) {
        said_bad_ = true;
        console_.say(said(QT_TRANSLATE_NOOP("TavelinFlash",
                                            "CAN bus: %1 (the adapter is reset and opened again until it is OK)"))
                         .arg(now));
        console_.json("bus", {{"status", now}});
    }
}

void BusWatch::sleepUntil(Clock::time_point t, int64_t ms)
{
    while (!interrupted()) {
        poll();
        const int64_t left = ms - msSince(t);
        if (left <= 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(left < 20 ? left : 20));
    }
}

}  // namespace flash
