/*
 * Simulates the bench ECU's bootloader as a state machine that is fed whole request byte strings
 * and a millisecond clock, and parses the key = value settings that fill its Config. Config and
 * its text parsers (applySetting, loadConfigFile, parsePowerCut) run before a Model is built.
 * Model keeps its own copy of the Config and changes only that copy, for example when it spends
 * fault counters. Each handle call first advances time through tick, then filters capture
 * broadcasts, power state and configured faults, and only then passes the request to bootloader.
 * bootloader walks the unlock, session, erase, download and checksum steps through shared flags.
 * Flash contents live in a sparse address-to-byte map that survives power cuts and resets, and
 * only an erase clears it.
 */
#include "ecu_model.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ecusim {

namespace nrc {
// Negative response codes, placed by negative() below as the third byte of a 7F answer.
constexpr uint8_t kNotSupported = 0x11;
constexpr uint8_t kBadFormat = 0x13;
constexpr uint8_t kConditions = 0x22;
constexpr uint8_t kSequence = 0x24;
constexpr uint8_t kOutOfRange = 0x31;
constexpr uint8_t kDenied = 0x33;
constexpr uint8_t kInvalidKey = 0x35;
constexpr uint8_t kProgramming = 0x72;
}  // namespace nrc

// Builds the three-byte negative answer; for example negative(0x27, kInvalidKey) gives 7F 27 35.
Bytes negative(uint8_t sid, uint8_t code) { return {0x7F, sid, code}; }

// Little-endian four-byte encoding: le32(12345), which is 0x3039, gives 39 30 00 00.
static Bytes le32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// Defaults for the seven identification items that 22 FF 00 to 22 FF 06 answer; item 6 also limits
// the transfer block size through blockLength().
Config::Config()
{
    ident[0].data = le32(12345);           // hardware id
    ident[1].data = {0x01, 0x02, 0x00, 0x00};  // hardware version
    ident[2].data = {0x02, 0x00, 0x00, 0x00};  // bootloader interface version
    ident[3].data = {0x03, 0x01, 0x04, 0x00};  // bootloader version
    ident[4].data = le32(4711);            // application id
    ident[5].data = {0x01, 0x00, 0x07, 0x02};  // application version
    ident[6].data = {0x00, 0x01, 0x00, 0x00};  // block length 256
}

// Reads the first two bytes of item 6 as a little-endian number, so the default 00 01 gives 0x0100
// = 256. With fewer than two bytes it returns 0, and every 36 request carrying data is then out of
// range.
uint16_t Config::blockLength() const
{
    const Bytes& d = ident[6].data;
    return d.size() >= 2 ? static_cast<uint16_t>(d[0] | d[1] << 8) : 0;
}

namespace {

// The cast to unsigned char keeps isspace defined for bytes above 0x7F; a string of only blanks
// comes back empty.
std::string trim(const std::string& s)
{
    std::size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

// Accepts only a whole, non-negative number no larger than max. strtoull with base 0 reads 0x as
// hexadecimal and also reads a leading 0 as octal, so "010" is 8. An empty string, trailing
// characters or a leading minus make it fail, and v may be changed even when it fails.
bool parseNumber(const std::string& s, unsigned long long max, unsigned long long& v)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    v = std::strtoull(s.c_str(), &end, 0);  // decimal, or 0x... hexadecimal
    return *end == 0 && v <= max && s[0] != '-';
}

// "a.b.c.d" -> four bytes
bool parseVersion(const std::string& s, Bytes& out)
{
    std::istringstream in(s);
    std::string part;
    Bytes r;
    while (std::getline(in, part, '.')) {
        unsigned long long v;
        if (!parseNumber(trim(part), 255, v))
            return false;
        r.push_back(static_cast<uint8_t>(v));
    }
    // There must be exactly four parts, so "1.2" fails. out is assigned only on success and keeps
    // its old bytes otherwise.
    if (r.size() != 4)
        return false;
    out = r;
    return true;
}

// "39 30 00 00" -> bytes (any count from 0 to 6)
bool parseHexBytes(const std::string& s, Bytes& out)
{
    std::istringstream in(s);
    std::string tok;
    Bytes r;
    // Tokens are separated by whitespace, and each holds one or two hexadecimal digits; "0x" or
    // "123" fails.
    while (in >> tok) {
        if (tok.size() > 2)
            return false;
        char* end = nullptr;
        unsigned long v = std::strtoul(tok.c_str(), &end, 16);
        if (*end)
            return false;
        r.push_back(static_cast<uint8_t>(v));
    }
    // An empty value gives zero bytes, so that item answers with only its 62 FF nn header.
    if (r.size() > 4)
        return false;
    out = r;
    return true;
}

// The names are in the same order as Config::ident, so the index applySetting finds is the item
// number.
const char* const kItemKeys[7] = {"hw_id", "hw_version", "boot_interface_version", "boot_version",
                                  "app_id", "app_version", "block_length"};

}  // namespace

bool applySetting(Config& c, const std::string& keyIn, const std::string& valueIn, std::string& err)
{
    std::string key = trim(keyIn), value = trim(valueIn);
    unsigned long long v;
    for (int i = 0; i < 7; ++i) {
        if (key != kItemKeys[i])
            continue;
        bool ok;
        // Items 0 and 4 are stored as 32-bit little-endian numbers. Item 6 is limited to 16 bits
        // and padded to four bytes, so block_length = 512 stores 00 02 00 00.
        if (i == 0 || i == 4 || i == 6) {
            ok = parseNumber(value, i == 6 ? 0xFFFF : 0xFFFFFFFFull, v);
            if (ok)
                c.ident[i].data = i == 6 ? Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), 0, 0}
                                         : le32(static_cast<uint32_t>(v));
        } else {
            ok = parseVersion(value, c.ident[i].data);
        }
        // Any named setting, even one that fails to parse, clears an earlier nrc or none override
        // of that item.
        c.ident[i].nrc = 0;
        c.ident[i].silent = false;
        if (!ok)
            err = key + ": expected " + (i == 0 || i == 4 || i == 6 ? "a number" : "a.b.c.d");
        return ok;
    }
    // item.N = raw bytes after 62 FF nn, or "nrc XX" for a negative answer
    if (key.size() == 6 && key.rfind("item.", 0) == 0 && key[5] >= '0' && key[5] <= '6') {
        IdentItem& it = c.ident[key[5] - '0'];
        // Any value other than none clears silent, so a later line for the same item replaces an
        // earlier none.
        it.silent = value == "none";
        if (it.silent)
            return true;
        if (value.rfind("nrc", 0) == 0) {
            // The code after "nrc" is read as hexadecimal by prefixing 0x, so "nrc 31" gives 0x31.
            // Code 0 is refused because nrc = 0 means answer with data.
            if (!parseNumber("0x" + trim(value.substr(3)), 0xFF, v) || v == 0) {
                err = key + ": expected 'nrc XX' with a hexadecimal code";
                return false;
            }
            it.nrc = static_cast<uint8_t>(v);
            return true;
        }
        // nrc is cleared before parsing, so after a failed parse the item still answers with its
        // old bytes.
        it.nrc = 0;
        if (!parseHexBytes(value, it.data)) {
            err = key + ": expected up to four hexadecimal bytes";
            return false;
        }
        return true;
    }
    if (key == "flash_start" || key == "flash_end") {
        if (!parseNumber(value, 0xFFFFFFFFull, v)) {
            err = key + ": expected an address";
            return false;
        }
        (key == "flash_start" ? c.flashStart : c.flashEnd) = static_cast<uint32_t>(v);
        return true;
    }
    if (key == "seed") {
        if (!parseNumber(value, 0xFFFF, v)) {
            err = "seed: expected a 16-bit number";
            return false;
        }
        c.seed = static_cast<uint16_t>(v);
        return true;
    }
    err = "unknown setting '" + key + "'";
    return false;
}

// out is left untouched when text matches none of the forms. Because parseNumber uses base 0,
// block:0x10 is accepted as well.
bool parsePowerCut(const std::string& text, PowerCut& out)
{
    unsigned long long n;
    if (text == "erase")
        out.at = PowerCut::At::Erase;
    else if (text == "checksum")
        out.at = PowerCut::At::Checksum;
    else if (text.rfind("block:", 0) == 0 && parseNumber(text.substr(6), 1000000, n)) {
        out.at = PowerCut::At::Block;
        out.afterBlocks = static_cast<unsigned>(n);
    } else
        return false;
    return true;
}

// Line numbers count blank and # lines too, so the reported position matches the file. The first
// '=' splits key from value, so a value may contain further '=' signs. The first bad line stops
// loading, and settings from earlier lines stay applied to c.
bool loadConfigFile(Config& c, const std::string& path, std::string& err)
{
    std::ifstream in(path);
    if (!in) {
        err = "cannot read " + path;
        return false;
    }
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        std::string t = trim(line);
        if (t.empty() || t[0] == '#')
            continue;
        auto eq = t.find('=');
        if (eq == std::string::npos) {
            err = path + ":" + std::to_string(n) + ": expected key = value";
            return false;
        }
        if (!applySetting(c, t.substr(0, eq), t.substr(eq + 1), err)) {
            err = path + ":" + std::to_string(n) + ": " + err;
            return false;
        }
    }
    return true;
}

// The salt varies the random seed sequence. Boot or App sets the state directly without powerOn,
// so no boot window runs; Off stays off until tick reaches a scheduled power-on.
Model::Model(Config c, uint32_t seedSalt) : cfg_(std::move(c)), rng_(0x2545F491u ^ seedSalt)
{
    if (cfg_.power == Config::Power::Boot)
        state_ = State::Bootloader;
    else if (cfg_.power == Config::Power::App)
        state_ = State::Application;
}

// A configured seed is returned on every call. Otherwise a linear congruential step advances rng_,
// and bits 8 to 23 of it become the seed.
uint16_t Model::nextSeed()
{
    if (cfg_.seed)
        return *cfg_.seed;
    rng_ = rng_ * 1103515245u + 12345u;
    uint16_t s = static_cast<uint16_t>(rng_ >> 8);
    return s == 0 ? 0x1234 : s;  // a zero seed would mean "already unlocked"
}

void Model::powerOn(int64_t nowMs)
{
    // Without a valid application there is nothing to start: the ECU stays
    // in its bootloader, programmable as before.
    state_ = appValid_ ? State::BootWindow : State::Bootloader;
    // With the default 500 ms, a power-on at 1000 ms keeps the window open until tick sees 1500.
    windowEnd_ = nowMs + cfg_.bootWindowMs;
    // A new seed, key and session are needed after power-on; memory_, transfers_ and appValid_ are
    // kept.
    unlocked_ = seedIssued_ = programming_ = false;
    eraseStarted_ = downloading_ = checksumStarted_ = false;
}

void Model::tick(int64_t nowMs)
{
    // A scheduled power-on fires only while the ECU is off. The restart check comes next and the
    // window check last, so with bootWindowMs 0 the same tick moves straight on to Application.
    if (state_ == State::Off && powerOnAt_ >= 0 && nowMs >= powerOnAt_) {
        powerOnAt_ = -1;
        powerOn(nowMs);
    }
    if (restartAt_ >= 0 && nowMs >= restartAt_) {
        restartAt_ = -1;
        powerOn(nowMs);
    }
    if (state_ == State::BootWindow && nowMs >= windowEnd_)
        state_ = State::Application;
}

// Sums every stored byte, at any address, modulo 2^16: 300 bytes of FF give 76500, which is
// returned as 0x2AD4.
uint16_t Model::checksum() const
{
    uint32_t sum = 0;
    for (auto& [addr, b] : memory_)
        sum += b;
    return static_cast<uint16_t>(sum);
}

std::optional<Bytes> Model::handle(const Bytes& req, bool broadcast, int64_t nowMs)
{
    // Time is advanced first, so a power-on, window end or restart due by nowMs already applies to
    // this request.
    tick(nowMs);
    if (req.empty())
        return std::nullopt;
    const uint8_t sid = req[0];
    // The capture is recognised only on the functional address, with exactly seven bytes: 80
    // followed by the six code bytes.
    const bool capture = broadcast && sid == kCaptureSid && req.size() == 7 &&
                         std::equal(req.begin() + 1, req.end(), kCaptureCode);
    if (capture) {
        // While the ECU is off, the first capture schedules power-on if a delay is configured and
        // none is pending. Clearing the delay makes later captures do nothing until a power cut
        // sets it again.
        if (state_ == State::Off && cfg_.powerOnAfterCaptureMs >= 0 && powerOnAt_ < 0) {
            powerOnAt_ = nowMs + cfg_.powerOnAfterCaptureMs;
            cfg_.powerOnAfterCaptureMs = -1;  // the bench switches it on once
        }
        if (state_ == State::BootWindow)
            state_ = State::Bootloader;
        return std::nullopt;  // never answered
    }
    // Off and boot-window ECUs stay silent, and on the functional address only 3E gets through.
    if (state_ == State::Off || state_ == State::BootWindow || (broadcast && sid != 0x3E))
        return std::nullopt;
    // stopAfter counts every request that passed the filters above, including ones that are later
    // silenced or answered negatively.
    if (cfg_.faults.stopAfter >= 0 && requests_ >= cfg_.faults.stopAfter)
        return std::nullopt;
    ++requests_;
    if (cfg_.faults.noAnswer.count(sid))
        return std::nullopt;
    auto f = cfg_.faults.nrc.find(sid);
    // A times-left of -1 forces the code on every request, a positive count is spent one per
    // request, and 0 means the fault is used up.
    if (f != cfg_.faults.nrc.end() && f->second.second != 0) {
        if (f->second.second > 0)
            --f->second.second;
        return negative(sid, f->second.first);
    }
    if (state_ == State::Application)
        return negative(sid, nrc::kNotSupported);  // the application offers no diagnostics here
    if (cutNow(sid)) {
        // The power goes: no answer, the memory keeps what was written, and
        // the ECU comes back when the technician powers it again (the bench
        // switches it on after the next capture request).
        cfg_.faults.powerCut.at = PowerCut::At::Never;
        state_ = State::Off;
        // The next capture then schedules power-on powerBackAfterCaptureMs later through the Off
        // branch above. Setting powerOnAt_ to -1 drops any power-on that is still pending.
        cfg_.powerOnAfterCaptureMs = cfg_.powerBackAfterCaptureMs;
        powerOnAt_ = -1;
        return std::nullopt;
    }
    return bootloader(req, nowMs);
}

// With Block, the cut comes once transfers_, which counts from construction, reaches afterBlocks,
// so block:3 lets three blocks through and cuts the fourth. With Erase, it comes at the first 33
// request after the erase started. With Checksum, it comes at any 31 request once an erase
// succeeded and no download is open.
bool Model::cutNow(uint8_t sid)
{
    const PowerCut& c = cfg_.faults.powerCut;
    switch (c.at) {
    case PowerCut::At::Block: return sid == 0x36 && downloading_ && transfers_ >= c.afterBlocks;
    case PowerCut::At::Erase: return sid == 0x33 && eraseStarted_ && !erased_;
    case PowerCut::At::Checksum: return sid == 0x31 && erased_ && !downloading_;
    default: return false;
    }
}

// A positive answer is the service plus 0x40, so 3E gives 7E. The flags advance in this order:
// seed, key, session 10 85, erase 31 10 polled by 33 10, download 34, blocks 36, exit 37, checksum
// 31 20 polled by 33 20.
std::optional<Bytes> Model::bootloader(const Bytes& req, int64_t nowMs)
{
    const uint8_t sid = req[0];
    const std::size_t n = req.size();
    switch (sid) {
    case 0x3E:
        return Bytes{0x7E};
    case 0x22: {
        // The request must be five bytes, 22 FF nn followed by two bytes that are not examined. A
        // wrong length reports bad format before the FF is checked.
        if (n != 5 || req[1] != 0xFF)
            return negative(sid, n != 5 ? nrc::kBadFormat : nrc::kOutOfRange);
        if (req[2] > 6)
            return negative(sid, nrc::kOutOfRange);
        const IdentItem& it = cfg_.ident[req[2]];
        if (it.silent)
            return std::nullopt;
        if (it.nrc)
            return negative(sid, it.nrc);
        // With the default config, 22 FF 04 00 00 returns 62 FF 04 67 12 00 00, which is
        // le32(4711).
        Bytes r{0x62, 0xFF, req[2]};
        r.insert(r.end(), it.data.begin(), it.data.end());
        return r;
    }
    case 0x27:
        // 27 01 always issues a new seed and replaces any unused one, even after unlocking.
        if (n == 2 && req[1] == 0x01) {
            seed_ = nextSeed();
            seedIssued_ = true;
            return Bytes{0x67, 0x01, static_cast<uint8_t>(seed_ >> 8), static_cast<uint8_t>(seed_)};
        }
        if (n == 7 && req[1] == 0x02) {
            if (!seedIssued_)
                return negative(sid, nrc::kSequence);
            seedIssued_ = false;  // every key needs a fresh seed
            const uint8_t s0 = static_cast<uint8_t>(seed_ >> 8), s1 = static_cast<uint8_t>(seed_);
            // The key is the seed's two bytes, each inverted, in swapped order, followed by three
            // zero bytes. Seed 0x1234 expects 27 02 CB ED 00 00 00.
            bool ok = req[2] == static_cast<uint8_t>(~s1) && req[3] == static_cast<uint8_t>(~s0) &&
                      req[4] == 0 && req[5] == 0 && req[6] == 0;
            // Even a correct key is refused while rejectKeys is non-zero: -1 refuses every key,
            // and a positive count is spent once per correct key.
            if (ok && cfg_.faults.rejectKeys != 0) {
                if (cfg_.faults.rejectKeys > 0)
                    --cfg_.faults.rejectKeys;
                ok = false;
            }
            if (!ok)
                return negative(sid, nrc::kInvalidKey);
            unlocked_ = true;
            return Bytes{0x67, 0x02};
        }
        return negative(sid, nrc::kBadFormat);
    case 0x10:
        if (n != 2 || req[1] != 0x85)
            return negative(sid, n != 2 ? nrc::kBadFormat : nrc::kOutOfRange);
        if (!unlocked_)
            return negative(sid, nrc::kDenied);
        programming_ = true;
        return Bytes{0x50, 0x85};
    case 0x31:
        // Starting the erase needs the programming session. It marks the application invalid,
        // resets every later step, and removes memory at once; the result is reported only by
        // polling 33 10.
        if (n == 2 && req[1] == 0x10) {
            if (!programming_)
                return negative(sid, nrc::kConditions);
            eraseStarted_ = true;
            appValid_ = false;
            erased_ = downloading_ = checksumStarted_ = false;
            erasePollsLeft_ = cfg_.faults.erasePending;
            // Removes the stored bytes at addresses from flashStart up to, but not including,
            // flashEnd.
            for (auto it = memory_.lower_bound(cfg_.flashStart);
                 it != memory_.end() && it->first < cfg_.flashEnd;)
                it = memory_.erase(it);
            verdict_ = "not verified";
            return Bytes{0x71, 0x10};
        }
        if (n == 4 && req[1] == 0x20) {
            // The expected checksum is big-endian, so 31 20 2A D4 expects 0x2AD4.
            if (!erased_ || downloading_)
                return negative(sid, nrc::kSequence);
            uint16_t expected = static_cast<uint16_t>(req[2] << 8 | req[3]);
            checksumResult_ = checksum() == expected ? 0 : 1;
            // A forced result replaces the comparison and also sets appValid_, which decides
            // whether the next power-on opens a boot window.
            if (cfg_.faults.checksumResult)
                checksumResult_ = *cfg_.faults.checksumResult;
            verdict_ = checksumResult_ == 0 ? "match" : "mismatch";
            appValid_ = checksumResult_ == 0;
            checksumStarted_ = true;
            checksumPollsLeft_ = cfg_.faults.checksumPending;
            return Bytes{0x71, 0x20};
        }
        return negative(sid, n < 2 ? nrc::kBadFormat : nrc::kOutOfRange);
    case 0x33:
        if (n != 2)
            return negative(sid, nrc::kBadFormat);
        if (req[1] == 0x10) {
            if (!eraseStarted_)
                return negative(sid, nrc::kSequence);
            // Each poll spends one count and answers 7F 33 23. With erasePending 2, two such
            // answers come before 73 10 RR on the third poll.
            if (erasePollsLeft_ > 0) {
                --erasePollsLeft_;
                return negative(sid, 0x23);
            }
            // Only result 0 counts as erased; a non-zero result is still reported, but 34 and 31
            // 20 stay refused.
            erased_ = cfg_.faults.eraseResult == 0;
            return Bytes{0x73, 0x10, cfg_.faults.eraseResult};
        }
        if (req[1] == 0x20) {
            if (!checksumStarted_)
                return negative(sid, nrc::kSequence);
            if (checksumPollsLeft_ > 0) {
                --checksumPollsLeft_;
                return negative(sid, 0x23);
            }
            return Bytes{0x73, 0x20, checksumResult_};
        }
        return negative(sid, nrc::kOutOfRange);
    case 0x34:
        if (n != 1)
            return negative(sid, nrc::kBadFormat);
        // 34 carries no address or length; each 36 block gives its own address.
        if (!erased_)
            return negative(sid, nrc::kConditions);
        downloading_ = true;
        return Bytes{0x74};
    case 0x36: {
        if (n < 6)
            return negative(sid, nrc::kBadFormat);
        if (!downloading_)
            return negative(sid, nrc::kSequence);
        // The address is little-endian in bytes 1 to 4, and the data start at byte 5, so 36 00 10
        // 00 00 AA BB writes AA at 0x1000 and BB at 0x1001.
        uint32_t addr = req[1] | req[2] << 8 | req[3] << 16 | static_cast<uint32_t>(req[4]) << 24;
        uint64_t count = n - 5;
        // The range check is done in 64 bits, so an address near 0xFFFFFFFF plus the count cannot
        // wrap past flashEnd.
        if (count > cfg_.blockLength() || addr < cfg_.flashStart ||
            addr + count > static_cast<uint64_t>(cfg_.flashEnd))
            return negative(sid, nrc::kOutOfRange);
        // Flash takes each byte once per erase; a repeated block must match.
        for (uint64_t i = 0; i < count; ++i) {
            auto it = memory_.find(static_cast<uint32_t>(addr + i));
            if (it != memory_.end() && it->second != req[5 + i])
                return negative(sid, nrc::kProgramming);
        }
        // Bytes are written only after the whole block passes the check, so a conflicting block
        // leaves memory unchanged. transfers_ counts accepted blocks, including repeats.
        for (uint64_t i = 0; i < count; ++i)
            memory_[static_cast<uint32_t>(addr + i)] = req[5 + i];
        ++transfers_;
        return Bytes{0x76};
    }
    case 0x37:
        if (n != 1)
            return negative(sid, nrc::kBadFormat);
        if (!downloading_)
            return negative(sid, nrc::kSequence);
        // Closing the download allows 31 20. A new 34 may reopen it, because erased_ stays set.
        downloading_ = false;
        return Bytes{0x77};
    case 0x11:
        if (n != 1)
            return negative(sid, nrc::kBadFormat);
        // The 51 answer is returned first. handle then stays silent until tick runs powerOn 50 ms
        // later, and that power-on opens a boot window only if the application is valid.
        ++resets_;
        state_ = State::Off;
        restartAt_ = nowMs + 50;  // answers, then restarts
        return Bytes{0x51};
    default:
        return negative(sid, nrc::kNotSupported);
    }
}

}  // namespace ecusim
