#include "ecu_session.h"

#include <QJsonObject>
#include <QProcess>
#include <chrono>
#include <cstdio>
#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include "capture.h"
#include "exit_status.h"
#include "interrupt.h"
#include "run_logs.h"

namespace flash {

namespace {

// A previous ECU has gone once nothing has answered for two presence
// periods: long enough that its own restart (a boot window, silent) is
// never taken for its removal. After the power-off command, one period.
constexpr int64_t kRemovedAfterMs = 2 * capture::kPresenceIntervalMs;
constexpr int64_t kOffAfterMs = capture::kPresenceIntervalMs;
constexpr int64_t kOffWithinMs = 15000;
constexpr int kEndCommandMs = 5000;

// A power command through the platform's shell; its output goes where ours
// does. On POSIX it runs in a process group of its own: Ctrl-C at the
// terminal does not reach it, and ending it ends what the shell started.
void startCommand(QProcess& p, const QString& command)
{
    p.setProcessChannelMode(QProcess::ForwardedChannels);
#ifdef _WIN32
    p.start(QStringLiteral("cmd.exe"), {QStringLiteral("/c"), command});
#else
    p.setChildProcessModifier([] { ::setpgid(0, 0); });
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
#endif
}

// A command that ended by itself with status 0 (or is still running) has
// not failed.
bool commandFailed(const QProcess& p)
{
    if (p.error() == QProcess::FailedToStart)
        return true;
    return p.state() == QProcess::NotRunning && (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0);
}

const char* stageName(ProgrammingRun::Stage s)
{
    switch (s) {
    case ProgrammingRun::Stage::Security: return "security";
    case ProgrammingRun::Stage::Session: return "session";
    case ProgrammingRun::Stage::Erase: return "erase";
    case ProgrammingRun::Stage::Transfer: return "transfer";
    case ProgrammingRun::Stage::Checksum: return "checksum";
    case ProgrammingRun::Stage::Outcome: return "restart";
    }
    return "run";
}

}  // namespace

EcuSession::EcuSession(const Options& options, const BusSettings& bus, Console& console, FlashHistory& history,
                       BusWatch& watch)
    : options_(options), bus_(bus), console_(console), history_(history), watch_(watch)
{
    exchanger_.setIds(0x18DA00F9u | static_cast<uint32_t>(bus.address) << 8, 0x18DAF900u | bus.address);
    run_.setPollLimitS(options.pollLimitS);
}

EcuSession::~EcuSession() { endPowerOn(); }

// A power-on command that holds the power while it runs (a GPIO line, a
// supply's helper) keeps running through the identification and the run;
// it is ended when the ECU's session is over, before the next power-off.
void EcuSession::endPowerOn()
{
    if (power_on_.state() == QProcess::NotRunning)
        return;
    console_.say(said(QT_TRANSLATE_NOOP("TavelinFlash", "Ending the power-on command, still running: %1"))
                     .arg(options_.powerOn));
#ifdef _WIN32
    power_on_.kill();
    power_on_.waitForFinished(kEndCommandMs);
#else
    const qint64 group = power_on_.processId();
    ::kill(-static_cast<pid_t>(group), SIGTERM);
    if (!power_on_.waitForFinished(kEndCommandMs)) {
        ::kill(-static_cast<pid_t>(group), SIGKILL);
        power_on_.waitForFinished(kEndCommandMs);
    }
#endif
}

bool EcuSession::waitSilent(int64_t silentMs, int64_t limitMs)
{
    const Clock::time_point start = Clock::now();
    Clock::time_point silentSince = start;
    for (int64_t next = 0;; next += 1000) {
        watch_.sleepUntil(start, next);
        if (interrupted())
            return false;
        const Clock::time_point check = Clock::now();
        // Over a bus that carries nothing, silence proves nothing.
        if (capture::ecuAnswers(exchanger_) || !watch_.healthy())
            silentSince = Clock::now();
        else if (std::chrono::duration_cast<std::chrono::milliseconds>(check - silentSince).count() >= silentMs)
            return true;
        if (msSince(start) >= limitMs)
            return false;
    }
}

// --prompt: the ECU is switched off by hand; one that still answers is
// asked for again. Standard input at its end ends the attempt (and a series).
int EcuSession::askToSwitchOff()
{
    for (;;) {
        console_.say(said(QT_TRANSLATE_NOOP("TavelinFlash", "Please turn the ECU off, then press Enter")));
        char line[256];
        if (!std::fgets(line, sizeof line, stdin) || interrupted()) {
            if (interrupted())
                return fail(kInterrupted, said(QT_TRANSLATE_NOOP("TavelinFlash", "Interrupted before the capture")));
            stop_ = Stop::EndOfInput;
            return fail(kNoEcu,
                        said(QT_TRANSLATE_NOOP("TavelinFlash", "No answer at the terminal (standard input ended)")));
        }
        if (!capture::ecuAnswers(exchanger_))
            return 0;
        console_.say(said(QT_TRANSLATE_NOOP("TavelinFlash", "The ECU still answers.")));
    }
}

int EcuSession::fail(int status, const Said& message)
{
    message_ = message.english;
    console_.say(message.local);
    return status;
}

bool EcuSession::powerOff()
{
    console_.say(said(QT_TRANSLATE_NOOP("TavelinFlash", "Switching the ECU off: %1")).arg(options_.powerOff));
    QProcess p;
    startCommand(p, options_.powerOff);
    // Waited for, up to a minute, waking for a signal.
    for (int waited = 0; !p.waitForFinished(100); waited += 100) {
        if (p.state() == QProcess::NotRunning)
            break;
        if (interrupted() || waited >= 60000) {
            p.kill();
            p.waitForFinished(kEndCommandMs);
            return false;
        }
    }
    return !commandFailed(p);
}

int EcuSession::capture(bool previousEcu)
{
    const bool switched = options_.power == Options::Power::Commands && !options_.powerOff.isEmpty();
    if (previousEcu && (options_.power == Options::Power::Wait ||
                        (options_.power == Options::Power::Commands && options_.powerOff.isEmpty()))) {
        // The ECU just done (restarted into its boot window, or still in its
        // bootloader after a failure) is never captured again: it must go
        // first, unplugged or switched off.
        console_.stage("remove");
        console_.say(said(QT_TRANSLATE_NOOP(
            "TavelinFlash", "Please remove the ECU or switch it off: the next one is awaited once this one "
                            "no longer answers")));
        if (!waitSilent(kRemovedAfterMs, static_cast<int64_t>(options_.captureTimeoutS) * 1000))
            return interrupted()
                       ? fail(kInterrupted, said(QT_TRANSLATE_NOOP("TavelinFlash",
                                                                   "Interrupted while waiting for the ECU's removal")))
                       : fail(kNoEcu, said(QT_TRANSLATE_NOOP("TavelinFlash", "The ECU was not removed within %1 s"))
                                          .arg(options_.captureTimeoutS));
    }
    console_.stage("capture");
    if (options_.power == Options::Power::Prompt) {
        if (const int s = askToSwitchOff())
            return s;
        console_.say(said(QT_TRANSLATE_NOOP("TavelinFlash", "Please turn the ECU on...")));
    } else if (switched) {
        if (!powerOff()) {
            if (interrupted())
                return fail(kInterrupted, said(QT_TRANSLATE_NOOP("TavelinFlash", "Interrupted before the capture")));
            stop_ = Stop::PowerCommand;
            return fail(
                kNoEcu,
                said(QT_TRANSLATE_NOOP("TavelinFlash", "The power-off command failed: %1")).arg(options_.powerOff));
        }
        // Switched off means silent: an ECU that still answers would be
        // captured again as the next one.
        if (!waitSilent(kOffAfterMs, kOffWithinMs)) {
            if (interrupted())
                return fail(kInterrupted, said(QT_TRANSLATE_NOOP("TavelinFlash", "Interrupted before the capture")));
            stop_ = Stop::PowerCommand;
            return fail(kNoEcu,
                        said(QT_TRANSLATE_NOOP("TavelinFlash", "The ECU still answers after the power-off command: %1"))
                            .arg(options_.powerOff));
        }
    }
    if (options_.power != Options::Power::Prompt)
        console_.say(said(QT_TRANSLATE_NOOP("TavelinFlash", "Waiting for communication...")));

    // Whatever ECU answers now is identified anew; answers are counted
    // afresh, for the ECUs on the bus from now on.
    readout_.identity().forget();
    exchanger_.reset();
    // The capture and the identification, in a bus log of their own.
    const QString captureLog = runlogs::start(QDateTime::currentDateTime(), QString());
    if (!captureLog.isEmpty())
        console_.say(said(QT_TRANSLATE_NOOP("TavelinFlash", "Bus log: %1")).arg(captureLog));
    bool powerOnStarted = false;
    const Clock::time_point start = Clock::now();
    const int64_t limit = static_cast<int64_t>(options_.captureTimeoutS) * 1000;
    int64_t nextRequest = 0, nextPresence = capture::kPresenceIntervalMs;
    for (;;) {
        if (interrupted())
            return fail(kInterrupted, said(QT_TRANSLATE_NOOP("TavelinFlash", "Interrupted during the capture")));
        if (msSince(start) >= limit)
            return fail(
                kNoEcu,
                said(QT_TRANSLATE_NOOP("TavelinFlash", "No ECU answered within %1 s")).arg(options_.captureTimeoutS));
        if (msSince(start) >= nextRequest) {
            capture::sendCaptureRequest();
            capture::sendAddressClaim();
            nextRequest += capture::kRequestIntervalMs;
            if (nextRequest < msSince(start))
                nextRequest = msSince(start) + capture::kRequestIntervalMs;  // periods missed are not made up
        }
        // The ECU powers up while capture requests go out.
        if (!powerOnStarted && options_.power == Options::Power::Commands && !options_.powerOn.isEmpty()) {
            console_.say(said(QT_TRANSLATE_NOOP("TavelinFlash", "Switching the ECU on: %1")).arg(options_.powerOn));
            startCommand(power_on_, options_.powerOn);
            powerOnStarted = true;
        }
        if (powerOnStarted && commandFailed(power_on_)) {
            stop_ = Stop::PowerCommand;
            return fail(
                kNoEcu,
                said(QT_TRANSLATE_NOOP("TavelinFlash", "The power-on command failed: %1")).arg(options_.powerOn));
        }
        if (msSince(start) >= nextPresence) {
            if (capture::ecuPresent(exchanger_))
                break;
            nextPresence += capture::kPresenceIntervalMs;
        }
        watch_.sleepUntil(start, nextRequest < nextPresence ? nextRequest : nextPresence);
    }
    if (power_on_.state() != QProcess::NotRunning)
        console_.say(said(QT_TRANSLATE_NOOP("TavelinFlash",
                                            "The power-on command is still running; it is left to run until this ECU's "
                                            "result")));
    console_.say(said(QT_TRANSLATE_NOOP("TavelinFlash", "Bootloader active")));
    return 0;
}

int EcuSession::identify()
{
    console_.stage("identify");
    readout_.restart();
    Clock::time_point tick = Clock::now();
    for (;;) {
        if (interrupted())
            return fail(kInterrupted, said(QT_TRANSLATE_NOOP("TavelinFlash", "Interrupted during the identification")));
        tick = Clock::now();
        if (readout_.step() == Readout::Step::Done)
            break;
        watch_.sleepUntil(tick, 10);
    }
    const EcuIdentity& id = readout_.identity();
    static const char* const kNames[EcuIdentity::kItems] = {"hw_id", "hw_version", "boot_interface",
                                                            "boot_version", "app_id", "app_version"};
    static const char* const kLabels[EcuIdentity::kItems + 1] = {
        QT_TRANSLATE_NOOP("TavelinFlash", "HW ID"),
        QT_TRANSLATE_NOOP("TavelinFlash", "HW version"),
        QT_TRANSLATE_NOOP("TavelinFlash", "Bootloader interface"),
        QT_TRANSLATE_NOOP("TavelinFlash", "Bootloader version"),
        QT_TRANSLATE_NOOP("TavelinFlash", "SW ID"),
        QT_TRANSLATE_NOOP("TavelinFlash", "SW version"),
        QT_TRANSLATE_NOOP("TavelinFlash", "Block length")};
    QJsonObject fields;
    for (int i = 0; i <= EcuIdentity::kItems; ++i) {
        const QString value = i < EcuIdentity::kItems ? id.items[i] : QString::number(id.blockLength);
        console_.say(QStringLiteral("%1: %2").arg(said(kLabels[i]).local, -21).arg(value));
        if (i < EcuIdentity::kItems)
            fields.insert(QLatin1String(kNames[i]), id.items[i]);
    }
    fields.insert(QStringLiteral("block_length"), id.blockLength);
    console_.json("identity", fields);
    if (exchanger_.moreThanOneEcu())
        return fail(kMoreThanOneEcu, said(QT_TRANSLATE_NOOP("TavelinFlash", "More than one ECU is answering")));
    identified_ = true;
    if (id.items[0] == QLatin1String("n.a."))
        return fail(kIdentifyFailed, said(QT_TRANSLATE_NOOP("TavelinFlash", "The ECU did not tell its hardware id")));
    return 0;
}

int EcuSession::checkFile()
{
    console_.stage("check");
    const EcuIdentity& id = readout_.identity();
    // Cut anew for this ECU's block length: the image checked and programmed
    // is the one read after this capture.
    const UpdateImage::Load loaded = image_.load(options_.file, id.blockLength);
    if (loaded != UpdateImage::Load::Loaded)
        return fail(loadStatus(loaded),
                    Said{QStringLiteral("%1: %2").arg(options_.file, UpdateImage::loadText(loaded)),
                         QStringLiteral("%1: %2").arg(options_.file, engineSaid(UpdateImage::loadText(loaded)).local)});
    if (!image_.fits(id.hwId, exchanger_.moreThanOneEcu()))
        return fail(kNoFit, said(QT_TRANSLATE_NOOP("TavelinFlash",
                                                   "The update file is for hardware id %1, not for this ECU (%2)"))
                                .arg(static_cast<int32_t>(image_.hwCompatibility()))
                                .arg(id.items[0]));
    Said refusal;
    image_.refusal(id.blockLength, &refusal.local, nullptr, true);
    switch (image_.refusal(id.blockLength, &refusal.english)) {
    case UpdateImage::Refusal::None: break;
    case UpdateImage::Refusal::NoData: return fail(kBadFile, refusal);
    case UpdateImage::Refusal::BlockTooLong: return fail(kNoFit, refusal);
    }
    console_.say(said(QT_TRANSLATE_NOOP("TavelinFlash", "File successfully loaded: %1 bytes in %2 blocks, %3"))
                     .arg(image_.totalLength())
                     .arg(image_.blockCount())
                     .arg(image_.signer() == QLatin1String("unsigned")
                              ? said(QT_TRANSLATE_NOOP("TavelinFlash", "unsigned (no key is trusted here)")).local
                              : said(QT_TRANSLATE_NOOP("TavelinFlash", "signed with trusted key %1"))
                                    .local.arg(image_.signer())));
    return 0;
}

int EcuSession::program()
{
    run_.begin(image_, readout_.identity(), bus_.blockIntervalMs, bus_.address);
    tick_ms_ = 100;
    run_over_ = false;
    last_stage_ = -1;
    while (!run_over_) {
        if (interrupted()) {
            // Stopped as a run that cannot go on: the ECU is asked to restart
            // (it stays in its bootloader when its image is incomplete).
            run_.noteOutcome(QStringLiteral("Interrupted by a signal during the run (status: %1)").arg(run_status_));
            run_.resetEcu();
            run_.end();
            record();
            console_.progress(0);
            return fail(kInterrupted, engineSaid(run_.outcome()));
        }
        const int stage = static_cast<int>(run_.stage());
        if (stage != last_stage_) {
            last_stage_ = stage;
            console_.stage(stageName(run_.stage()));
        }
        const Clock::time_point tick = Clock::now();
        run_.step();
        if (!run_over_)
            watch_.sleepUntil(tick, tick_ms_);
    }
    run_.end();
    record();
    console_.progress(0);
    console_.bell();  // whoever stepped away from the station: the run is over
    if (!run_.busLog().isEmpty())
        console_.say(said(QT_TRANSLATE_NOOP("TavelinFlash", "Bus log: %1")).arg(run_.busLog()));
    message_ = run_.outcome();
    switch (run_end_) {
    case End::MoreThanOneEcu: return kMoreThanOneEcu;
    case End::EraseFailed: return kEraseFailed;
    case End::Completed: return run_.succeeded() ? kProgrammed : kChecksumRejected;
    case End::Aborted: break;
    }
    switch (run_.endedAt()) {
    case ProgrammingRun::Stage::Security:
    case ProgrammingRun::Stage::Session: return kSecurityRefused;
    case ProgrammingRun::Stage::Erase: return kEraseFailed;
    case ProgrammingRun::Stage::Checksum: return kChecksumRejected;
    default: return kTransferFailed;
    }
}

void EcuSession::record()
{
    run_.recordTo(history_);
    recorded_ = true;
}

void EcuSession::finish(int status)
{
    if (identified_ && !recorded_ && !options_.identify) {
        // An ECU identified but not programmed (a refusal, an interruption)
        // has its line too: a run that sent nothing, with the reason.
        run_.begin(image_, readout_.identity(), bus_.blockIntervalMs, bus_.address);
        run_.noteOutcome(message_);
        run_.end();
        record();
    }
    const EcuIdentity& id = readout_.identity();
    // An identification alone that succeeded is "identified", not "programmed".
    const QString outcome = options_.identify && status == kProgrammed ? QStringLiteral("identified")
                                                                       : QString::fromLatin1(outcomeName(status));
    QJsonObject r{{"outcome", outcome},
                  {"status", status},
                  {"message", message_},
                  {"hw_id", id.items[0]},
                  {"hw_version", id.items[1]},
                  {"boot_interface", id.items[2]},
                  {"boot_version", id.items[3]},
                  {"app_id", id.items[4]},
                  {"app_version", id.items[5]},
                  {"block_length", id.blockLength},
                  {"file", options_.file},
                  {"bytes", static_cast<qint64>(run_.bytes())},
                  {"blocks", static_cast<qint64>(run_.blocks())},
                  {"seconds", run_.seconds()},
                  {"bus_log", run_.busLog()},
                  {"signer", image_.signer()}};
    console_.json("result", r);
    endPowerOn();
}

void EcuSession::runStatus(const QString& text)
{
    run_status_ = text;  // English, for the history
    console_.status(engineSaid(text).local);
}

void EcuSession::runProgress(int percent)
{
    console_.progress(percent);
}

void EcuSession::runBlockWritten(int percent)
{
    console_.progress(percent, run_.secondsLeft());
}

void EcuSession::runTickInterval(int ms)
{
    tick_ms_ = ms;
}

int EcuSession::runAsk(const QString& text, bool)
{
    // Nobody to ask: the text is said, and Ok starts the application.
    console_.say(engineSaid(text));
    return kOk;
}

void EcuSession::runEnded(End how)
{
    run_over_ = true;
    run_end_ = how;
    if (how == End::MoreThanOneEcu && run_.verdictTold())
        console_.say(said(QT_TRANSLATE_NOOP(
            "TavelinFlash", "More than one ECU answered during the run: the result said above was not the "
                            "ECU's own")));
}

}  // namespace flash
