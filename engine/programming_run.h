// The programming run: security access, programming session, erase,
// block-wise download, checksum check and restart, one step per tick of its
// face's timer. The face (the window, the console program) shows what the
// run reports and answers the texts that end it.
#ifndef TAVELIN_PROGRAMMING_RUN_H
#define TAVELIN_PROGRAMMING_RUN_H

#include <QDateTime>
#include <QElapsedTimer>
#include <QString>
#include <cstdint>

#include "ecu_identity.h"
#include "exchange.h"
#include "flash_history.h"
#include "run_mark.h"
#include "update_image.h"

class RunFace {
public:
    // runAsk's answers.
    static constexpr int kOk = 1;
    static constexpr int kCancel = 2;
    static constexpr int kDeferred = -1;  // cannot be shown now: asked again at a later step

    enum class End {
        MoreThanOneEcu,  // a second ECU answered (at any step, the restart included)
        Aborted,         // "Operation aborted" was answered
        EraseFailed,     // the erase error or time-out was answered
        Completed,       // the checksum's outcome was answered (and the ECU restarted on Ok)
    };

    virtual ~RunFace() = default;
    virtual void runStatus(const QString& text) = 0;
    virtual void runProgress(int percent) = 0;
    // A block was acknowledged; percent is the run's progress after it.
    virtual void runBlockWritten(int percent) = 0;
    // The interval between steps from now on.
    virtual void runTickInterval(int ms) = 0;
    // A text that ends the run, with Ok (and Cancel when okCancel): kOk,
    // kCancel, or kDeferred.
    virtual int runAsk(const QString& text, bool okCancel) = 0;
    virtual void runEnded(End how) = 0;
};

class ProgrammingRun {
public:
    // Where the run stands, for a face that names the stage that failed.
    enum class Stage { Security, Session, Erase, Transfer, Checksum, Outcome };

    ProgrammingRun(exchange::Exchanger& exchanger, RunFace& face) : exchanger_(exchanger), face_(face) {}

    // The key an ECU expects for seed.
    static void securityKey(const unsigned char* seed, unsigned char* key);

    // How long the erase poll and the checksum poll may go on being told
    // "not complete" (7F 33 23) before the run gives up.
    static constexpr int kDefaultPollLimitS = 120;
    // A verdict that followed a pending answer stands only after this long
    // (or as long as the answer was pending) with no second answer.
    static constexpr int kSettleMs = 1000;

    // A run of image into the ECU identified as identity, at ecuAddress,
    // starts at the seed request; blockIntervalMs is the tick between block
    // transfers.
    void begin(const UpdateImage& image, const EcuIdentity& identity, int blockIntervalMs, uint8_t ecuAddress);
    void setPollLimitS(int seconds) { poll_limit_ms_ = seconds * 1000; }
    bool inProgress() const { return in_progress_; }
    // One step. The face calls it at each tick of its timer, never while a
    // step is in progress.
    void step();
    // The run is over: at its face's runEnded, or for the face's own reason
    // (a closed window, a signal; noteOutcome first). Nothing is sent.
    void end();
    // Asks the ECU to restart (it may restart before it answers).
    void resetEcu();

    // The text that ended the run (empty while none has) and its duration,
    // taken when the text was noted, so that the time a box waits for its
    // answer does not count.
    void noteOutcome(const QString& text);
    const QString& outcome() const { return outcome_; }
    // The stage the run is in, and the one it was in when it ended.
    Stage stage() const;
    Stage endedAt() const { return ended_at_; }
    bool succeeded() const { return success_; }
    uint32_t bytes() const { return bytes_; }
    // The time the transfer still needs, in seconds, from the blocks the ECU
    // has acknowledged so far and the time they took (not from a fixed
    // rate); -1 before the first block and once the transfer is over.
    int secondsLeft() const;
    uint32_t blocks() const { return blocks_; }
    double seconds() const { return seconds_; }
    // The history line of this run.
    FlashRecord record() const;
    // Appends the run's line to history and then removes the run's mark
    // (left in place when the line could not be written).
    void recordTo(FlashHistory& history);
    // The checksum poll was told "not complete" for longer than the limit.
    bool checksumTimedOut() const { return checksum_timed_out_; }
    // The outcome had been told (its box answered) when a second answer
    // took it back.
    bool verdictTold() const { return verdict_told_; }
    // The run's bus log, relative to the working directory (empty: none).
    const QString& busLog() const { return bus_log_; }

private:
    enum Fase : uint8_t {
        SeedRequest,
        KeySend,
        SessionOpen,
        EraseStart,
        ErasePoll,
        DownloadRequest,
        TransferPreparation,
        BlockTransfer,
        TransferExit,
        ChecksumStart,
        ChecksumPoll,
        OutcomeReport,
        EcuReset,
        RunEnd,
        // A text that ends the run, waiting to be shown.
        AbortReport,
        EraseErrorReport,
        EraseTimeoutReport,
        // A checksum verdict that followed a pending answer, held until no
        // second answer has come for the settle time.
        ChecksumSettle,
    };

    exchange::Exchanger& exchanger_;
    RunFace& face_;
    const UpdateImage* image_ = nullptr;
    const EcuIdentity* identity_ = nullptr;
    int block_interval_ms_ = 100;
    uint8_t ecu_address_ = 0;
    int poll_limit_ms_ = kDefaultPollLimitS * 1000;

    bool in_progress_ = false;
    uint8_t fase_ = SeedRequest;
    uint8_t aborted_at_ = SeedRequest;  // the step that gave up, for stage()
    Stage ended_at_ = Stage::Security;
    int rep_ = 0;
    int erase_polls_ = 0;
    int rejected_keys_ = 0;  // a run gives up after three rejected keys
    uint32_t written_ = 0;
    const sector_T* sector_ = nullptr;
    uint8_t key_[5] = {};
    bool success_ = false;
    bool checksum_timed_out_ = false;
    bool verdict_told_ = false;
    QElapsedTimer poll_clock_;  // since the erase, or the checksum routine, started
    QElapsedTimer transfer_clock_;  // since the transfer began
    QElapsedTimer settle_clock_;
    int settle_ms_ = 0;
    RunMark mark_;

    QDateTime started_;
    QElapsedTimer clock_;
    QString outcome_;
    double seconds_ = 0;
    uint32_t bytes_ = 0, blocks_ = 0;
    QString bus_log_;  // relative to the working directory; empty when none
    bool log_started_ = false;

    KWP_msg_T answer_;
    int result_ = 0;
    bool exchange(KWP_msg_T request, uint32_t timeoutMs, uint32_t minLen);
    int ask(const QString& text, bool okCancel);
    void finish(RunFace::End how);
    void abortRun();
    void eraseEnds(Fase report);
    void checksumVerdict();
    void secondEcuEnds();
};

#endif
