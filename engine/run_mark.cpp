#include "run_mark.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace {


// The platform's file calls, on a handle that carries the run's lock. The
// lock is released by the system when the process ends in any way, so a
// mark whose lock can be taken belongs to no running program.
#ifdef _WIN32
std::wstring wide(const QString& name) { return QDir::toNativeSeparators(name).toStdWString(); }

// A byte far beyond the end of the file: a lock there keeps no reader out
// (Windows' locks are mandatory for the range they cover).
OVERLAPPED lockRange()
{
    OVERLAPPED o = {};
    o.Offset = 0;
    o.OffsetHigh = 0x40000000;
    return o;
}

intptr_t openLocked(const QString& name, bool create)
{
    HANDLE h = ::CreateFileW(wide(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             create ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    OVERLAPPED o = lockRange();
    if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &o)) {
        ::CloseHandle(h);
        return -2;
    }
    return reinterpret_cast<intptr_t>(h);
}

bool appendSynced(intptr_t handle, const QByteArray& text)
{
    HANDLE h = reinterpret_cast<HANDLE>(handle);
    LARGE_INTEGER end = {};
    DWORD written = 0;
    return ::SetFilePointerEx(h, end, nullptr, FILE_END) &&
           ::WriteFile(h, text.constData(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == static_cast<DWORD>(text.size()) && ::FlushFileBuffers(h);
}

QByteArray readAll(intptr_t handle)
{
    HANDLE h = reinterpret_cast<HANDLE>(handle);
    QByteArray all;
    char buf[4096];
    DWORD n = 0;
    while (all.size() < (1 << 20) && ::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0)
        all.append(buf, static_cast<int>(n));
    return all;
}

void closeHandle(intptr_t handle) { ::CloseHandle(reinterpret_cast<HANDLE>(handle)); }
bool renameSynced(const QString& from, const QString& to)
{
    return ::MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}
// Deleting a file opened with FILE_SHARE_DELETE marks it for deletion; it
// goes when its last handle closes.
bool removeFile(const QString& name) { return ::DeleteFileW(wide(name).c_str()) != 0; }
void syncFolder(const QString&) {}
#else
intptr_t openLocked(const QString& name, bool create)
{
    const int fd = ::open(QFile::encodeName(name).constData(), create ? O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC : O_RDWR | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -2;
    }
    return fd;
}

bool appendSynced(intptr_t fd, const QByteArray& text)
{
    if (::lseek(static_cast<int>(fd), 0, SEEK_END) < 0)
        return false;
    const char* p = text.constData();
    qsizetype left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(static_cast<int>(fd), p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return ::fsync(static_cast<int>(fd)) == 0;
}

QByteArray readAll(intptr_t fd)
{
    QByteArray all;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(fd), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || all.size() >= (1 << 20))
            return all;
        all.append(buf, static_cast<qsizetype>(n));
    }
}

void closeHandle(intptr_t fd) { ::close(static_cast<int>(fd)); }
bool renameSynced(const QString& from, const QString& to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}
bool removeFile(const QString& name) { return ::unlink(QFile::encodeName(name).constData()) == 0; }
// A new name or a removed one lasts a power cut only once the folder is on disk.
void syncFolder(const QString& file)
{
    const int fd = ::open(QFile::encodeName(QFileInfo(file).absolutePath()).constData(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}
#endif

// The mark of the working directory, by its absolute path: the run's own
// is removed from there even when the current directory changed since.
QString markPath() { return QDir::current().absoluteFilePath(RunMark::fileName()); }

}  // namespace

RunMark::~RunMark() { close(); }

void RunMark::close()
{
    if (handle_ >= 0)
        closeHandle(handle_);
    handle_ = -1;
}

QByteArray RunMark::serialize(const FlashRecord& r)
{
    const QJsonObject o{
        {"mark", 1},
        {"time", isoLocalTime(r.started)},
        {"started_ms", static_cast<qint64>(r.started.toMSecsSinceEpoch())},
        {"ecu_address", r.ecuAddress},
        {"hw_id", r.hwId},
        {"hw_version", r.hwVersion},
        {"boot_version", r.bootVersion},
        {"interface_version", r.interfaceVersion},
        {"app_code", r.appCode},
        {"app_version", r.appVersion},
        {"file", r.file},
        {"file_hw_id", r.fileHwId},
        {"file_checksum", QString::asprintf("%02X%02X", r.checksum[0], r.checksum[1])},
        {"block_length", static_cast<qint64>(r.blockLength)},
        {"file_sha256", QString::fromLatin1(r.fileSha256.toHex())},
        {"bus_log", r.busLog},
        {"signer", r.signer},
    };
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

bool RunMark::parse(const QByteArray& text, FlashRecord& r)
{
    const QList<QByteArray> lines = text.split('\n');
    const QJsonObject o = QJsonDocument::fromJson(lines.value(0)).object();
    if (o.value(QStringLiteral("mark")).toInt() != 1)
        return false;
    r.started = QDateTime::fromMSecsSinceEpoch(o.value(QStringLiteral("started_ms")).toInteger());
    r.ecuAddress = static_cast<uint8_t>(o.value(QStringLiteral("ecu_address")).toInt());
    r.hwId = o.value(QStringLiteral("hw_id")).toString();
    r.hwVersion = o.value(QStringLiteral("hw_version")).toString();
    r.bootVersion = o.value(QStringLiteral("boot_version")).toString();
    r.interfaceVersion = o.value(QStringLiteral("interface_version")).toString();
    r.appCode = o.value(QStringLiteral("app_code")).toString();
    r.appVersion = o.value(QStringLiteral("app_version")).toString();
    r.file = o.value(QStringLiteral("file")).toString();
    r.fileHwId = o.value(QStringLiteral("file_hw_id")).toInt();
    const uint16_t sum = static_cast<uint16_t>(o.value(QStringLiteral("file_checksum")).toString().toUInt(nullptr, 16));
    r.checksum[0] = static_cast<uint8_t>(sum >> 8);
    r.checksum[1] = static_cast<uint8_t>(sum);
    r.blockLength = static_cast<uint32_t>(o.value(QStringLiteral("block_length")).toInteger());
    r.fileSha256 = QByteArray::fromHex(o.value(QStringLiteral("file_sha256")).toString().toLatin1());
    r.busLog = o.value(QStringLiteral("bus_log")).toString();
    r.signer = o.value(QStringLiteral("signer")).toString();
    // The last whole progress line: one that a line feed ends.
    for (qsizetype i = lines.size() - 2; i >= 1; --i) {
        const QList<QByteArray> f = lines[i].split(' ');
        bool ok[3] = {};
        if (f.size() == 4 && f[0] == "progress") {
            const uint32_t bytes = f[1].toUInt(&ok[0]), blocks = f[2].toUInt(&ok[1]);
            const double seconds = f[3].toDouble(&ok[2]);
            if (ok[0] && ok[1] && ok[2]) {
                r.bytes = bytes;
                r.blocks = blocks;
                r.seconds = seconds;
                break;
            }
        }
    }
    return true;
}

bool RunMark::open(const FlashRecord& start)
{
    close();
    // A mark already there is a run of this folder that ended without its
    // line and was not recovered at start: recorded first, never replaced.
    FlashHistory history(QDir::current().absoluteFilePath(QStringLiteral("history.csv")));
    recover(history);
    const QString name = markPath(), temp = name + QStringLiteral(".tmp");
    intptr_t h = openLocked(temp, true);
    bool ok = h >= 0 && appendSynced(h, serialize(start) + '\n');
    // Renamed while open and locked: the mark appears whole or not at all,
    // and is never seen unlocked while the run goes on.
    ok = ok && !QFile::exists(name) && renameSynced(temp, name);
    if (!ok) {
        if (h >= 0) {
            closeHandle(h);
            removeFile(temp);
        }
        if (!warned_) {
            warned_ = true;
            std::fprintf(stderr, "tavelin: cannot write the run mark %s; an interruption of this run would leave "
                                 "no history line\n", qPrintable(QDir::toNativeSeparators(name)));
            std::fflush(stderr);
        }
        return false;
    }
    syncFolder(name);
    handle_ = h;
    path_ = name;
    last_write_.start();
    return true;
}

void RunMark::progress(uint32_t bytes, uint32_t blocks, double seconds, bool force)
{
    if (handle_ < 0 || (!force && last_write_.isValid() && last_write_.elapsed() < 1000))
        return;
    last_write_.start();
    appendSynced(handle_, QByteArray("progress ") + QByteArray::number(bytes) + ' ' + QByteArray::number(blocks) +
                              ' ' + QByteArray::number(seconds, 'f', 1) + '\n');
}

void RunMark::clear()
{
    if (handle_ < 0)
        return;
    // Removed while still locked, so that nobody finds it unlocked.
    removeFile(path_);
    close();
    syncFolder(path_);
}

std::optional<FlashRecord> RunMark::recover(FlashHistory& history)
{
    const QString name = markPath();
    const intptr_t h = openLocked(name, false);
    if (h < 0)
        return std::nullopt;  // none, or one whose run is still going on
    FlashRecord r;
    if (!parse(readAll(h), r)) {
        // Not readable as a mark (a torn write): the line says what is known.
        r = FlashRecord();
        r.started = QDateTime::currentDateTime();
        r.hwId = QStringLiteral("unknown");
    }
    r.outcome = interruptedText();
    const bool recorded = history.append(r);
    // A mark whose line could not be written stays for a later start.
    if (recorded)
        removeFile(name);
    closeHandle(h);
    syncFolder(name);
    if (!recorded)
        return std::nullopt;
    return r;
}
