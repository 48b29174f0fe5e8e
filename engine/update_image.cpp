/*
 * Holds an update file ready for programming. load opens a regular file and hands its bytes to
 * loadContent, which checks the signature against freshly read keys and only then parses those
 * same bytes into the sector list. A successful load records the path, size, SHA-256 and signer,
 * which stillAsLoaded later compares with a fresh read. drop frees the sectors and clears these
 * values, and runs first in every load, so a failed load leaves nothing held.
 */
#include "update_image.h"

#include <QCryptographicHash>
#include <QFile>

#include "ecu_identity.h"
#include "engine_text.h"
#include "regular_file.h"
#include "trusted_keys.h"

#include <cstdio>

QString UpdateImage::loadText(Load outcome)
{
    switch (outcome) {
    case Load::Loaded: return engineText(QT_TRANSLATE_NOOP("MainWindow", "File successfully loaded"));
    case Load::CannotOpen: return engineText(QT_TRANSLATE_NOOP("MainWindow", "Cannot open selected file"));
    case Load::ShortFirstLine: return engineText(QT_TRANSLATE_NOOP("MainWindow", "Formato file non corretto"));
    case Load::BadFormat: return engineText(QT_TRANSLATE_NOOP("MainWindow", "Uncorrect file format"));
    case Load::CriticalError: return engineText(QT_TRANSLATE_NOOP("MainWindow", "Critical error"));
    case Load::CorruptedFile: return engineText(QT_TRANSLATE_NOOP("MainWindow", "Corrupted file"));
    case Load::NotSigned:
        return engineText(QT_TRANSLATE_NOOP("MainWindow", "The update file is not signed. "
                                                          "Only files signed with a trusted key can be loaded."));
    case Load::UnknownKey:
        return engineText(QT_TRANSLATE_NOOP("MainWindow", "The update file is signed with a key "
                                                          "that is not trusted here."));
    case Load::SignatureMismatch:
        return engineText(QT_TRANSLATE_NOOP("MainWindow", "The update file does not match its signature: "
                                                          "it was changed after it was signed."));
    case Load::BadSignatureLine:
        return engineText(QT_TRANSLATE_NOOP("MainWindow", "The update file's signature line is not valid."));
    }
    // Reached only when outcome holds a value outside the enumerators listed above.
    return QString();
}

void UpdateImage::drop()
{
    freeSectors();
    loaded_ = false;
    total_ = 0;
    path_.clear();
    // The value -1 means no file is held; stillAsLoaded then returns false without opening
    // anything.
    size_ = -1;
    sha256_.clear();
    signer_.clear();
}

UpdateImage::Load UpdateImage::checkSignature(const QByteArray& content, QString* signer)
{
    QStringList problems;
    // Keys are read again at each check, so a key added or removed counts at once; each unparsable
    // key file is printed to stdout once per process.
    const std::vector<hx1sig::PublicKey> keys = trustedkeys::read(&problems);
    for (const QString& p : problems)
        std::printf("\ntavelin: %s\n", qPrintable(p));
    if (!problems.isEmpty())
        std::fflush(stdout);
    std::string keyId;
    const hx1sig::Verdict v =
        hx1sig::check(content.constData(), static_cast<std::size_t>(content.size()), keys, &keyId);
    *signer = v == hx1sig::Verdict::Unsigned ? QStringLiteral("unsigned") : QString::fromStdString(keyId);
    switch (v) {
    case hx1sig::Verdict::Unsigned:
    case hx1sig::Verdict::Trusted: return Load::Loaded;
    case hx1sig::Verdict::NotSigned: return Load::NotSigned;
    case hx1sig::Verdict::UnknownKey: return Load::UnknownKey;
    case hx1sig::Verdict::DoesNotVerify: return Load::SignatureMismatch;
    case hx1sig::Verdict::BadLine: return Load::BadSignatureLine;
    }
    // Any verdict outside the listed ones is refused like a bad signature line.
    return Load::BadSignatureLine;
}

UpdateImage::Load UpdateImage::loadContent(const QString& path, const QByteArray& content, uint16_t blockLength)
{
    // Runs first so that each early return below leaves loaded_ false and total_ zero, which
    // parseUpdateFile then adds to.
    drop();
    // The bytes checked are the bytes parsed (and programmed).
    QString signer;
    const Load signature = checkSignature(content, &signer);
    if (signature != Load::Loaded) {
        std::printf("\ntavelin: %s refused: %s (signature %s)\n", qPrintable(path), qPrintable(loadText(signature)),
                    signer.isEmpty() ? "none" : qPrintable(signer));
        std::fflush(stdout);
        return signature;
    }
    // The list is built directly into first_/last_. On a failure, the part already built stays
    // there until the next drop or the destructor frees it.
    switch (parseUpdateFile(content.constData(), static_cast<std::size_t>(content.size()), blockLength, first_,
                            last_, total_, checksum_, hw_compatibility_)) {
    case LoadOutcome::Loaded: break;
    case LoadOutcome::ShortFirstLine: return Load::ShortFirstLine;
    case LoadOutcome::BadFormat: return Load::BadFormat;
    case LoadOutcome::CriticalError: return Load::CriticalError;
    case LoadOutcome::CorruptedFile: return Load::CorruptedFile;
    }
    loaded_ = true;
    signer_ = signer;
    path_ = path;
    size_ = content.size();
    sha256_ = QCryptographicHash::hash(content, QCryptographicHash::Sha256);
    return Load::Loaded;
}

UpdateImage::Load UpdateImage::load(const QString& path, uint16_t blockLength)
{
    // Also clears the image held before, so a file that cannot be opened leaves nothing loaded.
    drop();
    QFile file;
    if (!openRegularFile(path, file))
        return Load::CannotOpen;
    return loadContent(path, file.readAll(), blockLength);
}

bool UpdateImage::fits(uint32_t hwId, bool moreThanOneEcu) const
{
    // An ECU that reports EcuIdentity::kUnknownHwId never fits, even when the file declares that
    // same value.
    return hwId == hw_compatibility_ && hwId != EcuIdentity::kUnknownHwId && !moreThanOneEcu;
}

bool UpdateImage::stillAsLoaded() const
{
    QFile file;
    if (size_ < 0 || !openRegularFile(path_, file))
        return false;
    const QByteArray content = file.readAll();
    // The size is compared first, so a changed length is caught without hashing.
    if (content.size() != size_ || QCryptographicHash::hash(content, QCryptographicHash::Sha256) != sha256_)
        return false;
    QString signer;
    // The signer must also match: a file now accepted under a different trusted key counts as
    // changed.
    return checkSignature(content, &signer) == Load::Loaded && signer == signer_;
}

UpdateImage::Refusal UpdateImage::refusal(uint16_t blockLength, QString* refusalText, uint32_t* longest,
                                          bool shown) const
{
    auto text = [shown](const char* english) { return shown ? shownText(engineText(english)) : engineText(english); };
    if (total_ == 0) {
        if (refusalText)
            *refusalText = text(QT_TRANSLATE_NOOP("MainWindow", "The update file holds no data to program."));
        return Refusal::NoData;
    }
    for (const sector_T* s = first_; s; s = s->next) {
        // The first oversized sector decides the text and longest. Records are never split, so
        // with blockLength 128 a 255-byte record forms a 255-byte sector and is refused.
        if (s->len > blockLength) {
            if (refusalText)
                *refusalText = text(QT_TRANSLATE_NOOP("MainWindow", "The update file holds a block of %1 bytes, "
                                                                    "longer than the ECU accepts (%2 bytes)."))
                                   .arg(s->len)
                                   .arg(blockLength);
            if (longest)
                *longest = s->len;
            return Refusal::BlockTooLong;
        }
    }
    return Refusal::None;
}

uint32_t UpdateImage::blockCount() const
{
    uint32_t n = 0;
    for (const sector_T* s = first_; s; s = s->next)
        n += s->len != 0;
    return n;
}
