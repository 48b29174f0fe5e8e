// The public keys this workshop trusts for update files: keys/*.pub in the
// working folder (on Windows the data folder, which the installer makes) and,
// on Linux, the package's /etc/tavelin/keys/*.pub. Read afresh at each load
// of an update file, so that a key added or removed counts at once.
#ifndef TAVELIN_TRUSTED_KEYS_H
#define TAVELIN_TRUSTED_KEYS_H

#include <QString>
#include <QStringList>
#include <vector>

#include "hx1_signature.h"

namespace trustedkeys {

// The folders read, in order.
QStringList folders();
// Every key that parses. A file that does not is left out; problems gets
// one line per such file ("keys/old.pub: ..."), and says each file once per
// process (a later read of the same bad file adds nothing).
std::vector<hx1sig::PublicKey> read(QStringList* problems = nullptr);

}  // namespace trustedkeys

#endif
