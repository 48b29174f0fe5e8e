/*
 * Checks whether this PC can run the tool, in a fixed order: where the adapter library was loaded
 * from and its API version, whether the channel opens at the bus's bit rate and address, how
 * coarse a 1 ms sleep is, and whether the working folder is writable. Each step says its result,
 * adds its fields to one JSON report and ANDs its verdict into ok, so a failed step never stops
 * the later ones. checkPc ends with one verdict line and the "check" JSON object, returning 0 or
 * kCheckFailed.
 */
#include "pc_check.h"

#include <QDir>
#include <QJsonObject>
#include <chrono>
#include <thread>

#include "PCANBasic.h"
#include "brivex.h"
#include "exit_status.h"
#include "settings_files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace flash {

namespace {

// Where the adapter library was loaded from.
QString libraryPath()
{
#ifdef _WIN32
    // GetModuleHandleW finds the library only if it is already loaded into the process and does
    // not load it; an empty path means it was not found.
    HMODULE module = ::GetModuleHandleW(L"PCANBasic.dll");
    wchar_t path[MAX_PATH];
    if (!module || ::GetModuleFileNameW(module, path, MAX_PATH) == 0)
        return QString();
    return QString::fromWCharArray(path);
#else
    Dl_info info;
    // dladdr names the shared object that holds CAN_Initialize, which is the library the process
    // is linked against.
    if (::dladdr(reinterpret_cast<void*>(&CAN_Initialize), &info) == 0 || !info.dli_fname)
        return QString();
    return QString::fromLocal8Bit(info.dli_fname);
#endif
}

// The longest and the mean time a 1 ms sleep takes, over a second.
void sleepResolution(double& meanMs, double& maxMs)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    int sleeps = 0;
    maxMs = 0;
    while (Clock::now() - start < std::chrono::seconds(1)) {
        const Clock::time_point t = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
        if (ms > maxMs)
            maxMs = ms;
        ++sleeps;
    }
    // The mean divides the whole second by the number of sleeps, loop overhead included: 400
    // sleeps in 1000 ms give 2.50 ms.
    meanMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / sleeps;
}

}  // namespace

int checkPc(const BusSettings& bus, Console& console)
{
    bool ok = true;
    QJsonObject report;

    const QString library = libraryPath();
    char version[256] = {};
    // The version is read with PCAN_NONEBUS, without opening a channel; the buffer is zeroed so
    // that it holds an empty string if nothing is written.
    const bool versionKnown = CAN_GetValue(PCAN_NONEBUS, PCAN_API_VERSION, version, sizeof version) == PCAN_ERROR_OK;
    console.say(said(QT_TRANSLATE_NOOP("TavelinFlash", "adapter library: %1 (API version %2)"))
                    .arg(library.isEmpty() ? said(QT_TRANSLATE_NOOP("TavelinFlash", "not found")).local : library,
                         versionKnown ? QString::fromLatin1(version)
                                      : said(QT_TRANSLATE_NOOP("TavelinFlash", "not reported")).local));
    report.insert(QStringLiteral("library"), library);
    report.insert(QStringLiteral("api_version"), versionKnown ? QString::fromLatin1(version) : QString());
    ok = ok && !library.isEmpty();

    // A return of 0 means the channel opened; it is released right after the status read, so the
    // later steps run with no adapter held.
    if (InitHWInterface(bus.bitrate, bus.address) == 0) {
        char status[100] = {};
        const bool busOk = GetHWInterfaceStatus(status) == 0;
        console.say(said(QT_TRANSLATE_NOOP("TavelinFlash", "channel: connected at %1 kbit/s, bus state %2%3"))
                        .arg(bus.bitrate)
                        .arg(QString::fromLatin1(status),
                             busOk ? QString() : said(QT_TRANSLATE_NOOP("TavelinFlash", " (not OK)")).local));
        report.insert(QStringLiteral("channel"), QStringLiteral("connected"));
        report.insert(QStringLiteral("bus_state"), QString::fromLatin1(status));
        ok = ok && busOk;
        ReleaseHWInterface();
    } else {
        console.say(said(QT_TRANSLATE_NOOP(
                             "TavelinFlash",
                             "channel: cannot connect at %1 kbit/s (adapter missing, in use, or the bus unreachable)"))
                        .arg(bus.bitrate));
        report.insert(QStringLiteral("channel"), QStringLiteral("unavailable"));
        ok = false;
    }

    double mean = 0, longest = 0;
    sleepResolution(mean, longest);
    // Only the mean decides; the longest sleep is reported but never fails the check. A mean of
    // 2.50 ms passes and 3.00 ms does not.
    const bool timerOk = mean < 3.0;
    console.say(
        said(QT_TRANSLATE_NOOP("TavelinFlash", "timer: a 1 ms sleep takes %1 ms on average, %2 ms at most%3"))
            .arg(mean, 0, 'f', 2)
            .arg(longest, 0, 'f', 2)
            .arg(timerOk ? QString()
                         : said(QT_TRANSLATE_NOOP("TavelinFlash", " (too coarse for short block intervals)")).local));
    report.insert(QStringLiteral("sleep_mean_ms"), mean);
    report.insert(QStringLiteral("sleep_max_ms"), longest);
    ok = ok && timerOk;

    // The window's own check: a new file can be made, and the files the
    // tool keeps there, where they exist, can be written.
    const QString problem = workingFolderProblem();
    const bool writable = problem.isEmpty();
    console.say(writable ? said(QT_TRANSLATE_NOOP("TavelinFlash", "working folder: %1 writable"))
                               .arg(QDir::toNativeSeparators(QDir::currentPath()))
                         : said(QT_TRANSLATE_NOOP("TavelinFlash", "working folder: NOT writable: %1")).arg(problem));
    report.insert(QStringLiteral("folder"), QDir::currentPath());
    report.insert(QStringLiteral("folder_writable"), writable);
    ok = ok && writable;

    console.say(ok ? said(QT_TRANSLATE_NOOP("TavelinFlash", "all well"))
                   : said(QT_TRANSLATE_NOOP("TavelinFlash", "something needs attention (see above)")));
    report.insert(QStringLiteral("ok"), ok);
    console.json("check", report);
    return ok ? 0 : kCheckFailed;
}

}  // namespace flash
