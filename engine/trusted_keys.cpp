/*
 * Gathers the public keys trusted for update files. Every readable *.pub file in each folder from
 * folders() is parsed with hx1sig::parsePublicKey, and the keys that parse are kept in folder
 * order, then name order. A file that fails is reported through a static set of paths, so it is
 * reported at most once per process.
 */
#include "trusted_keys.h"

#include <QDir>
#include <QFile>
#include <QSet>

namespace trustedkeys {

QStringList folders()
{
    QStringList f{QStringLiteral("keys")};
#ifndef _WIN32
    f << QStringLiteral("/etc/tavelin/keys");
#endif
    return f;
}

std::vector<hx1sig::PublicKey> read(QStringList* problems)
{
    // Static, so it lasts the whole process: once a path is in it, later failures of that file add
    // nothing to problems.
    static QSet<QString> said;
    std::vector<hx1sig::PublicKey> keys;
    for (const QString& folder : folders()) {
        const QDir dir(folder);
        for (const QString& name : dir.entryList({QStringLiteral("*.pub")}, QDir::Files | QDir::Readable, QDir::Name)) {
            const QString path = dir.filePath(name);
            QFile f(path);
            QString why;
            hx1sig::PublicKey key;
            // The size is checked before the file is opened, so a file over 4096 bytes is refused
            // without being read.
            if (f.size() > 4096) {
                why = QStringLiteral("the file is too long for a key");
            } else if (!f.open(QIODevice::ReadOnly)) {
                why = f.errorString();
            } else {
                const QByteArray content = f.readAll();
                std::string reason;
                if (hx1sig::parsePublicKey(content.constData(), static_cast<std::size_t>(content.size()), key, reason))
                    keys.push_back(key);
                else
                    why = QString::fromStdString(reason);
            }
            if (!why.isEmpty() && !said.contains(path)) {
                said.insert(path);
                if (problems)
                    *problems << QStringLiteral("%1: not a public key (%2): ignored").arg(path, why);
            }
        }
    }
    return keys;
}

}  // namespace trustedkeys
