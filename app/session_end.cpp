#include "session_end.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSessionManager>

#include "mainwindow.h"

#ifndef _WIN32
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The handler only writes the signal's number to a socket; the notifier
// reads it on the GUI thread, between two slots.
int signalPipe[2] = {-1, -1};

extern "C" void noteSignal(int sig)
{
    const char c = static_cast<char>(sig);
    const ssize_t n = ::write(signalPipe[1], &c, 1);
    (void)n;
}

bool installHandlers()
{
    if (signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
        return false;
    struct sigaction sa = {};
    sa.sa_handler = noteSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, nullptr);
    return true;
}

}  // namespace
#endif

void endWithTheSession(MainWindow& window, bool quit)
{
    auto end = [&window, quit](const QString& why) {
        window.EndForSession(why);
        if (quit)
            QCoreApplication::exit(0);
    };
#ifndef _WIN32
    if (installHandlers()) {
        // A child of the window: it goes with it.
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &window);
        QObject::connect(notifier, &QSocketNotifier::activated, &window, [end] {
            char c = 0;
            if (::read(signalPipe[0], &c, 1) == 1)
                end(QStringLiteral("Interrupted by a signal during the run (status: %1)"));
        });
    }
#endif
#if QT_CONFIG(sessionmanager)
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        // The session manager ends the process itself afterwards (and a
        // shutdown that is called off leaves an idle window).
        QObject::connect(app, &QGuiApplication::commitDataRequest, &window, [&window](QSessionManager&) {
            window.EndForSession(QStringLiteral("Ended with the session during the run (status: %1)"));
        });
#endif
}
