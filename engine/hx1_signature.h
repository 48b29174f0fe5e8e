// Signatures of *.hx1 update files (Ed25519, through libsodium). Plain code,
// no Qt: the loader, hx1pack, the tests and the fuzzer call it alike.
//
// A signed file carries, directly after its checksum line (as line 2):
//   SIGNATURE = ed25519 KEYID BASE64SIG
// KEYID: 16 lower-case hexadecimal digits, the first 8 bytes of SHA-256 over
// the raw 32-byte public key; BASE64SIG: standard base64 (with padding) of
// the 64-byte signature over the file's exact bytes with that whole line, its
// line feed included, removed. A loader that does not know the line skips it
// as one of the header's free lines, so a signed file loads everywhere.
//
// A public key file (NAME.pub) is one line: "ed25519 BASE64PUB COMMENT", the
// raw 32-byte key in standard base64 (the comment may be left out). hx1pack
// keeps a secret key as one line "ed25519-secret BASE64SK COMMENT", the
// 64-byte secret key as libsodium holds it (the 32-byte seed, then the
// public key).
#ifndef TAVELIN_HX1_SIGNATURE_H
#define TAVELIN_HX1_SIGNATURE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hx1sig {

constexpr std::size_t kPublicKeyBytes = 32;
constexpr std::size_t kSecretKeyBytes = 64;
constexpr std::size_t kSignatureBytes = 64;
// No signature line is longer (its exact length is 125 bytes, 126 with a
// carriage return, line feed not counted): a longer one is refused before
// anything is decoded.
constexpr std::size_t kMaxLineBytes = 160;

struct PublicKey {
    std::array<uint8_t, kPublicKeyBytes> key{};
    std::string id;       // KEYID
    std::string comment;  // what follows the key in its file
};

// KEYID of a raw public key.
std::string keyId(const uint8_t* key);

// Parses a public key file's content; false with why when it is not one.
bool parsePublicKey(const char* data, std::size_t size, PublicKey& out, std::string& why);
// A public key file's line, line feed included.
std::string publicKeyLine(const uint8_t* key, const std::string& comment);
// The same for a secret key (libsodium's 64 bytes).
bool parseSecretKey(const char* data, std::size_t size, std::array<uint8_t, kSecretKeyBytes>& out, std::string& why);
std::string secretKeyLine(const uint8_t* secret, const std::string& comment);
// A new key pair; false when no random bytes could be had.
bool newKeyPair(std::array<uint8_t, kPublicKeyBytes>& pub, std::array<uint8_t, kSecretKeyBytes>& secret);

// The signature line of a file, as found in its header.
struct Line {
    enum class Kind {
        None,       // the file carries no signature line
        Found,      // line 2 is a well-formed signature line
        Malformed,  // a signature line that is too long, has no line feed, or bad base64 or KEYID
        Twice,      // more than one signature line
        Misplaced,  // a signature line that is not line 2
    } kind = Kind::None;
    std::size_t start = 0, end = 0;  // the whole line 2, line feed included (Found, Malformed)
    std::string keyId;
    std::array<uint8_t, kSignatureBytes> signature{};
};
// Looks at the header of a file's bytes (up to its script end line).
Line findLine(const char* data, std::size_t size);

// What a file's bytes are, for the keys trusted here.
enum class Verdict {
    Unsigned,       // no key is trusted: nothing is checked
    Trusted,        // signed with a trusted key, and the signature verifies
    NotSigned,      // keys are trusted, the file has no signature line
    UnknownKey,     // signed with a key that is not trusted
    DoesNotVerify,  // signed with a trusted key, but not over these bytes
    BadLine,        // the signature line is not well formed (or there are two)
};
// The verdict; signer gets the KEYID named by the file (empty when none).
Verdict check(const char* data, std::size_t size, const std::vector<PublicKey>& trusted, std::string* signer = nullptr);

// The file's bytes with its signature line (added, or replacing the one it
// has) made with secret. False with why for a file that cannot be signed (no
// line feed after its first line, two signature lines).
bool sign(const std::string& file, const std::array<uint8_t, kSecretKeyBytes>& secret, std::string& out,
          std::string& why);

}  // namespace hx1sig

#endif
