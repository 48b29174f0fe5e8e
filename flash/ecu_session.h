// One ECU in front of tavelin-flash: its capture, identification, file check
// and programming run, on the same capture, readout, image and run as the
// window, with this program's face on them.
#ifndef TAVELIN_FLASH_ECU_SESSION_H
#define TAVELIN_FLASH_ECU_SESSION_H

#include <QProcess>
#include <QString>
#include <cstdint>

#include "bus_watch.h"
#include "console.h"
#include "exchange.h"
#include "flash_history.h"
#include "options.h"
#include "programming_run.h"
#include "readout.h"
#include "said.h"
#include "update_image.h"

namespace flash {

struct BusSettings {
    int bitrate = 250;
    uint8_t address = 0x22;
    int blockIntervalMs = 100;
};

class EcuSession : private RunFace {
public:
    EcuSession(const Options& options, const BusSettings& bus, Console& console, FlashHistory& history,
               BusWatch& watch);
    ~EcuSession() override;
    // Each returns 0 to go on, or the exit status the ECU's attempt ends with.
    // previousEcu: an ECU was captured in the pass before (a series), which
    // must have gone before another is captured.
    int capture(bool previousEcu);
    int identify();
    int checkFile();
    int program();
    // The result line (JSON) and, for an ECU that was identified but not
    // programmed, its history line. A power-on command still running is
    // ended here, when the ECU's session is over.
    void finish(int status);

    // What ended a pass in a way that ends a series too.
    enum class Stop {
        None,
        PowerCommand,  // a power command failed, or left the ECU answering
        EndOfInput,    // --prompt: standard input ended
    };
    Stop stop() const { return stop_; }

private:
    const Options& options_;
    const BusSettings bus_;
    Console& console_;
    FlashHistory& history_;
    BusWatch& watch_;
    exchange::Exchanger exchanger_;
    Readout readout_{exchanger_};
    UpdateImage image_;
    ProgrammingRun run_{exchanger_, *this};
    QProcess power_on_;
    bool identified_ = false;
    bool recorded_ = false;
    Stop stop_ = Stop::None;
    QString message_;     // why the attempt ended, for the result line
    QString run_status_;  // the run's last status text
    int tick_ms_ = 100;
    bool run_over_ = false;
    RunFace::End run_end_ = RunFace::End::Completed;
    int last_stage_ = -1;

    int fail(int status, const Said& message);
    bool powerOff();
    // Presence checks once a second until nothing has answered them for
    // silentMs: true then; false when something still answers after limitMs
    // (or at a signal).
    bool waitSilent(int64_t silentMs, int64_t limitMs);
    int askToSwitchOff();
    void endPowerOn();
    void record();

    void runStatus(const QString& text) override;
    void runProgress(int percent) override;
    void runBlockWritten(int percent) override;
    void runTickInterval(int ms) override;
    int runAsk(const QString& text, bool okCancel) override;
    void runEnded(End how) override;
};

}  // namespace flash

#endif
