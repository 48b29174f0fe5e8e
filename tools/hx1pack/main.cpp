// hx1pack --hwid N --in IMAGE.hex|IMAGE.bin [--base ADDR] [--record-len N] [--ext 02|04]
//         [--sign SECRETKEY] -o FILE.hx1
// hx1pack --sign SECRETKEY --hx1 FILE.hx1 [-o SIGNED.hx1]  (sign an existing file)
// hx1pack --keygen NAME                  (NAME.pub to hand out, NAME.key kept secret)
// hx1pack --make-image SIZE [--seed N] -o IMAGE.bin   (a deterministic test image)
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "hx1_signature.h"
#include "intel_hex.h"

namespace {

// Prints the reason, if any, and then the usage text to standard error, and ends the process with
// status 1, so callers need no code after it.
[[noreturn]] void usage(const std::string& why)
{
    if (!why.empty())
        std::cerr << "hx1pack: " << why << "\n";
    std::cerr << "usage: hx1pack --hwid N --in IMAGE.hex|IMAGE.bin [--base ADDR] [--record-len N]\n"
                 "               [--ext 02|04] [--sign SECRETKEY] -o FILE.hx1\n"
                 "       hx1pack --sign SECRETKEY --hx1 FILE.hx1 [-o SIGNED.hx1]\n"
                 "       hx1pack --keygen NAME\n"
                 "       hx1pack --make-image SIZE [--seed N] -o IMAGE.bin\n";
    std::exit(1);
}

// Parses s into v as an unsigned number no larger than max. Base 0 lets strtoull take decimal,
// 0x-prefixed hex or 0-prefixed octal, so "0x8000" gives 32768. A leading minus is refused because
// strtoull would wrap it to a huge value, and any trailing character, as in "12k", makes the
// result false.
bool number(const std::string& s, unsigned long long max, unsigned long long& v)
{
    if (s.empty() || s[0] == '-')
        return false;
    char* end = nullptr;
    v = std::strtoull(s.c_str(), &end, 0);
    return *end == 0 && v <= max;
}

// Unlike usage, prints only the reason, without the usage text, and exits with status 1.
[[noreturn]] void fail(const std::string& why)
{
    std::cerr << "hx1pack: " << why << std::endl;
    std::exit(1);
}

// Reads the whole file as raw bytes. A file that cannot be opened ends the program rather than
// giving an empty string.
std::string readWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail("cannot read " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Writes a new file that nobody else may read (the secret key); never
// replaces one that is there.
void writeNew(const std::string& path, const std::string& text, bool secret)
{
#ifdef _WIN32
    // The user's own profile folders carry the user's access rights.
    (void)secret;
    // The "x" mode makes fopen fail when the file already exists, so an existing file is never
    // overwritten.
    std::FILE* f = std::fopen(path.c_str(), "wbx");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0)
        fail("cannot write " + path + (errno == EEXIST ? ": it exists (not replaced)" : ""));
#else
    // O_EXCL makes open fail with EEXIST when the path exists, so an existing key is never
    // overwritten. The mode applies only to the newly created file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, secret ? 0600 : 0644);
    if (fd < 0)
        fail("cannot write " + path + ": " + std::strerror(errno) + (errno == EEXIST ? " (not replaced)" : ""));
    if (secret)
        ::fchmod(fd, 0600);  // whatever the umask
    // A short write counts as a failure, and the descriptor is closed before failing.
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (::close(fd) != 0 || !ok)
        fail("cannot write " + path);
#endif
}

std::array<uint8_t, hx1sig::kSecretKeyBytes> readSecretKey(const std::string& path)
{
#ifndef _WIN32
    struct stat st{};
    // Refuses any group or other permission bit (mask 077): mode 0640 is refused and 0600 is
    // accepted. If stat itself fails, the check is skipped and readWhole reports the unreadable
    // file.
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 077))
        fail(path + " can be read by others: a secret key must not be (chmod 600 " + path + ")");
#endif
    const std::string text = readWhole(path);
    std::array<uint8_t, hx1sig::kSecretKeyBytes> key{};
    std::string why;
    if (!hx1sig::parseSecretKey(text.data(), text.size(), key, why))
        fail(path + " is not a secret key of hx1pack's: " + why);
    return key;
}

void writeFile(const std::string& path, const std::string& text)
{
    // Beside the target, then renamed over it: a file signed in place is
    // never left half written.
    const std::string temp = path + ".tmp";
    {
        // Opening truncates, so a .tmp left behind by an earlier run is overwritten.
        std::ofstream out(temp, std::ios::binary);
        out << text;
        if (!out.flush()) {
            std::remove(temp.c_str());
            fail("cannot write " + path);
        }
    }
#ifdef _WIN32
    // std::rename on Windows does not replace an existing target, so the old file is removed
    // first.
    std::remove(path.c_str());
#endif
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        fail("cannot write " + path);
    }
}

// Loads the secret key from keyPath on every call and returns the text as hx1sig::sign rewrote it.
// Any failure ends the program.
std::string signedText(const std::string& text, const std::string& keyPath)
{
    const auto key = readSecretKey(keyPath);
    std::string out, why;
    if (!hx1sig::sign(text, key, out, why))
        fail("cannot sign: " + why);
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string in, outPath, signKey, existing, keygen;
    // Defaults: records of 32 data bytes, seed 1, and 04 (linear) address extension records.
    unsigned long long hwid = 0, base = 0, recordLen = 32, makeSize = 0, seed = 1;
    bool haveHwid = false, haveBase = false, make = false;
    hexfile::Extension ext = hexfile::Extension::Linear04;
    // Options may come in any order, and a repeated option keeps its last value. The value lambda
    // consumes the next argument by advancing i, or stops with usage when none is left.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage(a + " needs a value");
            return argv[++i];
        };
        if (a == "--hwid") {
            if (!number(value(), 0xFFFFFFFF, hwid)) usage("--hwid takes a 32-bit number");
            haveHwid = true;
        } else if (a == "--in") {
            in = value();
        } else if (a == "--base") {
            if (!number(value(), 0xFFFFFFFF, base)) usage("--base takes an address");
            haveBase = true;
        } else if (a == "--record-len") {
            if (!number(value(), hexfile::kMaxHx1RecordLength, recordLen) || recordLen == 0)
                usage("--record-len takes 1 to " + std::to_string(hexfile::kMaxHx1RecordLength));
        } else if (a == "--ext") {
            std::string v = value();
            if (v == "02") ext = hexfile::Extension::Segment02;
            else if (v == "04") ext = hexfile::Extension::Linear04;
            else usage("--ext takes 02 or 04");
        } else if (a == "--sign") {
            signKey = value();
        } else if (a == "--hx1") {
            existing = value();
        } else if (a == "--keygen") {
            keygen = value();
        } else if (a == "-o" || a == "--out") {
            outPath = value();
        } else if (a == "--make-image") {
            if (!number(value(), 16u << 20, makeSize)) usage("--make-image takes a size up to 16 MiB");
            make = true;
        } else if (a == "--version") {
            // Prints the version and exits as soon as the option is seen, so arguments after it
            // are never checked.
            std::printf("hx1pack %s\n", TAVELIN_VERSION);
            return 0;
        } else if (a == "--seed") {
            if (!number(value(), 0xFFFFFFFF, seed)) usage("--seed takes a number");
        } else {
            usage("unknown argument " + a);
        }
    }
    // Modes are chosen in a fixed order: --keygen first, then --hx1, then --make-image, and only
    // then packing an image. Options the chosen mode does not use are ignored.
    if (!keygen.empty()) {
        std::array<uint8_t, hx1sig::kPublicKeyBytes> pub{};
        std::array<uint8_t, hx1sig::kSecretKeyBytes> secret{};
        if (!hx1sig::newKeyPair(pub, secret))
            fail("no key could be made (no random bytes)");
        // The key comment is the last path component. find_last_of returns npos when there is no
        // separator, and npos + 1 wraps to 0, so "keys/shop" gives "shop" and "shop" stays "shop".
        const std::string comment = keygen.substr(keygen.find_last_of("/\\") + 1);
        // The secret key is written first. If NAME.key already exists, the program stops before
        // NAME.pub is written.
        writeNew(keygen + ".key", hx1sig::secretKeyLine(secret.data(), comment), true);
        writeNew(keygen + ".pub", hx1sig::publicKeyLine(pub.data(), comment), false);
        std::printf("hx1pack: key %s: %s.pub to install in the workshops' keys folders, %s.key to keep secret\n",
                    hx1sig::keyId(pub.data()).c_str(), keygen.c_str(), keygen.c_str());
        return 0;
    }
    if (!existing.empty()) {
        if (signKey.empty())
            usage("--hx1 signs an existing file: --sign SECRETKEY is required");
        // Without -o the file is signed in place. writeFile's rename keeps it from being left half
        // written.
        writeFile(outPath.empty() ? existing : outPath, signedText(readWhole(existing), signKey));
        return 0;
    }
    if (outPath.empty())
        usage("-o FILE is required");
    if (make) {
        std::ofstream out(outPath, std::ios::binary);
        // An xorshift state of zero stays zero forever, so OR 1 forces a nonzero start. As a
        // result, seeds 0 and 1 give the same image.
        uint32_t x = static_cast<uint32_t>(seed) | 1;
        for (unsigned long long i = 0; i < makeSize; ++i) {
            x ^= x << 13; x ^= x >> 17; x ^= x << 5;  // xorshift: firmware-like noise
            // Only the top byte of each state is written, so SIZE bytes take SIZE steps.
            out.put(static_cast<char>(x >> 24));
        }
        if (!out) fail("cannot write " + outPath);
        return 0;
    }
    if (in.empty() || !haveHwid)
        usage("--in and --hwid are required");
    std::ifstream input(in, std::ios::binary);
    if (!input)
        fail("cannot read " + in);
    hexfile::Image img;
    // Only a .hex or .HEX suffix selects Intel HEX. Any other name, including ".Hex", is read as
    // raw binary.
    bool isHex = in.size() >= 4 && (in.substr(in.size() - 4) == ".hex" || in.substr(in.size() - 4) == ".HEX");
    if (isHex) {
        std::string err;
        if (!hexfile::readIntelHex(input, img, err))
            fail(in + ": " + err);
    } else {
        // --base is used only for binary input, whose bytes are laid out from that address. A HEX
        // file carries its own addresses.
        if (!haveBase)
            base = 0;
        std::stringstream ss;
        ss << input.rdbuf();
        std::string bytes = ss.str();
        // For example, base 0xFFFFFF00 with 512 bytes reaches 0x100000100 and is refused, while
        // 256 bytes put the last byte exactly at 0xFFFFFFFF.
        if (base + bytes.size() > 0x100000000ull)
            fail("image does not fit below 4 GiB at that base");
        for (std::size_t i = 0; i < bytes.size(); ++i)
            img[static_cast<uint32_t>(base + i)] = static_cast<uint8_t>(bytes[i]);
    }
    std::ostringstream packed;
    std::string err;
    // hwid and recordLen were range-checked while parsing, so these narrowing casts keep their
    // values.
    if (!hexfile::writeHx1(packed, img, static_cast<uint32_t>(hwid), static_cast<unsigned>(recordLen), ext, err))
        fail(err);
    writeFile(outPath, signKey.empty() ? packed.str() : signedText(packed.str(), signKey));
    return 0;
}
