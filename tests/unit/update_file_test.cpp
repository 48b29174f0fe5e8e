// The update-file parser: header rules, record rules, sector building, the
// mends for overlapping records and unsafe input, and a cross-check of the
// placed bytes against srec_cat on generated images.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "hx1_signature.h"
#include "intel_hex.h"
#include "update_file.h"

namespace {

// A minimal header that loads: a hex first line, a comment, hardware id 123, and a DOWNLOAD
// descriptor whose third and fourth fields give the checksum bytes 0xAB and 0xCD. The first line
// with its newline is exactly 7 characters, so kHeader.substr(7) lets a test swap in another first
// line.
const std::string kHeader =
    "0x1234\n"
    "; comment\n"
    "COMPATIBLE_HARDWARE_ID_VERSION = 123\n"
    "DOWNLOAD =\n"
    "0x00008000,0x00000100,0xAB,0xCD\n"
    "PROGRAMMING_SCRIPT_END\n";

// Builds one Intel HEX record line: colon, two-digit length, four-digit offset, type, data, then a
// checksum that is the two's complement of the byte sum. For example, rec(0, 0x10, {1}) sums 0x01
// + 0x00 + 0x10 + 0x00 + 0x01 = 0x12 and so ends in EE, giving ":0100100001EE". A nonzero fixSum
// is added to that checksum so that tests can make it wrong on purpose.
std::string rec(uint8_t type, uint16_t off, std::vector<uint8_t> data, int fixSum = 0)
{
    // The widest text written here is the 9-character record prefix plus its terminator, which
    // fits in 16.
    char b[16];
    // The offset's high byte and the whole offset are added before the cast, and the cast keeps
    // their sum modulo 256.
    uint8_t sum = static_cast<uint8_t>(data.size() + (off >> 8) + off + type);
    std::snprintf(b, sizeof b, ":%02X%04X%02X", static_cast<unsigned>(data.size()), off, type);
    std::string s = b;
    for (uint8_t x : data) {
        std::snprintf(b, sizeof b, "%02X", x);
        s += b;
        sum = static_cast<uint8_t>(sum + x);
    }
    // The sum is negated in 8 bits, so with fixSum 0 all record bytes plus the checksum add to
    // zero.
    std::snprintf(b, sizeof b, "%02X\n", static_cast<uint8_t>(-sum + fixSum));
    return s + b;
}

// n bytes counting up from start and wrapping at 256; bytes(16, 16) is 16..31.
std::vector<uint8_t> bytes(std::size_t n, uint8_t start = 0)
{
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(start + i);
    return v;
}

// Parses a text once and flattens the resulting sector list: sectors keeps each sector's address
// and length in list order, and image maps every placed address to its byte.
struct Loaded {
    LoadOutcome outcome;
    sector_T* start = nullptr;
    sector_T* cur = nullptr;
    uint32_t total = 0;
    uint8_t cs[10] = {};
    uint32_t hw = 0;
    std::vector<std::pair<uint32_t, uint32_t>> sectors;  // address, length
    std::map<uint32_t, uint8_t> image;
    Loaded(const std::string& text, uint16_t maxLen = 128)
    {
        // The list head, the current sector, the byte total, the checksum bytes and the hardware
        // id all come back through the fields passed here.
        outcome = parseUpdateFile(text.data(), text.size(), maxLen, start, cur, total, cs, hw);
        uint32_t sum = 0;
        for (sector_T* s = start; s; s = s->next) {
            sectors.push_back({s->start_address, s->len});
            // A sector without a payload adds to the length sum but puts no bytes into image.
            if (s->sector_payload)
                for (uint32_t i = 0; i < s->len; ++i)
                    image[s->start_address + i] = s->sector_payload[i];
            sum += s->len;
        }
        // The length sum is compared with total only on success, because a failed load can leave
        // sectors that total does not count.
        if (outcome == LoadOutcome::Loaded) {
            EXPECT_EQ(sum, total);
        }
    }
    ~Loaded()
    {
        // This also runs after failed loads, so a partial list must be whole enough to free;
        // freeing must also null both pointers.
        freeSectorList(start, cur);
        EXPECT_EQ(start, nullptr);
        EXPECT_EQ(cur, nullptr);
    }
};

using Sectors = std::vector<std::pair<uint32_t, uint32_t>>;

TEST(UpdateFile, HeaderValuesAndTheDescriptorChecksumWins)
{
    Loaded l(kHeader + ":00000001FF\n");
    ASSERT_EQ(l.outcome, LoadOutcome::Loaded);
    EXPECT_EQ(l.cs[0], 0xAB);
    EXPECT_EQ(l.cs[1], 0xCD);
    EXPECT_EQ(l.hw, 123u);
    // The single-sector result means an end-of-file record alone adds no sector.
    EXPECT_EQ(l.sectors, (Sectors{{0, 0}}));  // the empty first sector only
    EXPECT_EQ(l.total, 0u);
}

TEST(UpdateFile, HeaderFailures)
{
    struct Case {
        std::string text;
        LoadOutcome expected;
    };
    // In order: empty text and a short first line; upper-case X and a non-hex digit; no hardware
    // id line; an empty id; "DOWNLOAD=" without a space; no descriptor; a descriptor of three
    // fields; a one-digit checksum; no end marker.
    const Case cases[] = {
        {"", LoadOutcome::ShortFirstLine},
        {"0x12\n", LoadOutcome::ShortFirstLine},
        {"0X1234\n", LoadOutcome::BadFormat},
        {"0x12G4\n" + kHeader.substr(7), LoadOutcome::BadFormat},
        {"0x1234\nDOWNLOAD =\n", LoadOutcome::BadFormat},
        {"0x1234\nCOMPATIBLE_HARDWARE_ID_VERSION =\nDOWNLOAD =\n0,0,0xAA,0xBB\nPROGRAMMING_SCRIPT_END\n",
         LoadOutcome::BadFormat},
        {"0x1234\nCOMPATIBLE_HARDWARE_ID_VERSION = 1\nDOWNLOAD=\n0,0,0xAA,0xBB\nPROGRAMMING_SCRIPT_END\n",
         LoadOutcome::BadFormat},
        {"0x1234\nCOMPATIBLE_HARDWARE_ID_VERSION = 1\nDOWNLOAD =\n", LoadOutcome::BadFormat},
        {"0x1234\nCOMPATIBLE_HARDWARE_ID_VERSION = 1\nDOWNLOAD =\n0,0xAA,0xBB\nPROGRAMMING_SCRIPT_END\n",
         LoadOutcome::BadFormat},
        {"0x1234\nCOMPATIBLE_HARDWARE_ID_VERSION = 1\nDOWNLOAD =\n0,0,0xA,0xBB\nPROGRAMMING_SCRIPT_END\n",
         LoadOutcome::BadFormat},
        {"0x1234\nCOMPATIBLE_HARDWARE_ID_VERSION = 1\nDOWNLOAD =\n0,0,0xAA,0xBB\n", LoadOutcome::BadFormat},
    };
    for (const Case& c : cases) {
        Loaded l(c.text);
        EXPECT_EQ(l.outcome, c.expected) << c.text;
    }
}

TEST(UpdateFile, HeaderDetails)
{
    // Runs of commas count as one; the number is compared numerically; a
    // keyword at the start of a long line's second piece counts as a line.
    std::string longLine(499, 'x');
    // Text after the first line's number and after "DOWNLOAD =" is tolerated. "0000123 rev B"
    // reads as 123. With comma runs merged, the fields are 0x1, 0x2, 0x11 and 0x22, so the third
    // and fourth give the checksum.
    Loaded l("0x1234 trailing\n" + longLine + "COMPATIBLE_HARDWARE_ID_VERSION =   0000123 rev B\n"
             "DOWNLOAD = x\n,,0x1,,0x2,0x11,0x22\nPROGRAMMING_SCRIPT_END\n");
    ASSERT_EQ(l.outcome, LoadOutcome::Loaded);
    EXPECT_EQ(l.hw, 123u);
    EXPECT_EQ(l.cs[0], 0x11);
    EXPECT_EQ(l.cs[1], 0x22);
    // The checksum pair starts at a field's third character, whatever its first two are.
    Loaded bare("0x1234\nCOMPATIBLE_HARDWARE_ID_VERSION = 1\nDOWNLOAD =\nA,B,0012,0034\nPROGRAMMING_SCRIPT_END\n");
    ASSERT_EQ(bare.outcome, LoadOutcome::Loaded);
    EXPECT_EQ(bare.cs[0], 0x12);
    EXPECT_EQ(bare.cs[1], 0x34);
}

TEST(UpdateFile, RecordSectionRules)
{
    // Records after an end-of-file record and after skipped lines load; a
    // short line ends the data.
    Loaded l(kHeader + rec(0, 0x8000, bytes(16)) + "this line is not a record\n" + ":00000001FF\n" +
             rec(0, 0x8010, bytes(16, 16)) + "\n" + rec(0, 0x8020, bytes(16, 32)));
    ASSERT_EQ(l.outcome, LoadOutcome::Loaded);
    EXPECT_EQ(l.sectors, (Sectors{{0, 0}, {0x8000, 32}}));
    EXPECT_EQ(l.image.at(0x801F), 31);
}

TEST(UpdateFile, SectorsSplitAtTheBlockLengthAndNeverSplitARecord)
{
    std::string recs;
    // 20 contiguous 16-byte records make 320 bytes; with a block of 128 they split as 128, 128 and
    // 64.
    for (int i = 0; i < 20; ++i)
        recs += rec(0, static_cast<uint16_t>(0x8000 + 16 * i), bytes(16, static_cast<uint8_t>(i)));
    Loaded l(kHeader + recs, 128);
    ASSERT_EQ(l.outcome, LoadOutcome::Loaded);
    EXPECT_EQ(l.sectors, (Sectors{{0, 0}, {0x8000, 128}, {0x8080, 128}, {0x8100, 64}}));
    // A record longer than the block length forms a sector of its own.
    Loaded big(kHeader + rec(0, 0, bytes(200)) + rec(0, 200, bytes(8)), 128);
    EXPECT_EQ(big.sectors, (Sectors{{0, 0}, {0, 200}, {200, 8}}));
    // A first record at 0 that fits goes into the first sector.
    Loaded zero(kHeader + rec(0, 0, bytes(16)) + rec(0, 0x40, bytes(16)), 128);
    EXPECT_EQ(zero.sectors, (Sectors{{0, 16}, {0x40, 16}}));
    // A block length above the staging area is cut at 1024.
    std::string many;
    // 70 records of 32 bytes make 2240 contiguous bytes. Every sector must stay within
    // kMaxSectorBytes while the total still counts all 2240.
    for (int i = 0; i < 70; ++i)
        many += rec(0, static_cast<uint16_t>(32 * i), bytes(32));
    Loaded wide(kHeader + many, 0xFFFF);
    ASSERT_EQ(wide.outcome, LoadOutcome::Loaded);
    for (auto& s : wide.sectors)
        EXPECT_LE(s.second, kMaxSectorBytes);
    EXPECT_EQ(wide.total, 70u * 32);
}

TEST(UpdateFile, BankRecords)
{
    // 02: counted as banks, whatever their data; 04: only the second data byte.
    Loaded seg(kHeader + rec(0, 0x10, {1}) + rec(2, 0, {0x12, 0x34}) + rec(0, 0x20, {2}) +
               rec(2, 0, {0x00, 0x00}) + rec(0, 0x30, {3}));
    ASSERT_EQ(seg.outcome, LoadOutcome::Loaded);
    EXPECT_EQ(seg.image.at(0x10), 1);
    EXPECT_EQ(seg.image.at(0x20), 2);
    EXPECT_EQ(seg.image.at(0x10030), 3);
    // {0x00, 0x01} puts the next data at 0x10010, and {0x01, 0x00} puts it back at 0x20, because
    // only the second byte sets the upper address.
    Loaded lin(kHeader + rec(4, 0, {0x00, 0x01}) + rec(0, 0x10, {1}) + rec(4, 0, {0x01, 0x00}) + rec(0, 0x20, {2}));
    EXPECT_EQ(lin.image.at(0x10010), 1);
    EXPECT_EQ(lin.image.at(0x20), 2);
    // Checksums of 02 and 04 records are not read; those of 00 records are.
    Loaded badExt(kHeader + rec(4, 0, {0, 1}, 1) + rec(2, 0, {0, 0}, 5) + rec(0, 0, {1}));
    EXPECT_EQ(badExt.outcome, LoadOutcome::Loaded);
    Loaded badData(kHeader + rec(0, 0, {1}, 1));
    EXPECT_EQ(badData.outcome, LoadOutcome::CorruptedFile);
}

TEST(UpdateFile, DescendingRecordsStartSectorsAndOverlapsAreRefused)
{
    // Going down from 0x9000 to 0x8000 starts a sector, and 0x8010 extends it to 20 bytes. The
    // byte at 0x9000 is 0 because that record counts from 0.
    Loaded down(kHeader + rec(0, 0x9000, bytes(16)) + rec(0, 0x8000, bytes(16, 100)) + rec(0, 0x8010, bytes(4)));
    ASSERT_EQ(down.outcome, LoadOutcome::Loaded);
    EXPECT_EQ(down.sectors, (Sectors{{0, 0}, {0x9000, 16}, {0x8000, 20}}));
    EXPECT_EQ(down.image.at(0x8000), 100);
    EXPECT_EQ(down.image.at(0x9000), 0);
    Loaded overlap(kHeader + rec(0, 0x8000, bytes(16)) + rec(0, 0x8008, bytes(16)));
    EXPECT_EQ(overlap.outcome, LoadOutcome::CorruptedFile);
    // 0x800F falls inside the first data sector even though another sector came between, so
    // overlaps are checked against that earlier sector too.
    Loaded earlier(kHeader + rec(0, 0x8000, bytes(16)) + rec(0, 0x9000, bytes(16)) + rec(0, 0x800F, bytes(1)));
    EXPECT_EQ(earlier.outcome, LoadOutcome::CorruptedFile);
}

TEST(UpdateFile, NothingIsReadBeyondALine)
{
    // A length that promises more digits than the line holds, non-hex digits,
    // a 04 record cut short: all "Corrupted file", never a read past the line.
    for (std::string bad : {":10800000010203\n", ":0280000001G2FF\n", ":02000004\n", ":1G800000\n"}) {
        Loaded l(kHeader + bad);
        EXPECT_EQ(l.outcome, LoadOutcome::CorruptedFile) << bad;
    }
    // A failed load leaves a well-formed partial list (freed by the fixture).
    Loaded partial(kHeader + rec(0, 0x8000, bytes(16)) + rec(0, 0x9000, bytes(16)) + rec(0, 0x9010, {1}, 3));
    EXPECT_EQ(partial.outcome, LoadOutcome::CorruptedFile);
    EXPECT_EQ(partial.sectors.size(), 3u);
    EXPECT_EQ(partial.total, 16u);
}

// Has srec_cat rewrite the records file and reads its output back as an image. A failed command is
// recorded, but reading still goes on. On Windows the only caller is compiled out, hence the
// attribute.
[[maybe_unused]] std::map<uint32_t, uint8_t> srecImage(const std::string& recordsFile)
{
    std::string out = recordsFile + ".out.hex";
    std::string cmd = "srec_cat " + recordsFile + " -intel -o " + out + " -intel 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(out);
    hexfile::Image img;
    std::string err;
    EXPECT_TRUE(hexfile::readIntelHex(in, img, err)) << err;
    return img;
}

TEST(UpdateFile, PlacesEveryByteWhereSrecCatDoes)
{
#ifdef _WIN32
    GTEST_SKIP() << "srec_cat is a Linux tool";
#else
    struct Case {
        uint32_t base;
        std::size_t size;
        unsigned recordLen;
        hexfile::Extension ext;
        uint16_t block;
    };
    // The cases are chosen for their reach: 0x2FF80 plus 70000 crosses two 64 KiB boundaries, and
    // 0x0 plus 70000 crosses one. The record length 243 is odd, and the block of 300 is not a
    // multiple of 200.
    const Case cases[] = {
        {0x8000, 3000, 16, hexfile::Extension::Linear04, 128},
        {0x1F000, 9000, 32, hexfile::Extension::Segment02, 256},
        {0x2FF80, 70000, 243, hexfile::Extension::Linear04, 1024},
        {0x0, 70000, 200, hexfile::Extension::Segment02, 300},
    };
    char dir[] = "/tmp/update_file_testXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    int n = 0;
    for (const Case& c : cases) {
        hexfile::Image img;
        // A linear congruential generator seeded differently per case. Each kept byte is bits 16
        // to 23 of its state.
        uint32_t x = 12345 + n;
        for (std::size_t i = 0; i < c.size; ++i) {
            // Skipping every fourth run of 1000 offsets leaves gaps, so records are not all
            // contiguous.
            if ((i / 1000) % 4 == 3)
                continue;  // gaps
            x = x * 1103515245u + 12345u;
            img[c.base + static_cast<uint32_t>(i)] = static_cast<uint8_t>(x >> 16);
        }
        std::ostringstream hx1;
        std::string err;
        ASSERT_TRUE(hexfile::writeHx1(hx1, img, 1, c.recordLen, c.ext, err)) << err;
        Loaded l(hx1.str(), c.block);
        ASSERT_EQ(l.outcome, LoadOutcome::Loaded);
        std::string recs = std::string(dir) + "/r" + std::to_string(n++) + ".hex";
        std::ofstream out(recs);
        // Only record lines are copied, since srec_cat would not read the header lines.
        std::istringstream lines(hx1.str());
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line[0] == ':')
                out << line << "\n";
        out.close();
        // The parser must agree with srec_cat and with the generated image. Its descriptor
        // checksum must also equal imageChecksum of that image.
        EXPECT_EQ(l.image, srecImage(recs));
        EXPECT_EQ(l.image, img);
        EXPECT_EQ((l.cs[0] << 8 | l.cs[1]), hexfile::imageChecksum(img));
    }
    std::system((std::string("rm -rf ") + dir).c_str());
#endif
}

// Signed update files: what the loader accepts with and without trusted
// keys, the refusals (each for its own reason), and key files.
struct SignedFiles : ::testing::Test {
    // Two key pairs are made in SetUp; only pub ends up in trusted, so otherPub signs as an
    // unknown key.
    std::array<uint8_t, hx1sig::kPublicKeyBytes> pub{}, otherPub{};
    std::array<uint8_t, hx1sig::kSecretKeyBytes> secret{}, otherSecret{};
    std::vector<hx1sig::PublicKey> trusted;
    std::string plain = kHeader + rec(0x04, 0, {0x00, 0x01}) + rec(0x00, 0x8000, bytes(16)) + rec(0x00, 0x8010, bytes(16, 16));
    void SetUp() override
    {
        ASSERT_TRUE(hx1sig::newKeyPair(pub, secret) && hx1sig::newKeyPair(otherPub, otherSecret));
        // The trusted key goes through its own text form, so it is built the same way as one read
        // from a key file.
        const std::string line = hx1sig::publicKeyLine(pub.data(), "maker");
        hx1sig::PublicKey k;
        std::string why;
        ASSERT_TRUE(hx1sig::parsePublicKey(line.data(), line.size(), k, why)) << why;
        trusted.push_back(k);
    }
    std::string signedWith(const std::array<uint8_t, hx1sig::kSecretKeyBytes>& key, const std::string& file) const
    {
        std::string out, why;
        EXPECT_TRUE(hx1sig::sign(file, key, out, why)) << why;
        return out;
    }
    hx1sig::Verdict verdict(const std::string& file, std::string* signer = nullptr) const
    {
        return hx1sig::check(file.data(), file.size(), trusted, signer);
    }
};

TEST_F(SignedFiles, SignedFileLoadsEverywhereAndVerifies)
{
    const std::string s = signedWith(secret, plain);
    std::string signer;
    EXPECT_EQ(verdict(s, &signer), hx1sig::Verdict::Trusted);
    EXPECT_EQ(signer, hx1sig::keyId(pub.data()));
    // The signature line sits right after the first line; its key id is signer.
    EXPECT_EQ(s.find("SIGNATURE = ed25519 " + signer + " "), plain.find('\n') + 1);  // line 2
    // The loader that knows nothing of signatures skips the line: same image.
    Loaded a(s), b(plain);
    EXPECT_EQ(a.outcome, LoadOutcome::Loaded);
    EXPECT_EQ(a.image, b.image);
    // Signing again replaces the line; with no key trusted nothing is checked.
    EXPECT_EQ(verdict(signedWith(otherSecret, s)), hx1sig::Verdict::UnknownKey);
    // With no trusted keys, signed and plain files alike come back Unsigned. With keys, plain
    // gives NotSigned.
    EXPECT_EQ(hx1sig::check(s.data(), s.size(), {}), hx1sig::Verdict::Unsigned);
    EXPECT_EQ(hx1sig::check(plain.data(), plain.size(), {}), hx1sig::Verdict::Unsigned);
}

TEST_F(SignedFiles, EachRefusalForItsOwnReason)
{
    const std::string s = signedWith(secret, plain);
    // One data byte changed, its record checksum made to fit: the records
    // still load, the signature does not verify.
    std::string changed = s;
    // rec recomputes the checksum for the changed data, so only the signature can catch the
    // change.
    const std::string before = rec(0x00, 0x8010, bytes(16, 16));
    std::vector<uint8_t> data = bytes(16, 16);
    data[3] ^= 0x40;
    changed.replace(changed.find(before), before.size(), rec(0x00, 0x8010, data));
    EXPECT_EQ(Loaded(changed).outcome, LoadOutcome::Loaded);
    EXPECT_EQ(verdict(changed), hx1sig::Verdict::DoesNotVerify);
    EXPECT_EQ(verdict(plain), hx1sig::Verdict::NotSigned);
    EXPECT_EQ(verdict(signedWith(otherSecret, plain)), hx1sig::Verdict::UnknownKey);

    // at and end bound the signature line, excluding its line feed.
    const std::size_t at = s.find('\n') + 1, end = s.find('\n', at);
    const std::string line = s.substr(at, end - at);
    auto withLine = [&](const std::string& l) { return std::string(s).replace(at, end - at, l); };
    const std::pair<const char*, std::string> bad[] = {
        {"too long", withLine(line + std::string(200, 'A'))},
        {"bad base64", withLine(line.substr(0, line.size() - 4) + "!!==")},
        {"signature cut", withLine(line.substr(0, line.size() - 8))},
        {"upper-case key id", withLine(line.substr(0, 20) + "ABCDEF0123456789" + line.substr(36))},
        {"another scheme", withLine("SIGNATURE = rsa " + line.substr(20))},
        {"twice", s.substr(0, end + 1) + line + "\n" + s.substr(end + 1)},
        {"not line 2", plain.substr(0, plain.find("PROGRAMMING")) + line + "\n" + plain.substr(plain.find("PROGRAMMING"))},
        {"no line end", s.substr(0, at) + line},
    };
    for (const auto& [name, file] : bad) {
        SCOPED_TRACE(name);
        EXPECT_EQ(verdict(file), hx1sig::Verdict::BadLine);
    }
    // A carriage return before the line feed is part of the removed line.
    EXPECT_EQ(verdict(withLine(line + "\r")), hx1sig::Verdict::Trusted);
    // Files of a few bytes: refused, never read beyond their end.
    for (const std::string tiny : {"", "0", "0x", "\n", "SIGNATURE =", "0x\nSIGNATURE = ed25519 "})
        EXPECT_NE(verdict(tiny), hx1sig::Verdict::Trusted) << tiny;
}

TEST_F(SignedFiles, KeyFiles)
{
    const std::string good = hx1sig::publicKeyLine(pub.data(), "");
    // This drops the 8-character "ed25519 " prefix and the last character of the line, leaving the
    // base64 text.
    const std::string b64 = good.substr(8, good.size() - 9);
    // A comment after the key with CRLF, and blank lines after it, are accepted. Four characters
    // missing or extra, a '*', another scheme, two keys, empty text and 5000 characters are all
    // refused.
    const std::pair<std::string, bool> cases[] = {
        {good, true},
        {"ed25519 " + b64 + " Maker GmbH, line 3\r\n", true},
        {"ed25519 " + b64 + "\n\n", true},
        {"ed25519 " + b64.substr(4), false},             // too short
        {"ed25519 " + b64 + "AAAA", false},             // too long
        {"ed25519 " + b64.substr(0, 40) + "*" + b64.substr(41), false},
        {"rsa " + b64, false},
        {"ed25519 " + b64 + "\ned25519 " + b64, false},  // two keys in one file
        {"", false},
        {std::string(5000, 'A'), false},
    };
    for (const auto& [text, ok] : cases) {
        hx1sig::PublicKey k;
        std::string why;
        EXPECT_EQ(hx1sig::parsePublicKey(text.data(), text.size(), k, why), ok) << text;
        // An accepted key must carry pub's id; every refusal must come with a reason.
        if (ok)
            EXPECT_EQ(k.id, hx1sig::keyId(pub.data()));
        else
            EXPECT_FALSE(why.empty());
    }
    // A secret key whose halves do not belong together is refused.
    std::string line = hx1sig::secretKeyLine(secret.data(), "maker");
    std::array<uint8_t, hx1sig::kSecretKeyBytes> mixed = secret, read{};
    // Bytes from 32 on are overwritten with the other public key, so the two halves of mixed no
    // longer match. The untouched secret must round-trip unchanged.
    std::copy(otherPub.begin(), otherPub.end(), mixed.begin() + 32);
    std::string why;
    EXPECT_TRUE(hx1sig::parseSecretKey(line.data(), line.size(), read, why)) << why;
    EXPECT_EQ(read, secret);
    line = hx1sig::secretKeyLine(mixed.data(), "maker");
    EXPECT_FALSE(hx1sig::parseSecretKey(line.data(), line.size(), read, why));
}

}  // namespace

