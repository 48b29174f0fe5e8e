#include "interrupt.h"

#include <csignal>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace flash {

namespace {
volatile std::sig_atomic_t flag = 0;
extern "C" void noteSignal(int) { flag = 1; }
}  // namespace

#ifdef _WIN32
namespace {
HANDLE handled = nullptr;

// Runs on a thread of its own. For a console that closes, a logoff or a
// shutdown, Windows ends the process once this returns (or after about five
// seconds): it waits until the run has been ended and recorded.
BOOL WINAPI consoleEvent(DWORD type)
{
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        flag = 1;
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        flag = 1;
        if (handled)
            ::WaitForSingleObject(handled, 4500);
        return TRUE;
    default:
        return FALSE;
    }
}
}  // namespace

void catchInterrupts()
{
    handled = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(consoleEvent, TRUE);
    std::signal(SIGINT, noteSignal);
    std::signal(SIGTERM, noteSignal);
    std::signal(SIGBREAK, noteSignal);
    std::atexit(interruptionHandled);
}

void interruptionHandled()
{
    if (handled)
        ::SetEvent(handled);
}
#else
void catchInterrupts()
{
    // No SA_RESTART: a prompt's read returns at the signal.
    struct sigaction sa = {};
    sa.sa_handler = noteSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
}

void interruptionHandled() {}
#endif

bool interrupted() { return flag != 0; }

}  // namespace flash
