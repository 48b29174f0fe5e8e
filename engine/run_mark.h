// The run mark: "run.mark" in the working directory, written durably before a
// programming run's first request and removed once the run's history line is
// written. A run that ends without its line (a kill, a crash, a power cut)
// leaves it behind, and the next start of either program in that folder turns
// it into the interrupted run's history line.
//
// The file's first line is a JSON object with the run's record as known at
// its start (ECU, file, SHA-256, start time, bus log); each later line,
// "progress BYTES BLOCKS SECONDS", is appended and flushed to disk at most
// once a second while blocks are acknowledged. A torn last line (power lost
// while it was written) is ignored. The owner holds a lock on the file while
// the run goes on, so that a second program in the same folder never takes a
// live run for an interrupted one.
#ifndef TAVELIN_RUN_MARK_H
#define TAVELIN_RUN_MARK_H

#include <QElapsedTimer>
#include <QString>
#include <cstdint>
#include <optional>

#include "flash_history.h"

class RunMark {
public:
    RunMark() = default;
    ~RunMark();  // a mark still open is closed and left for the next start
    RunMark(const RunMark&) = delete;
    RunMark& operator=(const RunMark&) = delete;

    static QString fileName() { return QStringLiteral("run.mark"); }
    // The outcome written for a run that left its mark behind.
    static QString interruptedText() { return QStringLiteral("Interrupted: the tool ended during programming"); }

    // Writes the mark for the run described by start (flushed to disk, the
    // folder too). False when it cannot be written (said once on standard
    // error); the run goes on, as it does without a history.
    bool open(const FlashRecord& start);
    bool isOpen() const { return handle_ >= 0; }
    // The bytes and blocks acknowledged so far; written at most once a
    // second (force: now).
    void progress(uint32_t bytes, uint32_t blocks, double seconds, bool force = false);
    // The run's line is in the history: the mark goes.
    void clear();

    // A mark left in the working directory by a run that is no longer
    // running: its history line (outcome interruptedText(), the bytes last
    // noted) is appended to history and the mark removed. Returns the record
    // written, or nothing when there was no such mark. A mark that cannot be
    // read whole still gives a line with what it holds.
    static std::optional<FlashRecord> recover(FlashHistory& history);

    // The mark's text for a record, and the record a mark's text describes
    // (false when its first line is not a mark).
    static QByteArray serialize(const FlashRecord& r);
    static bool parse(const QByteArray& text, FlashRecord& r);

private:
    intptr_t handle_ = -1;  // a descriptor (POSIX) or a HANDLE (Windows)
    QString path_;          // the mark open, by its absolute path
    QElapsedTimer last_write_;
    bool warned_ = false;
    void close();
};

#endif
