// The window without an ECU: its widget tree, the two settings files, the
// progress label, connecting and the bus status, and the update file loader.
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QStatusBar>
#include <QStyleOptionButton>
#include <QTextDocumentFragment>
#include <QToolBar>
#include <QRegularExpression>
#include <QTranslator>
#include <QtTest>
#include <cmath>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hx1_signature.h"
#include "language.h"
#include "run_logs.h"
#include "run_mark.h"
#include "settings_files.h"
#include "window_fixture.h"
#include "window_legibility.h"

namespace {

// Opens for writing, which truncates an existing file, so each call leaves exactly the given
// bytes. If the open fails, QVERIFY records the failure and returns from this helper.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// A file that cannot be opened reads as the marker "<missing>" rather than as empty bytes. That
// keeps an absent file from comparing equal to one written with empty content, and makes the
// difference show in QCOMPARE output.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A small update file for hardware id hw.
QByteArray updateFile(uint32_t hw, int records = 4)
{
    // The header has a first line of "0x0000", the hardware id line, a DOWNLOAD block with one
    // entry, and the script end marker. Intel HEX data records follow it.
    QByteArray t = "0x0000\nCOMPATIBLE_HARDWARE_ID_VERSION = " + QByteArray::number(hw) +
                   "\nDOWNLOAD =\n0x0,0x0,0x00,0x40\nPROGRAMMING_SCRIPT_END\n";
    // Each record is ":04", a four-digit address 0x8000 + 4*i, type "00", data 01 02 03 04, then
    // the two's-complement checksum of all record bytes. The checksum counts 0x80 as the address
    // high byte and 4*i as the low byte, so it holds while 4*i stays below 0x100 (records up to
    // 64). For i = 1: 4+0x80+4+10 = 0x92 and 0x100-0x92 = 0x6E, giving ":04800400010203046E".
    for (int i = 0; i < records; ++i)
        t += QByteArray(":04") + QByteArray::number(0x8000 + 4 * i, 16).toUpper() + "00" + "01020304" +
             QByteArray::number((0x100 - ((4 + 0x80 + 4 * i + 10) & 0xFF)) & 0xFF, 16).rightJustified(2, '0').toUpper() + "\n";
    return t;
}

// Why text does not show whole in w (empty when it does): its advance width
// against the label's contents or the button's label area, and its height.
QString clipped(QWidget* w, const QString& text)
{
    // Labels draw inside their contents rect. A push button's usable area is what its style
    // reports for the contents sub-element, computed with the text under test.
    QRect room = w->contentsRect();
    if (auto* b = qobject_cast<QPushButton*>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = text;
        room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
    }
    // Both advance width and line height are rounded up to whole pixels before comparing. For
    // example, 95.3 px needs 96, so a 95 px wide area is reported.
    const QFontMetricsF fm(w->font());
    const double width = std::ceil(fm.horizontalAdvance(text)), height = std::ceil(fm.height());
    if (width <= room.width() && height <= room.height())
        return QString();
    // The message carries the object name, the text, the needed and available sizes and the
    // resolved font family and point size. This lets a clipped text found on another machine be
    // traced to its font.
    return QString("%1: \"%2\" needs %3 x %4, has %5 x %6 (%7 %8 pt)")
        .arg(w->objectName(), text).arg(width).arg(height).arg(room.width()).arg(room.height())
        .arg(QFontInfo(w->font()).family()).arg(QFontInfo(w->font()).pointSizeF());
}

}  // namespace

// QtTest runs each private slot as one test function, in declaration order. A slot ending in _data
// supplies the rows its namesake runs once per row.
class WindowTest : public QObject {
    Q_OBJECT
private slots:
    void widgetTreeAsBuilt();
    void everyTextShowsWhole();
    void confDatCases_data();
    void confDatCases();
    void missingConfDatIsCreated();
    void unwritableWorkingFolderIsSaid();
    void confBlockInterval();
    void hystDatCases();
    void hystDatInAFolderTheUserCannotWrite();
    void progressLabel();
    void connectRetryAndBusStatus();
    void browseLoadsAndDecides();
    void loaderMessages_data();
    void loaderMessages();
    void nonRegularFileIsNotOpened();
    void runMarkBecomesTheInterruptedRunsLine();
    void onlyFilesSignedWithATrustedKeyLoad();
    void languagesOnlyWhenAsked();
    void runLogsKeepTheNewest();
};

void WindowTest::widgetTreeAsBuilt()
{
    Bench b;
    MainWindow* w = b.open();
    QCOMPARE(w->objectName(), QString("MainWindow"));
    QCOMPARE(w->windowTitle(), QString("Tavelin v3.1.4"));
    QCOMPARE(w->size(), QSize(460, 600));
    QCOMPARE(w->minimumSize(), QSize(460, 600));
    QCOMPARE(w->maximumSize(), QSize(460, 600));
    QVERIFY(!w->windowIcon().isNull());
    QCOMPARE(w->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);

    // One expected widget. cls is compared with the exact meta-object class name, so a subclass
    // would not match. enabled is the widget's own flag relative to its parent.
    struct Row {
        const char* name;
        const char* cls;
        const char* parent;
        QRect geometry;
        const char* text;  // nullptr: not a label/button
        bool enabled;
    };
    // Every named widget of the form, with its parent, geometry and initial text. Labels shown
    // empty use "", while nullptr marks widgets whose text is not checked.
    const Row rows[] = {
        {"group_InfoApplication", "QGroupBox", "centralWidget", {30, 300, 400, 81}, nullptr, false},
        {"label_5", "QLabel", "group_InfoApplication", {20, 25, 61, 16}, "SW code:", true},
        {"label_FWID", "QLabel", "group_InfoApplication", {90, 25, 110, 16}, "- - -", true},
        {"label_6", "QLabel", "group_InfoApplication", {20, 50, 61, 16}, "SW version:", true},
        {"label_FWver", "QLabel", "group_InfoApplication", {90, 50, 110, 16}, "- - -", true},
        {"pushButton_Update", "QPushButton", "centralWidget", {30, 510, 100, 41}, "Update", false},
        {"progressBar", "QProgressBar", "centralWidget", {140, 510, 290, 21}, nullptr, true},
        {"pushButton_Capture", "QPushButton", "centralWidget", {80, 10, 300, 31}, "Start Capture", false},
        {"label_ActionBar", "QLabel", "centralWidget", {140, 530, 251, 21}, "", true},
        {"group_UpdateFile", "QGroupBox", "centralWidget", {30, 390, 400, 105}, nullptr, false},
        {"label_7", "QLabel", "group_UpdateFile", {60, 70, 100, 16}, "HW ID compatibility:", true},
        {"label_HWIDcompatibility", "QLabel", "group_UpdateFile", {170, 70, 71, 16}, "- - - ", true},
        {"pushButton_BrowseFile", "QPushButton", "group_UpdateFile", {320, 25, 60, 24}, "Browse...", true},
        {"lineEdit_FileName", "QLineEdit", "group_UpdateFile", {20, 26, 280, 22}, nullptr, false},
        {"label_check_HWID_compatibility", "QLabel", "group_UpdateFile", {20, 60, 31, 31}, "", true},
        {"label_ProgressBar_value", "QLabel", "centralWidget", {400, 530, 32, 21}, "0%", true},
        {"group_Tavelin", "QGroupBox", "centralWidget", {30, 50, 400, 101}, nullptr, true},
        {"label_Bitrate", "QLabel", "group_Tavelin", {20, 25, 41, 16}, "Bitrate:", true},
        {"label_AddressClaim", "QLabel", "group_Tavelin", {20, 50, 71, 16}, "Address claim:", true},
        {"label_BusStatus", "QLabel", "group_Tavelin", {20, 75, 61, 16}, "Bus Status:", true},
        {"label_BitrateValue", "QLabel", "group_Tavelin", {100, 25, 100, 16}, "250 [kbit/s]", true},
        {"label_AddressValue", "QLabel", "group_Tavelin", {100, 50, 100, 16}, "22 [HEX]", true},
        {"label_BusStatusValue", "QLabel", "group_Tavelin", {90, 75, 110, 16}, "not connected", true},
        {"group_InfoBootloader", "QGroupBox", "centralWidget", {30, 160, 400, 131}, nullptr, false},
        {"label_4", "QLabel", "group_InfoBootloader", {20, 50, 101, 16}, "Interface version:", true},
        {"label_HWver", "QLabel", "group_InfoBootloader", {90, 75, 110, 16}, "- - - ", true},
        {"label_HWID", "QLabel", "group_InfoBootloader", {90, 100, 110, 16}, "- - - ", true},
        {"label_BOOTinterface", "QLabel", "group_InfoBootloader", {130, 50, 70, 16}, "- - -", true},
        {"label_BOOTver", "QLabel", "group_InfoBootloader", {90, 25, 110, 16}, "- - - ", true},
        {"label", "QLabel", "group_InfoBootloader", {20, 75, 62, 16}, "HW Version:", true},
        {"label_2", "QLabel", "group_InfoBootloader", {22, 100, 41, 16}, "HW ID:", true},
        {"label_3", "QLabel", "group_InfoBootloader", {20, 25, 71, 16}, "SW version:", true},
    };
    // For each row the widget must exist by object name. A missing one fails with its name as the
    // message before any dereference.
    for (const Row& r : rows) {
        QWidget* wd = w->findChild<QWidget*>(r.name);
        QVERIFY2(wd, r.name);
        QCOMPARE(QString(wd->metaObject()->className()), QString(r.cls));
        QCOMPARE(wd->parentWidget()->objectName(), QString(r.parent));
        QCOMPARE(wd->geometry(), r.geometry);
        // isEnabledTo(parent) ignores the parent's own state, so labels inside a disabled group
        // still report true here while the group row reports false.
        QCOMPARE(wd->isEnabledTo(wd->parentWidget()), r.enabled);
        if (r.text) {
            // Only labels and push buttons carry a text in the table, so anything that is not a
            // label is cast to a push button.
            if (auto* l = qobject_cast<QLabel*>(wd))
                QCOMPARE(l->text(), QString(r.text));
            else
                QCOMPARE(qobject_cast<QPushButton*>(wd)->text(), QString(r.text));
        }
    }
    // The exact flag set is compared, so a label aligned only AlignRight would fail.
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter;
    for (const char* n : {"label_FWID", "label_FWver", "label_BitrateValue", "label_AddressValue",
                          "label_BusStatusValue", "label_HWver", "label_HWID", "label_BOOTinterface", "label_BOOTver"})
        QCOMPARE(b.find<QLabel>(n)->alignment(), right);
    QCOMPARE(b.find<QLabel>("label_ProgressBar_value")->alignment(), Qt::Alignment(Qt::AlignCenter));
    QVERIFY(b.find<QLabel>("label_BusStatusValue")->font().bold());
    QCOMPARE(b.find<QGroupBox>("group_Tavelin")->title(), QString("Tavelin"));
    QCOMPARE(b.find<QGroupBox>("group_UpdateFile")->title(), QString("Update File"));
    auto* bar = b.find<QProgressBar>("progressBar");
    QVERIFY(!bar->isTextVisible());
    QCOMPARE(bar->value(), 0);
    QCOMPARE(bar->textDirection(), QProgressBar::TopToBottom);
    auto* capture = b.find<QPushButton>("pushButton_Capture");
    QVERIFY(capture->isCheckable());
    QVERIFY(!capture->isChecked());
    // Menus: Connection (Configure..., Connect) and an empty "?".
    auto menus = w->menuBar()->actions();
    // The menu bar holds exactly two top-level menus. The second must have no actions at all.
    QCOMPARE(menus.size(), 2);
    QCOMPARE(menus[0]->text(), QString("Connection"));
    QCOMPARE(menus[1]->text(), QString("?"));
    QVERIFY(menus[1]->menu()->actions().isEmpty());
    auto items = menus[0]->menu()->actions();
    QCOMPARE(items.size(), 2);
    QCOMPARE(items[0]->objectName(), QString("actionConfigure"));
    QCOMPARE(items[0]->text(), QString("Configure..."));
    QCOMPARE(items[1]->text(), QString("Connect"));
    QVERIFY(items[1]->isCheckable());
    QVERIFY(!items[1]->isChecked());
    QVERIFY(items[1]->isEnabled());  // not connected: offered for a retry
    // Triggering Configure... must return without any visible effect; nothing is checked after it.
    items[0]->trigger();            // Configure... does nothing
    QVERIFY(w->findChild<QToolBar*>("mainToolBar")->actions().isEmpty());
    QVERIFY(w->findChild<QStatusBar*>("statusBar"));
    // The menu bar spans the fixed 460 px window width.
    QCOMPARE(w->findChild<QMenuBar*>("menuBar")->geometry().width(), 460);
}

void WindowTest::everyTextShowsWhole()
{
    Bench b;
    MainWindow* w = b.open();
    QStringList faults;
    // Each clipped text is collected rather than failing at once, so one run lists every text that
    // does not fit.
    auto check = [&](QWidget* wd, const QString& text) {
        const QString why = clipped(wd, text);
        if (!why.isEmpty())
            faults << why;
    };
    for (QLabel* l : w->findChildren<QLabel*>())
        check(l, QTextDocumentFragment::fromHtml(l->text()).toPlainText());
    for (QPushButton* p : w->findChildren<QPushButton*>())
        check(p, p->text());
    // The longest texts each value can show later (the bus states in bold).
    const QStringList number = {"-2147483648", "4294967295", "n.a."};
    const QStringList version = {"255.255.255.255", "n.a."};
    const std::pair<const char*, QStringList> later[] = {
        {"label_HWID", number}, {"label_FWID", number}, {"label_HWIDcompatibility", number},
        {"label_HWver", version}, {"label_BOOTinterface", version}, {"label_BOOTver", version},
        {"label_FWver", version}, {"label_BitrateValue", {"1000 [kbit/s]"}},
        {"label_BusStatusValue", {"BUS HEAVY", "not connected"}}, {"label_ProgressBar_value", {"100%"}},
        {"label_ActionBar", {"Waiting for communication...", "Programming session opened"}},
    };
    // Each later text is set and measured in turn, so every label ends up holding the last string
    // of its list.
    for (const auto& [name, texts] : later) {
        for (const QString& t : texts) {
            b.find<QLabel>(name)->setText(t);
            check(b.find<QLabel>(name), t);
        }
    }
    // "Stop Capture" is measured against the capture button without being set; clipped() builds
    // the style option from the given text.
    check(b.find<QPushButton>("pushButton_Capture"), "Stop Capture");
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join("\n")));
    QVERIFY(b.find<QLabel>("label_BusStatusValue")->font().bold());

    // The bottom row lies inside the central area, clear of the bars, which
    // still exist.
    auto* tools = w->findChild<QToolBar*>("mainToolBar");
    auto* status = w->findChild<QStatusBar*>("statusBar");
    QVERIFY(tools && status);
    // The central widget's geometry is clipped to the window rect, so any part lying outside the
    // window does not count as room.
    const QRect central = w->centralWidget()->geometry() & w->rect();
    for (const char* name : {"pushButton_Update", "progressBar", "label_ActionBar", "label_ProgressBar_value"}) {
        QWidget* wd = b.find<QWidget>(name);
        // The widget's own top-left is mapped into window coordinates so it can be compared with
        // the central area and the bars.
        const QRect r(wd->mapTo(w, QPoint(0, 0)), wd->size());
        QVERIFY2(central.contains(r), qPrintable(QString("%1 at y %2..%3, central area y %4..%5").arg(name)
                     .arg(r.top()).arg(r.bottom() + 1).arg(central.top()).arg(central.bottom() + 1)));
        for (QWidget* bar : {static_cast<QWidget*>(tools), static_cast<QWidget*>(status)})
            QVERIFY2(!bar->isVisible() || !bar->geometry().intersects(r), name);
    }
}

void WindowTest::confDatCases_data()
{
    // conf is the raw file content. bitrate and address are the shown label texts. sendId is the
    // identifier the window sends with, 0x18DA, then the address byte, then F9.
    QTest::addColumn<QByteArray>("conf");
    QTest::addColumn<QString>("bitrate");
    QTest::addColumn<QString>("address");
    QTest::addColumn<uint>("sendId");
    QTest::newRow("300 is replaced for the run") << QByteArray("300\n22\n") << "250 [kbit/s]" << "22 [HEX]" << 0x18DA22F9u;
    QTest::newRow("500 and 7f") << QByteArray("500\n7f\n") << "500 [kbit/s]" << "7F [HEX]" << 0x18DA7FF9u;
    // The address line is read as hex and only its low byte is kept, so 0x122 becomes 0x22.
    QTest::newRow("low byte of 122") << QByteArray("125\n122\n") << "125 [kbit/s]" << "22 [HEX]" << 0x18DA22F9u;
    // A 0x prefix is accepted, a final line end is not required, and the address is shown without
    // leading zeros.
    QTest::newRow("0x prefix, no line end") << QByteArray("1000\n0x05") << "1000 [kbit/s]" << "5 [HEX]" << 0x18DA05F9u;
    QTest::newRow("garbage lines give the defaults") << QByteArray("fast\nzz\n") << "250 [kbit/s]" << "22 [HEX]" << 0x18DA22F9u;
    QTest::newRow("missing address line") << QByteArray("150\n") << "150 [kbit/s]" << "22 [HEX]" << 0x18DA22F9u;
    QTest::newRow("empty file") << QByteArray("") << "250 [kbit/s]" << "22 [HEX]" << 0x18DA22F9u;
    // Every node hears FF; F9 is the tool's own address.
    QTest::newRow("address FF refused") << QByteArray("250\nFF\n") << "250 [kbit/s]" << "22 [HEX]" << 0x18DA22F9u;
    QTest::newRow("address F9 refused") << QByteArray("500\n1f9\n") << "500 [kbit/s]" << "22 [HEX]" << 0x18DA22F9u;
    // The accepted rates include 50, 100 and 200, alongside 125, 150, 250, 500 and 1000 from the
    // rows above. The refused ones fall back to 250 for the run.
    for (int r : {50, 100, 200})
        QTest::newRow(qPrintable(QString("accepted %1").arg(r))) << QByteArray::number(r) + "\n22\n"
                                                                  << QString("%1 [kbit/s]").arg(r) << "22 [HEX]" << 0x18DA22F9u;
    for (int r : {0, 251, 2000, 10})
        QTest::newRow(qPrintable(QString("refused %1").arg(r))) << QByteArray::number(r) + "\n22\n"
                                                                 << "250 [kbit/s]" << "22 [HEX]" << 0x18DA22F9u;
}

void WindowTest::confDatCases()
{
    QFETCH(QByteArray, conf);
    QFETCH(QString, bitrate);
    QFETCH(QString, address);
    QFETCH(uint, sendId);
    Bench b;
    writeFile(b.path("conf.dat"), conf);
    MainWindow* w = b.open();
    QCOMPARE(b.text("label_BitrateValue"), bitrate);
    QCOMPARE(b.text("label_AddressValue"), address);
    QCOMPARE(MainWindowProbe::sendId(w), sendId);
    // The receive id is 0x18DAF9 followed by the address byte, taken from bits 8 to 15 of the send
    // id. For 0x18DA7FF9: >>8 gives 0x18DA7F, &0xFF gives 0x7F, so the receive id is 0x18DAF97F.
    QCOMPARE(MainWindowProbe::recId(w), 0x18DAF900u | (sendId >> 8 & 0xFF));
    // Even when a value is refused and replaced by its default, the file keeps exactly the bytes
    // written.
    QCOMPARE(readFile(b.path("conf.dat")), conf);  // never rewritten
}

void WindowTest::missingConfDatIsCreated()
{
    Bench b;
    MainWindow* w = b.open();
    // With no conf.dat present, the window writes the defaults, rate 250 and address 22, each on
    // its own line.
    QCOMPARE(readFile(b.path("conf.dat")), QByteArray("250\n22\n"));
    QCOMPARE(MainWindowProbe::sendId(w), 0x18DA22F9u);
    QCOMPARE(MainWindowProbe::recId(w), 0x18DAF922u);
}

void WindowTest::unwritableWorkingFolderIsSaid()
{
    // The working folder is removed under the process: nothing can be written
    // there (whoever runs the test, root included).
    Bench b;
    // The bench folder becomes the process's current folder before it is removed. Opening the
    // window then has no existing folder to write into.
    QVERIFY(QDir::setCurrent(b.dir.path()));
    QVERIFY(b.dir.remove());
    b.open();
    QCOMPARE(b.text("label_ActionBar"), QString("Working folder not writable"));
}

void WindowTest::confBlockInterval()
{
    // The third line gives the block interval in milliseconds. Only whole numbers from 0 to 100
    // are taken, and a trailing CR is dropped. Anything else, including 101, -1, words, units or a
    // missing line, gives 100.
    const std::pair<QByteArray, int> cases[] = {
        {"250\n22\n", 100}, {"250\n22\n0\n", 0},      {"250\n22\n100\n", 100}, {"250\n22\n101\n", 100},
        {"250\n22\nfast\n", 100}, {"250\n22\n25\r\n", 25}, {"250\n22\n-1\n", 100}, {"250\n22\n5 ms\n", 100},
    };
    for (const auto& [conf, interval] : cases)
        QCOMPARE(parseConf(conf).blockIntervalMs, interval);
}

void WindowTest::hystDatInAFolderTheUserCannotWrite()
{
    // hyst.dat writable, its folder not: no new file can be made beside it.
    QTemporaryDir dir;
    const QString hyst = dir.filePath("hyst.dat");
    writeFile(hyst, "/old/path/fw.hx1");
    // Read and write for everyone on the file itself, so only the folder's permissions stand in
    // the way.
    const auto all = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                     QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    // Read and search but no write on the folder: a new file cannot be created in it, though the
    // existing one can still be opened.
    const auto readOnlyDir = QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                             QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    QVERIFY(QFile::setPermissions(hyst, all));
    QVERIFY(QFile::setPermissions(dir.path(), readOnlyDir));
    // As a user without rights on the folder (root is not stopped by them).
    const pid_t pid = ::fork();
    if (pid == 0) {
        // When running as root, the child switches to group and user id 65534 so folder
        // permissions apply to it. Exit codes 3 and 4 tell a failed switch or chdir apart from a
        // failed write, which exits 1.
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            _exit(3);
        if (::chdir(QFile::encodeName(dir.path()).constData()) != 0)
            _exit(4);
        // writeHystFile works on hyst.dat in the current folder. Its result becomes the exit
        // status the parent checks.
        _exit(writeHystFile("/new/path/fw.hx1") ? 0 : 1);
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    // Write permission is given back before any check that could return early, so QTemporaryDir
    // can still delete the folder.
    QFile::setPermissions(dir.path(), readOnlyDir | QFileDevice::WriteOwner);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    // The path can only be replaced by rewriting the existing file in place, since no new file
    // could be created beside it.
    QCOMPARE(readFile(hyst), QByteArray("/new/path/fw.hx1"));
}

void WindowTest::hystDatCases()
{
    const QByteArray plain = "/work/fw/update v2.hx1";
    const QByteArray accented = QFile::encodeName(QString::fromUtf8("/tmp/m\xc3\xa9tier/\xc3\xa9" "cu.hx1"));
    // A single 0xE9 byte is not valid UTF-8, so this content tests the fallback to the local 8-bit
    // decoding.
    const QByteArray latin1 = "C:\\\xe9" "cu.hx1";
    const QString manyScripts = QString::fromUtf8("C:/Users/\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd/\xe6\x9b\xb4\xe6\x96\xb0/\xce\xb1.hx1");
    struct Case {
        QByteArray content;
        QString shown;
        QByteArray stored;
    };
    // Content up to 499 bytes is shown and kept byte for byte. From 500 bytes on, both the field
    // and the stored path stay empty rather than holding a cut path.
    const Case cases[] = {
        {plain, QString::fromLatin1(plain), plain},
        {"", "", ""},
        {QByteArray(499, 'a'), QString(499, 'a'), QByteArray(499, 'a')},
        {QByteArray(500, 'a'), "", ""},  // never a cut path
        {QByteArray(800, 'a'), "", ""},
        {accented, QString::fromUtf8("/tmp/m\xc3\xa9tier/\xc3\xa9" "cu.hx1"), accented},
        // Several scripts, as UTF-8; and an older file in an 8-bit code page
        // (Latin-1 e acute), which is no UTF-8 and reads in that code page.
        {manyScripts.toUtf8(), manyScripts, manyScripts.toUtf8()},
        {latin1, QFile::decodeName(latin1), latin1},
    };
    for (const Case& c : cases) {
        // A fresh Bench per case, so no case sees the hyst.dat or window of the one before.
        Bench b;
        writeFile(b.path("hyst.dat"), c.content);
        MainWindow* w = b.open();
        QCOMPARE(b.find<QLineEdit>("lineEdit_FileName")->text(), c.shown);
        QCOMPARE(MainWindowProbe::browsePath(w), c.stored);
    }
}

void WindowTest::progressLabel()
{
    Bench b;
    b.open();
    auto* bar = b.find<QProgressBar>("progressBar");
    // The value 0 comes last to show the label follows the bar back down, not only up.
    for (int v : {37, 100, 0}) {
        bar->setValue(v);
        QCOMPARE(b.text("label_ProgressBar_value"), QString("%1%").arg(v));
    }
}

void WindowTest::connectRetryAndBusStatus()
{
    Bench b;
    // The hub is started once to learn a free port, then stopped so the window opens with no bus
    // to reach.
    QVERIFY(b.startHub());
    const int port = b.hub.port;
    b.hub.p.stop();
    MainWindow* w = b.open();
    QCOMPARE(b.text("label_BusStatusValue"), QString("not connected"));
    QVERIFY(!b.find<QPushButton>("pushButton_Capture")->isEnabled());
    // Before a connection there is no address claim timer at all; the probe returns null.
    QVERIFY(!MainWindowProbe::timer(w, "AddressClaim"));
    // The hub comes up: Connect makes the window as after a successful start.
    QVERIFY(b.hub.start());  // again, on the same port
    QCOMPARE(b.hub.port, port);
    // A raw client on the hub sees the frames the window sends, with no ECU present.
    testbench::RawClient observer;
    QVERIFY(observer.connect(port));
    QAction* connectAction = w->findChild<QAction*>("actionConnect");
    connectAction->trigger();
    QVERIFY(connectAction->isChecked());
    // After a successful connect the action stays checked and is disabled, so it cannot be
    // triggered a second time.
    QVERIFY(!connectAction->isEnabled());
    QVERIFY(b.find<QPushButton>("pushButton_Capture")->isEnabled());
    QVERIFY(MainWindowProbe::timer(w, "AddressClaim")->isActive());
    QVERIFY(waitFor([&] { return b.text("label_BusStatusValue") == "<font color='green'>OK</font>"; }));
    // The address claim goes out every 100 ms, with no ECU on the bus.
    int claims = 0;
    QVERIFY(waitFor([&] {
        // Drains every frame available each poll until nextFrame returns nothing. Only frames
        // matching the claim's id, extended format, length 8 and fixed data bytes are counted, and
        // five are needed.
        while (auto f = observer.nextFrame(1)) {
            if (f->id == 0x18EEFFF9 && f->extended && f->dlc == 8 && f->data[0] == 0xFF && f->data[2] == 0xDF &&
                f->data[3] == 0x0B && f->data[5] == 0x81)
                ++claims;
        }
        return claims >= 5;
    }));
    // The bus is lost: red; it comes back: green again without the user.
    b.hub.p.stop();
    QVERIFY(waitFor([&] { return b.text("label_BusStatusValue") == "<font color='red'>BUS OFF</font>"; }));
    QVERIFY(b.hub.start());
    QVERIFY(waitFor([&] { return b.text("label_BusStatusValue") == "<font color='green'>OK</font>"; }));
}

void WindowTest::browseLoadsAndDecides()
{
    Bench b;
    MainWindow* w = b.open();
    // The answerer stands in for the dialogs: chooseFile sets the path the file dialog returns,
    // and an empty path acts as Cancel.
    BoxAnswerer answers;
    writeFile(b.path("match.hx1"), updateFile(12345));
    writeFile(b.path("other.hx1"), updateFile(999));
    // Sets the hardware id as a readout would; the loaded file's id is compared against it.
    MainWindowProbe::setHwId(w, 12345);
    b.find<QGroupBox>("group_UpdateFile")->setEnabled(true);  // as after a readout
    auto* update = b.find<QPushButton>("pushButton_Update");
    auto* browse = b.find<QPushButton>("pushButton_BrowseFile");
    auto* check = b.find<QLabel>("label_check_HWID_compatibility");

    answers.chooseFile(b.path("other.hx1"));
    browse->click();
    QCOMPARE(b.text("label_HWIDcompatibility"), QString("999"));
    QVERIFY(!update->isEnabled());
    QVERIFY(!check->pixmap().isNull());
    // The two icons are told apart by pixmap size: 25x25 for the cross, 25x24 for the tick.
    QCOMPARE(check->pixmap().size(), QSize(25, 25));  // the red cross
    QCOMPARE(b.text("label_ActionBar"), QString("File successfully loaded"));
    // The chosen path is stored in hyst.dat in local 8-bit encoding, even though the file does not
    // match the hardware.
    QCOMPARE(readFile(b.path("hyst.dat")), QFile::encodeName(b.path("other.hx1")));

    answers.chooseFile(b.path("match.hx1"));
    browse->click();
    QVERIFY(update->isEnabled());
    QVERIFY(MainWindowProbe::updateAllowed(w));
    QCOMPARE(check->pixmap().size(), QSize(25, 24));  // the tick
    // The default four records give 16 bytes from 0x8000. The sectors and total length are
    // compared with that.
    QCOMPARE(MainWindowProbe::sectors(w), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {0x8000, 16}}));

    // Cancel changes nothing.
    answers.chooseFile(QString());
    browse->click();
    QVERIFY(update->isEnabled());
    QCOMPARE(b.find<QLineEdit>("lineEdit_FileName")->text(), b.path("match.hx1"));
    QCOMPARE(MainWindowProbe::totalLength(w), 16u);

    // A path longer than 499 bytes is loaded but never stored cut.
    QString longDir = b.path(QString(240, 'd'));
    QVERIFY(QDir().mkpath(longDir + "/" + QString(240, 'e')));
    QString longPath = longDir + "/" + QString(240, 'e') + "/long.hx1";
    writeFile(longPath, updateFile(12345));
    answers.chooseFile(longPath);
    browse->click();
    QCOMPARE(b.text("label_ActionBar"), QString("File successfully loaded"));
    // Both hyst.dat and the remembered browse path keep the previous file, since the long path is
    // never written cut.
    QCOMPARE(readFile(b.path("hyst.dat")), QFile::encodeName(b.path("match.hx1")));
    QCOMPARE(MainWindowProbe::browsePath(w), QFile::encodeName(b.path("match.hx1")));
}

void WindowTest::loaderMessages_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    // A short first line expects a different message text from a first line without 0x. The
    // message strings are matched exactly.
    QTest::newRow("short first line") << QByteArray("0x1\n") << "Formato file non corretto";
    QTest::newRow("no 0x") << QByteArray("1234567\n") << "Uncorrect file format";
    QTest::newRow("no hardware line") << QByteArray("0x1234\nDOWNLOAD =\n") << "Uncorrect file format";
    // One data byte is changed without adjusting the record checksum, so the record no longer sums
    // to zero.
    QTest::newRow("bad record checksum") << updateFile(1).replace("01020304", "01020305") << "Corrupted file";
}

void WindowTest::loaderMessages()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    Bench b;
    MainWindow* w = b.open();
    BoxAnswerer answers;
    // The box with this exact text is answered with Ok. seen records every box text shown.
    answers.answer(message, QMessageBox::Ok);
    writeFile(b.path("f.hx1"), content);
    MainWindowProbe::loadFile(w, b.path("f.hx1"));
    // Exactly one box, the expected one, and no other dialog.
    QCOMPARE(answers.seen, QStringList{message});
    QCOMPARE(b.text("label_ActionBar"), QString());
    // A refused file resets the compatibility label to "- - -", written without the trailing space
    // the form starts with.
    QCOMPARE(b.text("label_HWIDcompatibility"), QString("- - -"));
    QVERIFY(!b.find<QPushButton>("pushButton_Update")->isEnabled());
    // A file that cannot be opened.
    answers.answer("Cannot open selected file", QMessageBox::Ok);
    // The same window then gets a path that does not exist and must show the open error.
    MainWindowProbe::loadFile(w, b.path("missing.hx1"));
    QCOMPARE(answers.seen.last(), QString("Cannot open selected file"));
}

// A FIFO named as the update file would block the window in its open.
void WindowTest::nonRegularFileIsNotOpened()
{
    Bench b;
    MainWindow* w = b.open();
    BoxAnswerer answers;
    answers.answer("Cannot open selected file", QMessageBox::Ok);
    // Opening a FIFO for reading waits for a writer, which never comes here. The loader must
    // refuse it before opening.
    QCOMPARE(::mkfifo(QFile::encodeName(b.path("fifo.hx1")).constData(), 0600), 0);
    MainWindowProbe::loadFile(w, b.path("fifo.hx1"));
    QCOMPARE(answers.seen, QStringList{"Cannot open selected file"});
    // Nothing was loaded, so no sectors exist.
    QVERIFY(MainWindowProbe::sectors(w).empty());
}

void WindowTest::runMarkBecomesTheInterruptedRunsLine()
{
    Bench b;
    // RunMark and the window use the current folder, so it is set to the bench folder where b.path
    // points.
    QVERIFY(QDir::setCurrent(b.dir.path()));
    FlashRecord start;
    start.started = QDateTime(QDate(2026, 12, 13), QTime(9, 30, 0));
    start.ecuAddress = 0x22;
    start.hwId = "0012345";
    start.file = "/tmp/fw, \"new\".hx1";
    start.fileSha256 = QByteArray(32, '\x5a');
    start.busLog = "runs/2026-12-13T09-30-00_0012345.trc";
    start.signer = "0123456789abcdef";
    {
        // A live run's mark (its lock held) is no interrupted run.
        RunMark live;
        // Opening the mark takes its lock. While held, recover must treat the mark as a live run
        // and leave history alone.
        QVERIFY(live.open(start));
        // The first two values, 2560 and 10, are the ones expected later in the history line.
        live.progress(2560, 10, 3.0, true);
        FlashHistory history(b.path("history.csv"));
        QVERIFY(!RunMark::recover(history));
        // Recovery while the lock is held must not even create the history file.
        QVERIFY(!QFile::exists(b.path("history.csv")));
        // The last whole progress line counts; one torn by a power cut does not.
        QFile mark(b.path("run.mark"));
        QVERIFY(mark.open(QIODevice::Append));
        mark.write("progress 9999");
    }  // the program ends without the run's line: the mark stays
    // Leaving the scope ends the RunMark object without finishing the run, so the mark file
    // remains on disk.
    QVERIFY(QFile::exists(b.path("run.mark")));
    b.open();
    QCOMPARE(b.text("label_ActionBar"), QString("Interrupted run recorded"));
    QVERIFY(!QFile::exists(b.path("run.mark")));
    const QList<QByteArray> lines = readFile(b.path("history.csv")).split('\n');
    // Splitting on '\n' yields the header, the single record and the empty piece after the final
    // line end.
    QCOMPARE(lines.size(), 3);  // the header, the line, the end
    QVERIFY2(lines[1].startsWith("2026-12-13T09:30:00"), lines[1].constData());
    QVERIFY2(lines[1].contains(",Interrupted: the tool ended during programming,0x22,0012345,"), lines[1].constData());
    // A path with a comma and quotes is written as a quoted CSV field with its inner quotes
    // doubled.
    QVERIFY2(lines[1].contains(",\"/tmp/fw, \"\"new\"\".hx1\","), lines[1].constData());
    QVERIFY2(lines[1].contains(",2560,10,"), lines[1].constData());
    // The file hash is written as hex, followed by the bus log path and the signer, in that order
    // at the end of the line.
    QVERIFY2(lines[1].endsWith(QByteArray(32, '\x5a').toHex() + ",runs/2026-12-13T09-30-00_0012345.trc,0123456789abcdef"),
             lines[1].constData());
    // Said once: the next start finds nothing.
    b.window.reset();
    b.open();
    QCOMPARE(b.text("label_ActionBar"), QString());
    // Still two line ends: the header and the one record, with no second record added.
    QCOMPARE(readFile(b.path("history.csv")).count('\n'), 2);
}

void WindowTest::onlyFilesSignedWithATrustedKeyLoad()
{
    // One pair is trusted by its public key file; the other is a valid key pair that is never
    // installed.
    std::array<uint8_t, hx1sig::kPublicKeyBytes> pub{}, otherPub{};
    std::array<uint8_t, hx1sig::kSecretKeyBytes> secret{}, otherSecret{};
    QVERIFY(hx1sig::newKeyPair(pub, secret) && hx1sig::newKeyPair(otherPub, otherSecret));
    // Returns the signed text produced by hx1sig::sign; the reason string and the call's result
    // are not used.
    auto sign = [](const QByteArray& file, const std::array<uint8_t, hx1sig::kSecretKeyBytes>& key) {
        std::string out, why;
        hx1sig::sign(file.toStdString(), key, out, why);
        return QByteArray::fromStdString(out);
    };
    Bench b;
    QVERIFY(QDir(b.dir.path()).mkpath("keys"));
    writeFile(b.path("keys/maker.pub"), QByteArray::fromStdString(hx1sig::publicKeyLine(pub.data(), "maker")));
    // A key file the window cannot use. It is skipped and reported on the action bar, while the
    // valid key stays in force.
    writeFile(b.path("keys/old.pub"), "ed25519 AAAA\n");
    MainWindow* w = b.open();
    QCOMPARE(b.text("label_ActionBar"), QString("Invalid key file ignored"));
    BoxAnswerer answers;
    MainWindowProbe::setHwId(w, 1);
    auto* update = b.find<QPushButton>("pushButton_Update");
    auto* name = b.find<QLineEdit>("lineEdit_FileName");
    const QByteArray good = sign(updateFile(1), secret);
    QByteArray changed = good;  // a data byte changed, its record checksum made to fit
    // Record 1's last data byte goes from 04 to 05 and its checksum from 0x6E to 0x6D, since
    // 0x100-0x93 = 0x6D. The record check still passes, so only the signature can catch the
    // change.
    changed.replace(":04800400010203046E\n", ":04800400010203056D\n");
    QVERIFY(changed != good);
    const std::pair<QByteArray, QString> refused[] = {
        {updateFile(1), "The update file is not signed. Only files signed with a trusted key can be loaded."},
        {sign(updateFile(1), otherSecret), "The update file is signed with a key that is not trusted here."},
        {changed, "The update file does not match its signature: it was changed after it was signed."},
        {good.left(good.indexOf('\n') + 1) + "SIGNATURE = ed25519 0123\n" + good.mid(good.indexOf('\n') + 1),
         "The update file's signature line is not valid."},
    };
    // Each case first loads the good file so a trusted load is in place, then loads the refused
    // content. The checks show a refusal also clears everything the previous load set.
    for (const auto& [content, message] : refused) {
        writeFile(b.path("f.hx1"), good);
        MainWindowProbe::loadFile(w, b.path("f.hx1"));
        // After a good load, the file name tooltip names the id of the key that signed it.
        QVERIFY(name->toolTip().contains(QString::fromStdString(hx1sig::keyId(pub.data()))));
        writeFile(b.path("f.hx1"), content);
        answers.answer(message, QMessageBox::Ok);
        MainWindowProbe::loadFile(w, b.path("f.hx1"));
        QCOMPARE(answers.seen.last(), message);
        QVERIFY(!update->isEnabled());
        QCOMPARE(b.text("label_HWIDcompatibility"), QString("- - -"));
        QVERIFY(b.find<QLabel>("label_check_HWID_compatibility")->pixmap().isNull());
        QCOMPARE(name->toolTip(), QString());
    }
    // Without a trusted key, files load as before, and say they are unsigned.
    QVERIFY(QFile::remove(b.path("keys/maker.pub")));
    writeFile(b.path("f.hx1"), updateFile(1));
    MainWindowProbe::loadFile(w, b.path("f.hx1"));
    QCOMPARE(b.text("label_ActionBar"), QString("File successfully loaded"));
    QVERIFY(name->toolTip().startsWith("Unsigned"));
}

// The texts the form and the window give their widgets, by object name: the
// labels' and buttons' texts, group titles, menus and actions.
QMap<QString, QString> formTexts(QWidget* w)
{
    QMap<QString, QString> t;
    // Widgets are matched by type in this order: label, push button, group box, menu. Only the
    // first matching kind records a text.
    for (QWidget* c : w->findChildren<QWidget*>()) {
        if (auto* l = qobject_cast<QLabel*>(c))
            t[c->objectName()] = l->text();
        else if (auto* b = qobject_cast<QPushButton*>(c))
            t[c->objectName()] = b->text();
        else if (auto* g = qobject_cast<QGroupBox*>(c))
            t[c->objectName()] = g->title();
        else if (auto* m = qobject_cast<QMenu*>(c))
            t[c->objectName()] = m->title();
    }
    // Actions without an object name are skipped, so the map is keyed only by names set in the
    // form or window.
    for (QAction* a : w->findChildren<QAction*>())
        if (!a->objectName().isEmpty())
            t[a->objectName()] = a->text();
    return t;
}

void WindowTest::languagesOnlyWhenAsked()
{
    // Whatever the locale, the English source texts unless a language is asked for.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QMap<QString, QString> english;
    {
        Bench b;
        english = formTexts(b.open());
        QCOMPARE(english["pushButton_Capture"], QString("Start Capture"));
        QCOMPARE(english["group_InfoApplication"], QString("APPLICATION"));
    }
    QLocale::setDefault(QLocale::c());
    QTranslator german;
    // A translator loaded directly from the resource gives the expected German texts independently
    // of language::install.
    QVERIFY(german.load(":/i18n/tavelin_de"));
    QVERIFY(language::install("de"));
    {
        Bench b;
        MainWindow* w = b.open();
        const QMap<QString, QString> shown = formTexts(w);
        // Every text of the form is translated and shown so (values written
        // by the window itself, the bit rate and the like, are not texts).
        for (auto it = english.cbegin(); it != english.cend(); ++it) {
            // Skipped entries are texts without two letters in a row (placeholders, percentages,
            // empty labels), labels whose names end in Value, the action bar and the window title.
            // The window itself writes these.
            if (!it.value().contains(QRegularExpression("[A-Za-z]{2}")) || it.key().endsWith("Value") ||
                it.key() == "label_ActionBar" || it.key() == "MainWindow")
                continue;
            // Translation is looked up in the MainWindow context. An empty result means the
            // catalogue has no entry for that text.
            const QString expected = german.translate("MainWindow", it.value().toUtf8().constData());
            QVERIFY2(!expected.isEmpty(), qPrintable(it.key() + ": no German for \"" + it.value() + "\""));
            QCOMPARE(shown[it.key()], expected);
        }
        // Whole, at a font still legible, every later text too.
        QVERIFY(allTextsFit(w));
        // The window's font may shrink to make German fit, but never below 7 points.
        QVERIFY2(QFontInfo(w->font()).pointSizeF() >= 7, qPrintable(QFontInfo(w->font()).family()));
        // Qt's own buttons follow where Debian ships Qt's translation.
        if (language::qtTranslationInstalled()) {
            QMessageBox box;
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            QCOMPARE(box.button(QMessageBox::Cancel)->text(), QString("Abbrechen"));
        }
    }
    // Switching back to English must restore exactly the same texts as the first window, entry for
    // entry.
    QVERIFY(language::install("en"));
    Bench b;
    QCOMPARE(formTexts(b.open()), english);
}

void WindowTest::runLogsKeepTheNewest()
{
    // 201 logs: the oldest goes, except the one in progress; then a size
    // bound of three logs keeps the one in progress and the newest two.
    QTemporaryDir dir;
    const QDateTime t0(QDate(2026, 12, 9), QTime(14, 3, 11));
    QStringList names;
    for (int i = 0; i < 201; ++i) {
        // Odd indexes get a hardware id and even ones an empty one. The first name shows an empty
        // id gives a "capture" name, the second one with a hardware id.
        names << QFileInfo(runlogs::logName(t0.addSecs(i), i % 2 ? "0012345" : "")).fileName();
        writeFile(dir.filePath(names.last()), QByteArray(100, 'x'));
    }
    writeFile(dir.filePath("notes.txt"), "kept");
    QCOMPARE(names[0], QString("2026-12-09T14-03-11_capture.trc"));
    QCOMPARE(names[1], QString("2026-12-09T14-03-12_0012345.trc"));
    // With names[0] as the log in progress and 201 logs present, the default bound removes the
    // oldest log that is not in progress, names[1].
    runlogs::prune(dir.path(), names[0]);
    QVERIFY(QFile::exists(dir.filePath(names[0])));
    QVERIFY(!QFile::exists(dir.filePath(names[1])));
    // Exactly one log went, leaving 200.
    QCOMPARE(QDir(dir.path()).entryList({"*.trc"}, QDir::Files).size(), 200);
    // Each log is 100 bytes, so 300 allows three logs. They are the one in progress and the two
    // newest, names[199] and names[200].
    runlogs::prune(dir.path(), names[0], 200, 300);
    QCOMPARE(QDir(dir.path()).entryList({"*.trc"}, QDir::Files),
             QStringList({names[0], names[199], names[200]}));
    // Only .trc logs are pruned; other files in the folder stay.
    QVERIFY(QFile::exists(dir.filePath("notes.txt")));
}

// QTEST_MAIN creates the application object and runs every test slot. The moc output is included
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(WindowTest)
#include "window_test.moc"

