// The share-channel packets against python's struct and uuid.bytes_le, and the checks that
// refuse what is not ours.
#include "qzbiz/share/P2PChannelProtocolHeader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace qzbiz {
namespace {

using namespace p2p;

// Holds the share-channel packets to an exact byte layout. The builders' output is compared as hex
// with packets made by a Python script; then the header class is written and read back field by
// field, and good packets are spoiled one byte at a time to see the checks refuse them. A packet
// is a fixed 24-byte header followed by additional fields, which are read in the order they were
// written. The last test covers data packages, where the parser must tell a bad header from one
// whose bytes have not all arrived.
const std::string kExample = "{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}";

// Going through unsigned char matters: where char is signed, a byte such as 0x91 would be negative
// and index before the digits. Here it gives 9 and 1, so "91".
std::string Hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// One reference packet per description line, built by python.
std::vector<std::string> Reference(const std::vector<std::string>& specs) {
    std::string cmd =
        std::string(TALVEX_PYTHON) + " " + TALVEX_SOURCE_DIR + "/qzbiz/share/tests/p2p_packets.py";
    // Single quotes keep the shell from interpreting the braces and commas, so a spec must not
    // contain a single quote itself.
    for (const auto& s : specs) cmd += " '" + s + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) throw std::runtime_error("python did not start");
    std::vector<std::string> lines;
    char buf[512];
    // A 40-byte packet is 80 hex digits, so each fgets returns one whole line; a line beyond 511
    // characters would be split into several entries.
    while (std::fgets(buf, sizeof buf, p)) {
        std::string line(buf);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        lines.push_back(line);
    }
    pclose(p);
    return lines;
}

TEST(P2PPacket, EveryPacketEqualsThePythonReference) {
    const std::string upper = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
    const std::string other = "{ffffffff-0000-8000-0000-000000000001}";
    std::string relay;
    // The numbers sit at the top of the 32-bit range to expose signed handling: 0x89ABCDEF is
    // 2309737967 in the matching spec below, and 4294967295 is the largest value that fits.
    ASSERT_TRUE(BuildRelayHello(kExample, 0x89ABCDEFu, "4000123456", "123.4294967295", relay));
    const std::vector<std::string> ours = {
        BuildNegotiate(kExample),
        BuildNegotiate(other),
        BuildNegotiateReply(kExample),
        BuildNegotiateReply(upper),
        relay,
        BuildDataHeader(kExample, 1),
        BuildDataHeader(other, 32768),
    };
    const auto ref = Reference({
        "hello:" + kExample,
        "hello:" + other,
        "reply:" + kExample,
        "reply:" + upper,
        "relay:" + kExample + ",2309737967,4000123456,123,4294967295",
        "data:" + kExample + ",1",
        "data:" + other + ",32768",
    });
    // A script that fails to run shows up as missing lines, and this stops the test before ref is
    // indexed past its end.
    ASSERT_EQ(ref.size(), ours.size());
    for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(Hex(ours[i]), ref[i]) << "case " << i;
}

TEST(P2PPacket, GuidLayoutAndLowerCaseReadBack) {
    CP2PChannelProtocolHeader h(24);
    h.setSessionID(kExample);
    // The first three GUID groups are stored little-endian, so 0a1b2c3d becomes 3d2c1b0a and 4e5f
    // becomes 5f4e; the last eight bytes keep their written order.
    EXPECT_EQ(Hex(h.getSessionBytes()), "3d2c1b0a5f4e71608293a4b5c6d7e8f9");
    EXPECT_EQ(h.getSessionID(), kExample);

    h.setSessionID("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
    EXPECT_EQ(h.getSessionID(), kExample);  // read back in lower case
    // Matching goes by the GUID, so the peer's letter case does not matter.
    EXPECT_TRUE(SessionMatches(h, "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"));
    EXPECT_TRUE(SessionMatches(h, kExample));

    for (const char* bad : {"", "{}", "{not-a-guid}", "{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f}",
                            "{{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}}"}) {
        // On the first pass the header still holds a valid id, so an unreadable one has to clear
        // the field, not leave the old session in place.
        h.setSessionID(bad);
        EXPECT_EQ(h.getSessionBytes(), std::string(16, '\0')) << bad;
        // Zero identifies nobody, not even a session whose text is also no GUID.
        EXPECT_FALSE(SessionMatches(h, bad)) << bad;
    }
}

TEST(P2PPacket, HeaderFieldsAndBufferLimits) {
    // A capacity below the fixed header is raised to 24.
    CP2PChannelProtocolHeader h(10);
    EXPECT_EQ(h.getCapacity(), 24u);
    // The high nibble, 9, is the protocol id that IsValid tests; the low one is the version.
    EXPECT_EQ(h.getRawData()[0], 0x91);
    EXPECT_EQ(h.getPackageMode(), 1);
    EXPECT_EQ(h.getEncodingMode(), 0);
    EXPECT_TRUE(h.IsValid());
    h.setProtocolVer(7);
    EXPECT_TRUE(h.IsValid());  // the version nibble is not looked at
    h.setProtocolID(8);
    EXPECT_FALSE(h.IsValid());
    EXPECT_THROW(h.setPackageMode(2), std::invalid_argument);
    h.setPackageMode(0);
    h.setEncodingMode(0x7F);
    EXPECT_EQ(h.getRawData()[2], 0x7F);

    // Writing past the capacity grows the buffer and keeps what was there.
    h.setDataLength(0xA1B2C3D4);
    // Eight bytes after the fixed 24 make the capacity 32, while the data offset counts only the
    // additional bytes.
    h.WriteAdditionalHeaderUInt64(0x0102030405060708ull);
    EXPECT_EQ(h.getCapacity(), 32u);
    EXPECT_EQ(h.getDataOffset(), 8);
    EXPECT_EQ(h.getDataLength(), 0xA1B2C3D4u);

    CP2PChannelProtocolHeader r(24);
    r.CopyFrom(h.getRawData(), 0, h.getCapacity());
    // The 64-bit value lies little-endian as 08 07 06 05 04 03 02 01, so the first four bytes read
    // as 0x05060708 and the next two are 04 03.
    EXPECT_EQ(r.ReadAdditionalHeaderUInt32(), 0x05060708u);
    EXPECT_EQ(r.ReadAdditionalHeaderBytes(2), "\x04\x03");
    EXPECT_EQ(r.ReadAdditionalHeaderByte(), 0x02);
    // One byte is left, too few for this read; the failed call must not consume it, as the next
    // line still gets 0x01.
    EXPECT_THROW(r.ReadAdditionalHeaderUInt32(), std::out_of_range);
    EXPECT_EQ(r.ReadAdditionalHeaderByte(), 0x01);
    EXPECT_THROW(r.ReadAdditionalHeaderByte(), std::out_of_range);
    EXPECT_THROW(r.ReadAdditionalHeaderBytes(0), std::out_of_range);
    EXPECT_THROW(r.CopyFrom(h.getRawData(), 0, 23), std::invalid_argument);
}

TEST(P2PPacket, HelloChecks) {
    const std::string good = BuildNegotiate(kExample);
    EXPECT_TRUE(CheckNegotiate(good, kExample));
    EXPECT_FALSE(CheckNegotiate(good, "{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f0}"));
    // A hello is 36 bytes: the header, a 32-bit field and a 64-bit field. One byte less is
    // refused.
    EXPECT_FALSE(CheckNegotiate(good.substr(0, 35), kExample));

    struct Case {
        const char* what;
        std::size_t offset;
        char value;
    };
    for (const Case& c :
         {Case{"protocol nibble", 0, char(0x81)}, Case{"type", 1, 0x02}, Case{"byte 3 of 8", 3, 8},
          Case{"data length", 4, 1}, Case{"32-bit field", 24, 1}, Case{"64-bit field", 35, 1}}) {
        // Each case starts from a fresh good copy, so a refusal can only come from the one changed
        // byte.
        std::string bad = good;
        bad[c.offset] = c.value;
        EXPECT_FALSE(CheckNegotiate(bad, kExample)) << c.what;
    }
    std::string version = good;
    version[0] = char(0x9F);
    EXPECT_TRUE(CheckNegotiate(version, kExample));
}

TEST(P2PPacket, ReplyAndRelayReplyChecks) {
    const std::string reply = BuildNegotiateReply(kExample);
    EXPECT_TRUE(CheckNegotiateReply(reply, kExample));
    EXPECT_FALSE(CheckNegotiateReply(reply.substr(0, 27), kExample));
    std::string refused = reply;
    refused[24] = 1;
    EXPECT_FALSE(CheckNegotiateReply(refused, kExample));
    std::string typed = reply;
    typed[1] = 0x01;
    EXPECT_FALSE(CheckNegotiateReply(typed, kExample));
    std::string offset = reply;
    offset[3] = 12;
    EXPECT_FALSE(CheckNegotiateReply(offset, kExample));

    // The relay's answer is judged by its result byte alone.
    std::string relay(28, '\x55');
    relay[24] = 0;
    EXPECT_TRUE(CheckRelayReply(relay));
    relay[24] = 2;
    EXPECT_FALSE(CheckRelayReply(relay));
    // Byte 24 is zero here too, so it is the length, one short of 28, that refuses it.
    EXPECT_FALSE(CheckRelayReply(std::string(27, '\0')));
}

TEST(P2PPacket, RelayHelloNeedsTwoNumericCredentialParts) {
    std::string out = "untouched";
    for (const char* bad :
         {"", "123", "1.2.3", ".5", "5.", "a.5", "-1.5", "4294967296.1", "1. 2"}) {
        // 4294967296 is one more than 32 bits can hold. A refused credential must also leave the
        // output as it was.
        EXPECT_FALSE(BuildRelayHello(kExample, 0, "1", bad, out)) << bad;
        EXPECT_EQ(out, "untouched");
    }
    ASSERT_TRUE(BuildRelayHello(kExample, 7, "not a number", "1.2", out));
    CP2PChannelProtocolHeader h(36);
    h.CopyFrom(out.data(), 0, 36);
    EXPECT_EQ(h.ReadAdditionalHeaderUInt32(), 0u);
    // An id too wide for the field is no number for it rather than a wrong one.
    ASSERT_TRUE(BuildRelayHello(kExample, 7, "4294967296", "1.2", out));
    h.CopyFrom(out.data(), 0, 36);
    // Copying again restarts the reading position; otherwise this would read the field after the
    // id.
    EXPECT_EQ(h.ReadAdditionalHeaderUInt32(), 0u);
    EXPECT_EQ(h.getDataLength(), 7u);
}

TEST(P2PPacket, DataPackageParsing) {
    std::string package(DataPackageHeaderLength, '\0');
    package += std::string(32000, 'x');
    // The payload already stands behind 40 reserved bytes, so the header is filled in place and
    // its length follows from the size: 32040 - 40 = 32000.
    FillDataHeader(package, kExample);
    std::uint32_t length = 0;
    std::string session;
    EXPECT_EQ(ParseDataPackage(package, length, session), EDataParse::Complete);
    EXPECT_EQ(length, 32000u);
    EXPECT_EQ(session, kExample);
    EXPECT_EQ(ParseDataPackage(std::string_view(package).substr(0, 39), length, session),
              EDataParse::NeedMore);

    // A header that promises 32768 bytes while 32000 stand waits for the rest.
    std::string partial = BuildDataHeader(kExample, 32768) + std::string(32000, 'y');
    // The whole package would be 40 + 32768 = 32808 bytes, and 32040 are there.
    EXPECT_EQ(ParseDataPackage(partial, length, session), EDataParse::NeedMore);

    struct Case {
        const char* what;
        std::string header;
    };
    // Length 10 is acceptable, so in these three only the altered byte can make the header
    // invalid.
    std::string nibble = BuildDataHeader(kExample, 10);
    nibble[0] = 0x71;
    std::string type = BuildDataHeader(kExample, 10);
    type[1] = MsgNegotiate;
    std::string offset = BuildDataHeader(kExample, 10);
    offset[3] = 12;
    for (const Case& c : {Case{"length 0", BuildDataHeader(kExample, 0)},
                          Case{"length 32769", BuildDataHeader(kExample, 32769)},
                          Case{"length 4 GiB", BuildDataHeader(kExample, 0xFFFFFFFFu)},
                          Case{"nibble", nibble}, Case{"type", type}, Case{"offset", offset}}) {
        // No payload follows these headers, yet the answer is Invalid and not NeedMore: a bad
        // header is refused before waiting for its data. Lengths from 1 to 32768 are accepted.
        EXPECT_EQ(ParseDataPackage(c.header, length, session), EDataParse::Invalid) << c.what;
    }
}

}  // namespace
}  // namespace qzbiz
