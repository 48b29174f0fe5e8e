// tavelin-flash: programs an ECU from the command line, on the window's own
// capture, readout, file check and programming run.
#include <QCoreApplication>
#include <QDir>
#include <QJsonObject>
#include <QMap>
#include <cstdio>
#include <cstdlib>

#include "brivex.h"
#include "console.h"
#include "ecu_session.h"
#include "exit_status.h"
#include "flash_history.h"
#include "interrupt.h"
#include "language.h"
#include "options.h"
#include "pc_check.h"
#include "process_setup.h"
#include "run_mark.h"
#include "settings_files.h"
#include "trace_output.h"
#include "trusted_keys.h"
#include "update_image.h"

using namespace flash;

namespace {

// How a pass of a series went, beside its exit status.
struct Pass {
    bool captured = false;  // an ECU answered (it counts, whatever followed)
    EcuSession::Stop stop = EcuSession::Stop::None;
};

// A pass that ends sooner than this is followed by a pause, so that a
// failure that comes at once never makes the series spin.
constexpr int64_t kShortestPassMs = 2000;

// One ECU from capture to result; its exit status. previousEcu: the pass
// before captured one, which must go first.
int flashOne(const Options& options, const BusSettings& bus, Console& console, FlashHistory& history,
             BusWatch& watch, bool previousEcu = false, Pass* pass = nullptr)
{
    EcuSession ecu(options, bus, console, history, watch);
    int status = ecu.capture(previousEcu);
    if (pass) {
        pass->captured = status == 0;
        pass->stop = ecu.stop();
    }
    if (status == 0)
        status = ecu.identify();
    if (status == 0 && !options.identify)
        status = ecu.checkFile();
    if (status == 0 && !options.identify)
        status = ecu.program();
    ecu.finish(status);
    return status;
}

// One ECU after another. An interruption between ECUs (or while waiting for
// the next one) ends the series, not an ECU's attempt. Each ECU is taken
// once: the one just done must go before the next is captured.
int runSeries(const Options& options, const BusSettings& bus, Console& console, FlashHistory& history,
              BusWatch& watch)
{
    QMap<QString, int> counts;
    int ecus = 0, idle = 0, status = kProgrammed;
    bool previous = false;
    QString stopped;
    while (!interrupted() && (options.count == 0 || ecus < options.count)) {
        const Clock::time_point started = Clock::now();
        console.say(said(QT_TRANSLATE_NOOP("TavelinFlash", "-- ECU %1")).arg(ecus + 1));
        Pass pass;
        const int s = flashOne(options, bus, console, history, watch, previous, &pass);
        if (s == kInterrupted && !pass.captured)
            break;  // between ECUs: the series ends cleanly
        if (pass.captured) {
            ++ecus;
            ++counts[QString::fromLatin1(outcomeName(s))];
            if (s != kProgrammed)
                status = s;
            previous = true;
            idle = 0;
        } else if (pass.stop != EcuSession::Stop::None) {
            stopped = pass.stop == EcuSession::Stop::PowerCommand ? QStringLiteral("power-command")
                                                                   : QStringLiteral("end-of-input");
            console.say(
                pass.stop == EcuSession::Stop::PowerCommand
                    ? said(QT_TRANSLATE_NOOP("TavelinFlash", "The series ends: the power command does not work"))
                    : said(QT_TRANSLATE_NOOP("TavelinFlash", "The series ends: standard input ended")));
            status = kSeriesStopped;
            break;
        } else if (options.idlePasses > 0 && ++idle >= options.idlePasses) {
            stopped = QStringLiteral("no-ecu");
            console.say(
                said(QT_TRANSLATE_NOOP("TavelinFlash", "The series ends: no ECU in %1 passes in a row")).arg(idle));
            status = kNoEcu;
            break;
        }
        if (s == kInterrupted)
            break;  // an ECU's run was stopped: it counts, and the series ends
        if (console.outputLost()) {
            console.say(said(QT_TRANSLATE_NOOP("TavelinFlash", "The series ends: its standard output is closed")));
            break;
        }
        watch.sleepUntil(started, kShortestPassMs);
    }
    QJsonObject c;
    QStringList line;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        c.insert(it.key(), it.value());
        line << QStringLiteral("%1 %2").arg(it.value()).arg(it.key());
    }
    console.say(said(QT_TRANSLATE_NOOP("TavelinFlash", "%1 ECUs: %2"))
                    .arg(ecus)
                    .arg(line.isEmpty() ? said(QT_TRANSLATE_NOOP("TavelinFlash", "none")).local : line.join(", ")));
    QJsonObject summary{{"ecus", ecus}, {"counts", c}};
    if (!stopped.isEmpty())
        summary.insert(QStringLiteral("stopped"), stopped);
    console.json("summary", summary);
    return status;
}

// A run that ended without its history line (a kill, a power cut) left its
// mark in this folder: its line is written now and said once.
void recordInterruptedRun(FlashHistory& history, Console& console)
{
    const std::optional<FlashRecord> lost = RunMark::recover(history);
    if (!lost)
        return;
    console.say(
        said(QT_TRANSLATE_NOOP("TavelinFlash",
                               "The run of %1 (ECU 0x%2, HW ID %3, %4) ended without its history line: recorded in "
                               "history.csv as \"%5\" (%6 bytes acknowledged)"))
            .arg(isoLocalTime(lost->started))
            .arg(lost->ecuAddress, 2, 16, QLatin1Char('0'))
            .arg(lost->hwId, lost->file, lost->outcome)
            .arg(lost->bytes));
    console.json("recovered", {{"time", isoLocalTime(lost->started)},
                               {"outcome", lost->outcome},
                               {"hw_id", lost->hwId},
                               {"file", lost->file},
                               {"bytes", static_cast<qint64>(lost->bytes)},
                               {"bus_log", lost->busLog}});
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    Options options;
    const int parsed = parseOptions(app.arguments(), options);
    if (parsed >= 0)
        return parsed;

    // The language of what is said (never the JSON lines, history or trace).
    language::install(options.language.isEmpty() ? readConfFile().language : options.language);
    const ProcessSetup setup;
    std::FILE* own = separateTrace(options.trace.isEmpty() ? QStringLiteral("trace.log") : options.trace);
    if (!own)
        return kUsage;
    Console console(options.json, own);
    console.setBell(options.bell);
    catchInterrupts();
    FlashHistory history(QDir::current().absoluteFilePath(QStringLiteral("history.csv")));
    recordInterruptedRun(history, console);
    // The keys trusted for update files: a key file that does not parse is
    // said once and left out.
    QStringList keyProblems;
    const std::vector<hx1sig::PublicKey> keys = trustedkeys::read(&keyProblems);
    for (const QString& p : keyProblems)
        console.say(p);
    if (options.identify || options.check) {
        QStringList ids;
        for (const hx1sig::PublicKey& k : keys)
            ids << QString::fromStdString(k.id);
        console.say(keys.empty()
                        ? said(QT_TRANSLATE_NOOP(
                              "TavelinFlash", "Update files: no key is trusted here (keys/*.pub); files load unsigned"))
                        : said(QT_TRANSLATE_NOOP("TavelinFlash",
                                                 "Update files: only those signed with a trusted key are loaded (%1)"))
                              .arg(ids.join(QStringLiteral(", "))));
    }

    // The bus as the window finds it: conf.dat in the working folder, unless
    // the options say otherwise.
    const Settings conf = readConfFile();
    BusSettings bus;
    bus.bitrate = options.bitrate > 0 ? options.bitrate : checkedBaudrate(conf.baudrate);
    if (checkedBaudrate(bus.bitrate) != bus.bitrate) {
        std::fprintf(stderr, "tavelin-flash: %d kbit/s is not a bit rate the tool uses\n", bus.bitrate);
        return kUsage;
    }
    bus.address = static_cast<uint8_t>(options.address >= 0 ? options.address : conf.ecuAddress);
    bus.blockIntervalMs = conf.blockIntervalMs;
    if (options.channel > 0) {
        // brivex opens PCAN_USBBUS<N> for it (its default stays PCAN_USBBUS1).
        qputenv("TAVELIN_PCAN_CHANNEL", QByteArray::number(options.channel));
#ifndef _WIN32
        console.say(said(QT_TRANSLATE_NOOP(
            "TavelinFlash", "--channel chooses the adapter on Windows; here TAVELIN_BUS names the bus")));
#endif
    }

    if (options.check)
        return checkPc(bus, console);

    if (!options.identify) {
        // A file that cannot be programmed into any ECU is refused before
        // the bus is touched; it is cut again for the ECU's block length.
        UpdateImage image;
        const UpdateImage::Load loaded = image.load(options.file, EcuIdentity::kDefaultBlockLength);
        if (loaded != UpdateImage::Load::Loaded) {
            const int status = loadStatus(loaded);
            console.say(QStringLiteral("%1: %2").arg(options.file, engineSaid(UpdateImage::loadText(loaded)).local));
            QJsonObject r{{"outcome", QString::fromLatin1(outcomeName(status))},
                          {"status", status},
                          {"message", UpdateImage::loadText(loaded)},
                          {"file", options.file}};
            if (status == kNotAuthentic)
                r.insert(QStringLiteral("reason"), QString::fromLatin1(signatureReason(loaded)));
            console.json("result", r);
            return status;
        }
    }

    if (InitHWInterface(bus.bitrate, bus.address) != 0) {
        console.say(
            said(QT_TRANSLATE_NOOP("TavelinFlash", "Cannot connect to the CAN adapter at %1 kbit/s")).arg(bus.bitrate));
        console.json("result", {{"outcome", QString::fromLatin1(outcomeName(kNoBus))}, {"status", kNoBus}});
        return kNoBus;
    }
    BusWatch watch(console);
    const int status = options.repeat ? runSeries(options, bus, console, history, watch)
                                      : flashOne(options, bus, console, history, watch);
    ReleaseHWInterface();
    return status;
}
