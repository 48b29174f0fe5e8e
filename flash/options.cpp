/*
 * Turns the command line into Options and decides whether the program goes on. parseOptions walks
 * the arguments once, left to right, and fills Options directly; it keeps in local flags only what
 * the struct cannot show, such as which capture mode was asked for and whether --idle-passes was
 * given. Each option with a value reads it through number or straight into a string field, and a
 * bad value fails through usage, which prints the message and returns kUsage. Once all arguments
 * are read, the combinations are checked and -1 tells the caller to continue. --help and --version
 * print through helpText or the version string and return 0.
 */
#include "options.h"

#include <cstdio>

#include "exit_status.h"
#include "language.h"

namespace flash {

// Returns one string literal, so the pointer stays valid for the whole run and callers never free
// it.
const char* helpText()
{
    return "Usage: tavelin-flash [OPTION]... FILE.hx1\n"
           "       tavelin-flash --identify [OPTION]...\n"
           "       tavelin-flash --check [OPTION]...\n"
           "Captures an ECU into its bootloader while it powers up, reads its identification,\n"
           "checks that FILE fits its hardware and programs it, as the tavelin window does.\n"
           "\n"
           "Capture (the ECU must power up while the capture requests go out):\n"
           "      --wait                  wait for an ECU that is powering up (default)\n"
           "      --prompt                ask at the terminal to switch the ECU off, then on\n"
           "      --power-off CMD         run CMD to switch the ECU off before the capture\n"
           "      --power-on CMD          run CMD to switch it on once capture requests go out; a CMD\n"
           "                              still running then is left running until that ECU's\n"
           "                              result, then ended (SIGTERM to its process group, SIGKILL\n"
           "                              5 s later; on Windows it is killed)\n"
           "      --capture-timeout SEC   give up when no ECU answers within SEC seconds (60); in a\n"
           "                              series also the wait for the previous ECU to go\n"
           "What to do:\n"
           "      --identify              capture, print the identification, change nothing\n"
           "      --check                 check this PC: adapter library, channel, timer, folder\n"
           "      --repeat                program one ECU after another until Ctrl-C; each ECU\n"
           "                              must go silent (removed or switched off) before the next\n"
           "      --count N               with --repeat: stop after N ECUs (captured ones)\n"
           "      --idle-passes N         with --repeat: end after N passes in a row without an\n"
           "                              ECU (10; 0: never)\n"
           "      --poll-limit SEC        give up the erase or checksum poll after SEC seconds of\n"
           "                              \"not complete\" answers (120)\n"
           "Bus:\n"
           "      --bitrate KBIT          bit rate (default: conf.dat in the working folder)\n"
           "      --address HEX           ECU address (default: conf.dat in the working folder)\n"
           "      --channel N             adapter channel PCAN_USBBUS<N>, 1 to 16 (Windows)\n"
           "Output:\n"
           "      --json                  one JSON object per line on standard output\n"
           "      --trace FILE            the frame trace (default trace.log; - for standard error)\n"
           "      --no-bell               no bell at a terminal when a run ends\n"
           "      --lang it|de|en         say things in Italian, German or English (default:\n"
           "                              conf.dat's fourth line, else English); the JSON lines,\n"
           "                              the history and the trace stay English\n"
           "      --help                  show this help and exit\n"
           "      --version               show the version and exit\n"
           "\n"
           "Progress goes to standard error; every programming attempt appends its line to\n"
           "history.csv in the working folder (one working folder per process). With public\n"
           "keys in keys/*.pub there (and /etc/tavelin/keys on Linux), only update files\n"
           "signed with one of them are programmed.\n"
           "Environment: TAVELIN_BUS selects the CAN bus on Linux (socketcan://can0,\n"
           "socketcand://HOST[:PORT]/BUS).\n"
           "\n"
           "Exit status:\n"
           "   0  programmed, and the ECU confirmed the checksum (--identify, --check: all well)\n"
           "   1  --check found something that needs attention\n"
           "   2  bad usage or options\n"
           "   3  update file unreadable or invalid\n"
           "   4  adapter or bus unavailable\n"
           "   5  no ECU captured in time (also: the power-off command failed; with --repeat,\n"
           "      --idle-passes passes in a row without an ECU)\n"
           "   6  identification failed\n"
           "   7  the file does not fit the ECU\n"
           "   8  security access or programming session refused\n"
           "   9  erase failed\n"
           "  10  transfer failed\n"
           "  11  checksum rejected\n"
           "  12  more than one ECU answers (at any step, the restart included)\n"
           "  13  a series stopped: a power command failed or left the ECU answering, or\n"
           "      standard input ended (--prompt)\n"
           "  14  the update file is not signed with a key trusted here (keys/*.pub), or\n"
           "      was changed after it was signed: refused before anything is sent\n"
           " 130  interrupted by a signal: SIGINT, SIGTERM or SIGHUP (a run in progress: the ECU\n"
           "      is reset and the run recorded); a closed standard output ends nothing\n"
           "With --repeat: 0 when every ECU was programmed, else the status of the last failure;\n"
           "5 or 13 when the series stopped as said above.\n";
}

namespace {

// Writes the message and a pointer to --help on standard error and returns kUsage, so each failing
// option in parseOptions can simply return usage(...).
int usage(const QString& message)
{
    std::fprintf(stderr, "tavelin-flash: %s\nTry 'tavelin-flash --help' for more information.\n",
                 qPrintable(message));
    return kUsage;
}

// Reads text as a whole number in the given base within [low, high] and writes out only on
// success, so a failed read leaves the option's earlier or default value in place. Leading and
// trailing space is dropped, and in base 16 a leading 0x or 0X is cut off first, so " 0x2A" and
// "2A" both give 42.
bool number(const QString& text, int base, int low, int high, int& out)
{
    bool ok = false;
    QString t = text.trimmed();
    if (base == 16 && t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        t = t.mid(2);
    const int v = t.toInt(&ok, base);
    if (!ok || v < low || v > high)
        return false;
    out = v;
    return true;
}

}  // namespace

int parseOptions(const QStringList& args, Options& o)
{
    // These flags record what Options cannot show. powerCommand stands for either power command,
    // so --power-off with --power-on counts as one capture mode. idleGiven is kept because any
    // value of --idle-passes, the default 10 included, can be given, so the field alone cannot
    // tell a given option from the default.
    bool powerCommand = false, prompt = false, wait = false, idleGiven = false;
    for (int i = 1; i < args.size(); ++i) {
        QString a = args[i];
        QString inlineValue;
        bool hasInline = false;
        // A long option written as --name=value is split at its first '=', so
        // --power-on=relay-on=1 keeps "relay-on=1" whole as the value; the value then comes from
        // the same argument and the next argument is left alone.
        if (a.startsWith(QLatin1String("--")) && a.contains('=')) {
            inlineValue = a.mid(a.indexOf('=') + 1);
            a = a.left(a.indexOf('='));
            hasInline = true;
        }
        // Gives the option's value: the inline part when there was one, else the next argument.
        // That argument is consumed by advancing i, so it is never read as an option itself; this
        // is how --trace - takes "-" as its value. It fails only when the last argument still
        // needs a value.
        auto value = [&](QString& out) {
            if (hasInline) {
                out = inlineValue;
                return true;
            }
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };
        QString v;
        // --help and --version end the parse at once with status 0, so arguments after them are
        // not checked, while an error in an earlier argument still wins.
        if (a == QLatin1String("--help")) {
            std::fputs(helpText(), stdout);
            return 0;
        } else if (a == QLatin1String("--version")) {
            std::printf("tavelin-flash %s\n", TAVELIN_VERSION);
            return 0;
        } else if (a == QLatin1String("--identify")) {
            o.identify = true;
        } else if (a == QLatin1String("--check")) {
            o.check = true;
        } else if (a == QLatin1String("--json")) {
            o.json = true;
        } else if (a == QLatin1String("--no-bell")) {
            o.bell = false;
        } else if (a == QLatin1String("--repeat")) {
            o.repeat = true;
        } else if (a == QLatin1String("--wait")) {
            wait = true;
        } else if (a == QLatin1String("--prompt")) {
            prompt = true;
        } else if (a == QLatin1String("--count")) {
            // As with every option here, a later --count overrides an earlier one, since each
            // successful read overwrites the field.
            if (!value(v) || !number(v, 10, 1, 1000000, o.count))
                return usage(QStringLiteral("--count takes a whole number from 1"));
        } else if (a == QLatin1String("--bitrate")) {
            if (!value(v) || !number(v, 10, 1, 1000, o.bitrate))
                return usage(QStringLiteral("--bitrate takes kbit/s, e.g. 250"));
        } else if (a == QLatin1String("--address")) {
            // The range check lets 00 to FF through; FF and F9 are then refused one by one.
            if (!value(v) || !number(v, 16, 0, 0xFF, o.address) || o.address == 0xFF || o.address == 0xF9)
                return usage(QStringLiteral("--address takes a hexadecimal address 00 to FE, not F9"));
        } else if (a == QLatin1String("--channel")) {
            if (!value(v) || !number(v, 10, 1, 16, o.channel))
                return usage(QStringLiteral("--channel takes 1 to 16"));
        } else if (a == QLatin1String("--poll-limit")) {
            if (!value(v) || !number(v, 10, 1, 3600, o.pollLimitS))
                return usage(QStringLiteral("--poll-limit takes seconds, 1 to 3600"));
        } else if (a == QLatin1String("--idle-passes")) {
            if (!value(v) || !number(v, 10, 0, 1000000, o.idlePasses))
                return usage(QStringLiteral("--idle-passes takes a whole number from 0"));
            idleGiven = true;
        } else if (a == QLatin1String("--capture-timeout")) {
            if (!value(v) || !number(v, 10, 1, 86400, o.captureTimeoutS))
                return usage(QStringLiteral("--capture-timeout takes seconds, 1 to 86400"));
        } else if (a == QLatin1String("--power-off")) {
            if (!value(o.powerOff) || o.powerOff.isEmpty())
                return usage(QStringLiteral("--power-off takes a command"));
            powerCommand = true;
        } else if (a == QLatin1String("--power-on")) {
            if (!value(o.powerOn) || o.powerOn.isEmpty())
                return usage(QStringLiteral("--power-on takes a command"));
            powerCommand = true;
        } else if (a == QLatin1String("--lang")) {
            // The normalized language is stored in the same step; an empty result, for an unknown
            // code or an empty --lang=, is refused.
            if (!value(v) || (o.language = language::normalized(v)).isEmpty())
                return usage(QStringLiteral("--lang takes it, de or en"));
        } else if (a == QLatin1String("--trace")) {
            if (!value(o.trace) || o.trace.isEmpty())
                return usage(QStringLiteral("--trace takes a file, or - for standard error"));
        } else if (a == QLatin1String("--")) {
            for (++i; i < args.size(); ++i) {
                if (!o.file.isEmpty())
                    return usage(QStringLiteral("one update file only"));
                o.file = args[i];
            }
        } else if (a.startsWith('-') && a.size() > 1) {
            return usage(QStringLiteral("unknown option %1").arg(args[i]));
        } else {
            if (!o.file.isEmpty())
                return usage(QStringLiteral("one update file only"));
            o.file = a;
        }
    }
    // At most one capture mode may be chosen; with none, Wait is used.
    if (int(wait) + int(prompt) + int(powerCommand) > 1)
        return usage(QStringLiteral("choose one of --wait, --prompt and the power commands"));
    o.power = prompt ? Options::Power::Prompt : powerCommand ? Options::Power::Commands : Options::Power::Wait;
    if (o.identify && o.check)
        return usage(QStringLiteral("--identify and --check exclude each other"));
    // count stays 0 unless --count was given, because its reads accept only 1 and up, so count > 0
    // alone shows the option was used.
    if ((o.count > 0 || idleGiven) && !o.repeat)
        return usage(QStringLiteral("--count and --idle-passes go with --repeat"));
    // Plain programming needs a file, while --identify and --check must have none.
    if (!o.identify && !o.check && o.file.isEmpty())
        return usage(QStringLiteral("no update file given"));
    if ((o.identify || o.check) && !o.file.isEmpty())
        return usage(QStringLiteral("--identify and --check take no update file"));
    // -1 is the go-on signal; every status returned above is 0 or greater.
    return -1;
}

}  // namespace flash
