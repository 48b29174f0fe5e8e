#include <QApplication>
#include <cstdio>
#include <cstring>

#include "language.h"
#include "mainwindow.h"
#include "process_setup.h"
#include "session_end.h"
#include "settings_files.h"

namespace {

// --version and --help answer on standard output and exit, as GNU programs
// do, before anything needs a display. Any other argument is left to Qt.
int answerInformationOption(int argc, char* argv[])
{
    if (argc != 2)
        return -1;
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("tavelin %s\n", TAVELIN_VERSION);
        return 0;
    }
    if (std::strcmp(argv[1], "--help") == 0) {
        std::printf("Usage: tavelin\n"
                    "Opens the service window that captures an ECU into its bootloader, reads its\n"
                    "identification and programs it from an *.hx1 update file.\n"
                    "Files in the working folder: conf.dat (bit rate, ECU address, block interval),\n"
                    "hyst.dat (the update file chosen last), history.csv (one line per run).\n"
                    "Environment: TAVELIN_BUS selects the CAN bus (socketcan://can0,\n"
                    "socketcand://HOST[:PORT]/BUS).\n"
                    "  --lang it|de|en  the window in Italian, German or English (default: conf.dat's\n"
                    "                   fourth line, else English; never the system's locale)\n"
                    "  --help     show this help and exit\n"
                    "  --version  show the version and exit\n");
        return 0;
    }
    return -1;
}

// --lang CODE (or --lang=CODE), taken out of the arguments before Qt sees
// them: the code, or empty when not given; bad when it names no language.
QString takeLanguage(int& argc, char* argv[], bool& bad)
{
    QString code;
    for (int i = 1; i < argc;) {
        int taken = 0;
        if (std::strcmp(argv[i], "--lang") == 0) {
            taken = i + 1 < argc ? 2 : 1;
            code = taken == 2 ? QString::fromLocal8Bit(argv[i + 1]) : QString();
            bad = taken == 1;
        } else if (std::strncmp(argv[i], "--lang=", 7) == 0) {
            taken = 1;
            code = QString::fromLocal8Bit(argv[i] + 7);
        }
        if (!taken) {
            ++i;
            continue;
        }
        for (int j = i; j + taken <= argc; ++j)
            argv[j] = argv[j + taken];
        argc -= taken;
    }
    if (!code.isEmpty() && language::normalized(code).isEmpty())
        bad = true;
    return code;
}

}  // namespace

int main(int argc, char* argv[])
{
    bool badLanguage = false;
    const QString asked = takeLanguage(argc, argv, badLanguage);
    if (badLanguage) {
        std::fprintf(stderr, "tavelin: --lang takes it, de or en\n");
        return 2;
    }
    const int answered = answerInformationOption(argc, argv);
    if (answered >= 0)
        return answered;
    const ProcessSetup setup;
    QApplication a(argc, argv);
    // Before the window exists: its form is translated as it is built.
    language::install(asked.isEmpty() ? readConfFile().language : asked);
    MainWindow w;
    endWithTheSession(w);
    w.show();
    return a.exec();
}
