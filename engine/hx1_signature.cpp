/*
 * Reads and writes ed25519 key lines and signs and checks programming files with libsodium. A
 * signature is one "SIGNATURE = ed25519 KEYID BASE64" line that must be the file's second line,
 * looked for only up to the PROGRAMMING_SCRIPT_END line. findLine locates and sorts that line,
 * check verifies the rest of the file against the trusted keys with a matching id, and sign
 * removes any old line and inserts a new one after the first line. Key ids are the first eight
 * bytes of the key's SHA-256 in lowercase hex. Every libsodium path first passes through ready().
 */
#include "hx1_signature.h"

#include <sodium.h>

#include <cstring>

namespace hx1sig {

namespace {

// Any line beginning with this keyword counts as a signature line. A malformed one is reported as
// such rather than skipped.
const char kKeyword[] = "SIGNATURE =";
const char kLinePrefix[] = "SIGNATURE = ed25519 ";
const char kScriptEnd[] = "PROGRAMMING_SCRIPT_END";
constexpr std::size_t kMaxKeyFileBytes = 4096;

bool ready()
{
    // The function-local static runs sodium_init once and caches whether it succeeded.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

bool startsWith(const char* p, std::size_t n, const char* prefix)
{
    const std::size_t k = std::strlen(prefix);
    return n >= k && std::memcmp(p, prefix, k) == 0;
}

// Standard base64 with padding, all of text, into exactly want bytes.
bool decode(const std::string& text, uint8_t* out, std::size_t want)
{
    // The longest padded base64 for want bytes is 4*ceil(want/3): 44 characters for 32 bytes and
    // 88 for 64. Longer text is refused before it reaches the 96-byte buffer.
    if (!ready() || text.empty() || text.size() > 4 * ((want + 2) / 3))
        return false;
    std::size_t got = 0;
    const char* end = nullptr;
    uint8_t buf[96];
    if (sodium_base642bin(buf, sizeof buf, text.data(), text.size(), nullptr, &got, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    // Trailing characters that were not decoded, or a length other than want, make the whole text
    // invalid.
    if (end != text.data() + text.size() || got != want)
        return false;
    std::memcpy(out, buf, want);
    return true;
}

std::string encode(const uint8_t* data, std::size_t n)
{
    std::string s(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(&s[0], s.size(), data, n, sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts the terminating NUL, and the resize drops it.
    s.resize(std::strlen(s.c_str()));
    return s;
}

// The one line of a key file: its text without the line end; false when the
// content holds more than that line.
bool singleLine(const char* data, std::size_t size, std::string& line, std::string& why)
{
    if (size > kMaxKeyFileBytes) {
        why = "the file is too long for a key";
        return false;
    }
    line.assign(data, size);
    const std::size_t lf = line.find('\n');
    if (lf != std::string::npos) {
        // Only further CR or LF may follow the first line feed. "k\r\n\r\n" passes, while "k\nx"
        // is refused.
        if (line.find_first_not_of("\r\n", lf) != std::string::npos) {
            why = "more than one line";
            return false;
        }
        line.resize(lf);
    }
    // A CRLF line end leaves a CR behind, which is removed here.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

// "TYPE BASE64 [COMMENT]" into its base64 and comment.
bool splitKeyLine(const std::string& line, const std::string& type, std::string& base64, std::string& comment,
                  std::string& why)
{
    // The type is matched together with its blank. An "ed25519-secret ..." line is therefore
    // refused as "ed25519", because '-' is not ' '.
    if (line.compare(0, type.size() + 1, type + " ") != 0) {
        why = "it does not begin with \"" + type + " \"";
        return false;
    }
    const std::size_t start = type.size() + 1;
    // The base64 runs up to the first blank after the type, and the rest is the comment. Two
    // blanks give an empty base64, which decode refuses.
    const std::size_t blank = line.find(' ', start);
    base64 = line.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
    comment = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    return true;
}

bool isLowerHex(const std::string& s)
{
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Line 2 [start, end) read as a signature line.
void parseLine(const char* data, Line& line)
{
    const std::size_t n = line.end - line.start;
    line.kind = Line::Kind::Malformed;
    // The range must end in its line feed, so a signature line cannot be the file's unterminated
    // last line. Its text may be at most kMaxLineBytes.
    if (n > kMaxLineBytes + 1 || data[line.end - 1] != '\n')
        return;
    std::string text(data + line.start, n - 1);
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    const std::size_t prefix = std::strlen(kLinePrefix);
    // After the prefix come exactly 16 id characters and a blank, so the text must be at least
    // prefix + 17 long.
    if (text.compare(0, prefix, kLinePrefix) != 0 || text.size() < prefix + 17 || text[prefix + 16] != ' ')
        return;
    line.keyId = text.substr(prefix, 16);
    if (!isLowerHex(line.keyId) || !decode(text.substr(prefix + 17), line.signature.data(), kSignatureBytes)) {
        // A rejected line leaves no key id, so check reports an empty signer for it.
        line.keyId.clear();
        return;
    }
    line.kind = Line::Kind::Found;
}

}  // namespace

// Returns an empty string when libsodium cannot be initialised.
std::string keyId(const uint8_t* key)
{
    uint8_t digest[crypto_hash_sha256_BYTES];
    if (!ready())
        return std::string();
    crypto_hash_sha256(digest, key, kPublicKeyBytes);
    static const char hex[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 8; ++i) {
        id += hex[digest[i] >> 4];
        id += hex[digest[i] & 15];
    }
    return id;
}

bool parsePublicKey(const char* data, std::size_t size, PublicKey& out, std::string& why)
{
    std::string line, base64, comment;
    if (!singleLine(data, size, line, why) || !splitKeyLine(line, "ed25519", base64, comment, why))
        return false;
    if (!decode(base64, out.key.data(), kPublicKeyBytes)) {
        why = "its key is not 32 bytes in standard base64";
        return false;
    }
    // The id is derived from the decoded key, so whatever the file names it does not affect it.
    out.id = keyId(out.key.data());
    out.comment = comment;
    return true;
}

std::string publicKeyLine(const uint8_t* key, const std::string& comment)
{
    // Writes the format that parsePublicKey reads back; the comment is added only when it is not
    // empty.
    return "ed25519 " + encode(key, kPublicKeyBytes) + (comment.empty() ? "" : " " + comment) + "\n";
}

bool parseSecretKey(const char* data, std::size_t size, std::array<uint8_t, kSecretKeyBytes>& out, std::string& why)
{
    std::string line, base64, comment;
    if (!singleLine(data, size, line, why) || !splitKeyLine(line, "ed25519-secret", base64, comment, why))
        return false;
    if (!decode(base64, out.data(), kSecretKeyBytes)) {
        why = "its key is not 64 bytes in standard base64";
        return false;
    }
    // The second half is the public key of the first: a key cut or mixed up
    // is refused here rather than making signatures nobody can check.
    uint8_t seed[32], pk[kPublicKeyBytes], sk[kSecretKeyBytes];
    // The seed in the first half is rebuilt into a full key pair, and all 64 bytes must equal what
    // was read.
    crypto_sign_ed25519_sk_to_seed(seed, out.data());
    crypto_sign_seed_keypair(pk, sk, seed);
    const bool same = sodium_memcmp(sk, out.data(), kSecretKeyBytes) == 0;
    // The rebuilt secret material is wiped before the result is used.
    sodium_memzero(seed, sizeof seed);
    sodium_memzero(sk, sizeof sk);
    if (!same) {
        why = "its two halves do not belong together";
        return false;
    }
    return true;
}

std::string secretKeyLine(const uint8_t* secret, const std::string& comment)
{
    return "ed25519-secret " + encode(secret, kSecretKeyBytes) + (comment.empty() ? "" : " " + comment) + "\n";
}

bool newKeyPair(std::array<uint8_t, kPublicKeyBytes>& pub, std::array<uint8_t, kSecretKeyBytes>& secret)
{
    return ready() && crypto_sign_keypair(pub.data(), secret.data()) == 0;
}

Line findLine(const char* data, std::size_t size)
{
    Line found;
    int count = 0;
    int firstNumber = 0;
    std::size_t pos = 0;
    // Lines are numbered from 1. end includes the line feed, and a last line without one ends at
    // size.
    for (int number = 1; pos < size; ++number) {
        const void* lf = std::memchr(data + pos, '\n', size - pos);
        const std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) + 1 : size;
        // Every keyword line is counted, but only the first one's range is kept.
        if (startsWith(data + pos, end - pos, kKeyword)) {
            if (++count == 1) {
                firstNumber = number;
                found.start = pos;
                found.end = end;
            }
        }
        // The end line stops the scan, so keyword lines in the records after it are never seen.
        if (startsWith(data + pos, end - pos, kScriptEnd))
            break;  // the records follow: the header is over
        pos = end;
    }
    if (count == 0)
        return found;
    if (count > 1) {
        found.kind = Line::Kind::Twice;
        return found;
    }
    if (firstNumber != 2) {
        found.kind = Line::Kind::Misplaced;
        return found;
    }
    parseLine(data, found);
    return found;
}

Verdict check(const char* data, std::size_t size, const std::vector<PublicKey>& trusted, std::string* signer)
{
    const Line line = findLine(data, size);
    // The signer is set before any verdict, including Unsigned and the bad-line cases.
    if (signer)
        *signer = line.keyId;
    // With no trusted keys, every file counts as Unsigned, even a signed or malformed one.
    if (trusted.empty())
        return Verdict::Unsigned;
    switch (line.kind) {
    case Line::Kind::None: return Verdict::NotSigned;
    case Line::Kind::Found: break;
    default: return Verdict::BadLine;
    }
    if (!ready())
        return Verdict::DoesNotVerify;
    // The signed bytes: the file without its signature line.
    std::string body(data, line.start);
    body.append(data + line.end, size - line.end);
    bool known = false;
    // Several trusted keys may share an id, and each of them is tried. DoesNotVerify means at
    // least one had the id but none verified.
    for (const PublicKey& k : trusted) {
        if (k.id != line.keyId)
            continue;
        known = true;
        if (crypto_sign_verify_detached(line.signature.data(), reinterpret_cast<const unsigned char*>(body.data()),
                                        body.size(), k.key.data()) == 0)
            return Verdict::Trusted;
    }
    return known ? Verdict::DoesNotVerify : Verdict::UnknownKey;
}

bool sign(const std::string& file, const std::array<uint8_t, kSecretKeyBytes>& secret, std::string& out,
          std::string& why)
{
    if (!ready()) {
        why = "libsodium could not be initialised";
        return false;
    }
    const Line line = findLine(file.data(), file.size());
    // A Malformed second line is not refused here; like a Found one, it is replaced.
    if (line.kind == Line::Kind::Twice || line.kind == Line::Kind::Misplaced) {
        why = line.kind == Line::Kind::Twice ? "the file has more than one signature line"
                                             : "the file has a signature line that is not its second line";
        return false;
    }
    std::string body = file;
    if (line.kind != Line::Kind::None)
        body.erase(line.start, line.end - line.start);  // replaced
    // The new line is inserted after the first line feed, so a file without one cannot be signed.
    const std::size_t lf = body.find('\n');
    if (lf == std::string::npos) {
        why = "the file has no line end after its first line";
        return false;
    }
    uint8_t sig[kSignatureBytes];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                         secret.data());
    uint8_t pub[kPublicKeyBytes];
    // The public half is derived from the secret, so the written id always matches the key that
    // signed.
    crypto_sign_ed25519_sk_to_pk(pub, secret.data());
    out = body.substr(0, lf + 1) + kLinePrefix + keyId(pub) + " " + encode(sig, kSignatureBytes) + "\n" +
          body.substr(lf + 1);
    return true;
}

}  // namespace hx1sig
