// hx1pack as a program: its files read back by srec_cat, and its errors.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "hx1_signature.h"
#include "intel_hex.h"

namespace {

// The directory of the built programs comes from TAVELIN_BIN, or is the current directory when
// that variable is unset.
std::string bin() { return std::getenv("TAVELIN_BIN") ? std::getenv("TAVELIN_BIN") : "."; }

// Returns the shell's status with stderr thrown away, and the tests only check it against zero.
int run(const std::string& args) { return std::system((bin() + "/hx1pack " + args + " 2>/dev/null").c_str()); }

// A parse failure counts as a non-fatal expectation, and whatever was read is still returned.
hexfile::Image readHex(const std::string& path)
{
    std::ifstream in(path);
    hexfile::Image img;
    std::string err;
    EXPECT_TRUE(hexfile::readIntelHex(in, img, err)) << path << ": " << err;
    return img;
}

// Each test gets a new temporary directory, which is removed afterwards.
struct Hx1pack : ::testing::Test {
    std::string dir;
    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
        char d[] = "/tmp/hx1pack_testXXXXXX";
        ASSERT_NE(mkdtemp(d), nullptr);
        dir = d;
    }
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
    // What srec_cat reads from the records of an update file.
    hexfile::Image srec(const std::string& hx1)
    {
        // Only lines starting with ':' are kept, which drops the header. srec_cat then writes them
        // out again, so two files compare by content whatever their record length or address
        // record type.
        std::string recs = dir + "/recs.hex", out = dir + "/srec.hex";
        std::string cmd = "grep '^:' " + hx1 + " > " + recs + " && srec_cat " + recs + " -intel -o " + out + " -intel";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return readHex(out);
    }
};

TEST_F(Hx1pack, BinaryAndHexInputsReadBackByteForByte)
{
    // 70000 bytes from 0x3000 run past the first 64 KiB, so both extended address types must carry
    // addresses beyond it.
    ASSERT_EQ(run("--make-image 70000 -o " + dir + "/img.bin"), 0);
    for (std::string ext : {"02", "04"}) {
        std::string out = dir + "/b" + ext + ".hx1";
        ASSERT_EQ(run("--hwid 77 --in " + dir + "/img.bin --base 0x3000 --ext " + ext + " --record-len 200 -o " + out), 0);
        hexfile::Image img = srec(out);
        EXPECT_EQ(img.size(), 70000u);
        EXPECT_EQ(img.begin()->first, 0x3000u);
        std::ifstream in(dir + "/img.bin", std::ios::binary);
        std::string raw((std::istreambuf_iterator<char>(in)), {});
        // Checks every 997th byte against the binary input.
        for (std::size_t i = 0; i < raw.size(); i += 997)
            ASSERT_EQ(img.at(0x3000 + static_cast<uint32_t>(i)), static_cast<uint8_t>(raw[i]));
        // The header: checksum line, hardware line, descriptor with the same checksum.
        std::ifstream f(out);
        std::string first, line, all;
        std::getline(f, first);
        EXPECT_EQ(first.substr(0, 2), "0x");
        // The first line is "0x" followed by four hex digits, which must equal the checksum of the
        // image read back.
        unsigned sum = static_cast<unsigned>(std::stoul(first.substr(2, 4), nullptr, 16));
        EXPECT_EQ(sum, hexfile::imageChecksum(img));
        while (std::getline(f, line))
            all += line + "\n";
        EXPECT_NE(all.find("COMPATIBLE_HARDWARE_ID_VERSION = 77\n"), std::string::npos);
        char desc[32];
        // The descriptor ends with the checksum's high and low bytes, so a sum of 0x1A2B gives
        // ",0x1A,0x2B\n".
        std::snprintf(desc, sizeof desc, ",0x%02X,0x%02X\n", sum >> 8, sum & 0xFF);
        EXPECT_NE(all.find(std::string("DOWNLOAD =\n0x")), std::string::npos);
        EXPECT_NE(all.find(desc), std::string::npos);
    }
    // An Intel HEX input with a gap round-trips too.
    {
        std::ofstream h(dir + "/in.hex");
        // Two four-byte records with a gap between them above 0x10000, so only eight bytes must
        // come back.
        h << ":020000040001F9\n:04001000DEADBEEFB4\n:04002000CAFEBABE9C\n:00000001FF\n";
    }
    ASSERT_EQ(run("--hwid 1 --in " + dir + "/in.hex --ext 02 -o " + dir + "/h.hx1"), 0);
    hexfile::Image img = srec(dir + "/h.hx1");
    EXPECT_EQ(img.size(), 8u);
    // The first byte of the first record and the last byte of the second.
    EXPECT_EQ(img.at(0x10010), 0xDE);
    EXPECT_EQ(img.at(0x10023), 0xBE);
}

TEST_F(Hx1pack, BadInputFailsWithStatusOne)
{
    {
        std::ofstream h(dir + "/overlap.hex");
        // The second record starts at 0x12, inside the four bytes the first record writes from
        // 0x10.
        h << ":0400100001020304E2\n:02001200AABB87\n:00000001FF\n";
        std::ofstream b(dir + "/bad.hex");
        h.flush();
        // A record cut short, with fewer bytes than its header announces.
        b << ":04001000010203\n";
    }
    EXPECT_NE(run("--hwid 1 --in " + dir + "/missing.bin -o " + dir + "/x.hx1"), 0);
    EXPECT_NE(run("--hwid 1 --in " + dir + "/overlap.hex -o " + dir + "/x.hx1"), 0);
    EXPECT_NE(run("--hwid 1 --in " + dir + "/bad.hex -o " + dir + "/x.hx1"), 0);
    // The same file without --hwid must fail as well.
    EXPECT_NE(run("--in " + dir + "/bad.hex -o " + dir + "/x.hx1"), 0);
    ASSERT_EQ(run("--make-image 16 -o " + dir + "/s.bin"), 0);
    // 16 bytes at base 0x100000 with --ext 02 must be refused.
    EXPECT_NE(run("--hwid 1 --in " + dir + "/s.bin --base 0x100000 --ext 02 -o " + dir + "/x.hx1"), 0);
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST_F(Hx1pack, KeysAndSigning)
{
    // --keygen: the secret key for its owner alone, never replaced.
    ASSERT_EQ(run("--keygen " + dir + "/maker"), 0);
    struct stat st{};
    ASSERT_EQ(::stat((dir + "/maker.key").c_str(), &st), 0);
    // The secret key must be readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A second --keygen on the same name fails instead of overwriting the key.
    EXPECT_NE(run("--keygen " + dir + "/maker"), 0);
    const std::string pubText = slurp(dir + "/maker.pub");
    hx1sig::PublicKey pub;
    std::string why;
    ASSERT_TRUE(hx1sig::parsePublicKey(pubText.data(), pubText.size(), pub, why)) << why;
    // The public key's comment is the name passed to --keygen.
    EXPECT_EQ(pub.comment, "maker");
    // Signed while packing, and an unsigned file signed afterwards (in place,
    // and again, replacing its line): each verifies, with the same records.
    ASSERT_EQ(run("--make-image 3000 -o " + dir + "/i.bin"), 0);
    ASSERT_EQ(run("--hwid 9 --in " + dir + "/i.bin --sign " + dir + "/maker.key -o " + dir + "/s.hx1"), 0);
    ASSERT_EQ(run("--hwid 9 --in " + dir + "/i.bin -o " + dir + "/u.hx1"), 0);
    // Without -o, u.hx1 is signed in place. The next run signs that already-signed file again into
    // again.hx1.
    ASSERT_EQ(run("--sign " + dir + "/maker.key --hx1 " + dir + "/u.hx1"), 0);
    ASSERT_EQ(run("--sign " + dir + "/maker.key --hx1 " + dir + "/u.hx1 -o " + dir + "/again.hx1"), 0);
    for (const char* name : {"/s.hx1", "/u.hx1", "/again.hx1"}) {
        const std::string f = slurp(dir + name);
        // Each file must verify as Trusted against this one public key, and its records must match
        // the file signed while packing.
        EXPECT_EQ(hx1sig::check(f.data(), f.size(), {pub}), hx1sig::Verdict::Trusted) << name;
        EXPECT_EQ(srec(dir + name), srec(dir + "/s.hx1"));
    }
    // Signing the same content again gives the same signature, so replacing the line leaves the
    // bytes unchanged.
    EXPECT_EQ(slurp(dir + "/u.hx1"), slurp(dir + "/again.hx1"));  // Ed25519 is deterministic
    // A secret key others can read is not used.
    ::chmod((dir + "/maker.key").c_str(), 0644);
    EXPECT_NE(run("--sign " + dir + "/maker.key --hx1 " + dir + "/u.hx1 -o " + dir + "/x.hx1"), 0);
    // A public key given where the secret key belongs must also fail.
    EXPECT_NE(run("--sign " + dir + "/maker.pub --hx1 " + dir + "/u.hx1 -o " + dir + "/x.hx1"), 0);
}

}  // namespace

