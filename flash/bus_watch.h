// The adapter's status between exchanges, as the window's bus-status timer
// keeps it: every 330 ms GetHWInterfaceStatus is asked, which resets and
// opens again a channel in bus-off or an adapter that came back. A bad state
// is said once (and a JSON "bus" line given), and so is its end. Waits of
// the program go through sleepUntil, which polls it and wakes for a signal.
#ifndef TAVELIN_FLASH_BUS_WATCH_H
#define TAVELIN_FLASH_BUS_WATCH_H

#include <QString>
#include <chrono>
#include <cstdint>

#include "console.h"

namespace flash {

using Clock = std::chrono::steady_clock;

int64_t msSince(Clock::time_point t);

class BusWatch {
public:
    explicit BusWatch(Console& console) : console_(console) {}
    // Asks the status when 330 ms have passed since it was last asked.
    void poll();
    // The bus carries frames: its status is OK or a warning state (a request
    // that gets no answer then means that nothing answered).
    bool healthy() const { return !bad_; }
    // Sleeps until ms after t, polling the status; wakes early for a signal.
    void sleepUntil(Clock::time_point t, int64_t ms);

private:
    Console& console_;
    Clock::time_point last_{};
    bool asked_ = false;
    bool bad_ = false;
    Clock::time_point bad_since_{};
    bool said_bad_ = false;
};

}  // namespace flash

#endif
