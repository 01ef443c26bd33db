/*
 * Checks STUN messages against hand-written hex, a python3 struct reader and a relay server run as
 * a child process. Encoded requests are joined in one file, which the python script splits again
 * and prints as one line per message for comparison. The parse tests go the other way: Message
 * puts a header in front of hex attributes, ParseMessage takes the bytes, and GetAttrByType with a
 * dynamic_cast gives the typed values. The last test uses both directions over TCP on loopback,
 * and is skipped when the server reports no port.
 */
#include "qzftlib/stunMessage.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qzsys/tests/Counterpart.h"
#include "testing/ChildProcess.h"

using namespace stun;

namespace {

// Spaces are dropped before decoding, so the literals may break the digits anywhere; the grouping
// carries no meaning.
std::vector<std::uint8_t> Bytes(std::string hex) {
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    const std::string raw = qzsys_test::from_hex(hex);
    return std::vector<std::uint8_t>(raw.begin(), raw.end());
}

// A message of `type` whose attribute bytes are `attrsHex`; the length field is theirs unless
// given.
std::vector<std::uint8_t> Message(std::uint16_t type, const std::string& attrsHex,
                                  int lengthField = -1) {
    auto attrs = Bytes(attrsHex);
    // An explicit lengthField lets a test announce more bytes than it supplies: "header past the
    // bytes" gives 8 with no attributes at all. Any negative value means the real size.
    const std::uint16_t length =
        static_cast<std::uint16_t>(lengthField < 0 ? attrs.size() : lengthField);
    // Type and length go out high byte first, followed by the four cookie bytes that ParseMessage
    // insists on.
    std::vector<std::uint8_t> m = {static_cast<std::uint8_t>(type >> 8),
                                   static_cast<std::uint8_t>(type),
                                   static_cast<std::uint8_t>(length >> 8),
                                   static_cast<std::uint8_t>(length),
                                   0x21,
                                   0x12,
                                   0xA4,
                                   0x42};
    // The transaction id counts 0 to 11, which completes the 20-byte header and lets a test check
    // a single byte of it by its index.
    for (int i = 0; i < 12; ++i) m.push_back(static_cast<std::uint8_t>(i));
    m.insert(m.end(), attrs.begin(), attrs.end());
    return m;
}

// Re-frames messages with python3 struct as the standard lays them out: header, cookie, and
// each attribute as type, length, value and padding to 4. One line per message.
const char* kReframe = R"PY(
import struct, sys
data = open(sys.argv[1], 'rb').read()
pos = 0
while pos < len(data):
    t, l, cookie = struct.unpack_from('!HHI', data, pos)
    assert cookie == 0x2112A442, hex(cookie)
    body = data[pos + 20:pos + 20 + l]
    assert len(body) == l
    out = ['%04x' % t, str(l)]
    a = 0
    while a < l:
        at, al = struct.unpack_from('!HH', body, a)
        value = body[a + 4:a + 4 + al]
        pad = body[a + 4 + al:a + 4 + ((al + 3) & ~3)]
        assert pad == b'\0' * len(pad)
        out.append('%04x:%d:%s' % (at, al, value.hex()))
        a += 4 + ((al + 3) & ~3)
    assert a == l
    print(' '.join(out))
    pos += 20 + l
)PY";

}  // namespace

TEST(StunMessage, EncodedRequestsReframeWithPythonStruct) {
    struct Case {
        std::uint16_t type;
        std::vector<StunAttribute*> attrs;
        const char* expected;
    };
    // There is no terminating zero here, so the length has to be passed along with the pointer.
    const std::uint8_t five[] = {'a', 'b', 'c', 'd', 'e'};
    // 1234567890 as eight bytes, high byte first.
    const std::vector<std::uint8_t> own = {0, 0, 0, 0, 0x49, 0x96, 0x02, 0xD2};
    // The second column of the expected text is the header's length field, which leaves out the 20
    // header bytes. USERNAME of 8 with PASSWORD padded to 4 gives (4 + 8) + (4 + 4) = 20. The two
    // change flags combine to 6, and the channel number 0x4001 fills the upper two bytes of its
    // four-byte value.
    Case cases[] = {
        // A 5-byte USERNAME goes out with length field 8 and three zero bytes: 12 of message.
        {kSharedSecretRequest,
         {new StringAttrUserName(sizeof five, five)},
         "0002 12 0006:8:6162636465000000"},
        {kSharedSecretRequest,
         {new StringAttrUserName(own), new StringAttrPassword(std::vector<std::uint8_t>{'t', 'c'})},
         "0002 20 0006:8:00000000499602d2 0007:4:74630000"},
        {kAllocateRequest,
         {new StunUInt64Attribute(kAttrPeerId, 1234567890123ULL),
          new StunUInt32Attribute(kAttrUInt32, 1)},
         "0003 20 000e:8:0000011f71fb04cb 8022:4:00000001"},
        {kChannelBindRequest,
         {new StringAttrUserName(own),
          new StringAttrPassword(std::vector<std::uint8_t>{1, 2, 3, 4})},
         "0009 20 0006:8:00000000499602d2 0007:4:01020304"},
        {kAllocateRequest,
         {new ChangeRequestAtr(ChangeRequestAtr::kChangeAddress | ChangeRequestAtr::kChangePort),
          new CStunChannelNumberAttribute(0x4001)},
         "0003 16 0003:4:00000006 000c:4:40010000"},
        {kChannelBindResponse, {}, "0109 0"},
    };
    std::string wire;
    for (auto& c : cases) {
        StunMessage m(c.type);
        // Each attribute goes into exactly one message; the test keeps no use for the pointer
        // afterwards and does not delete it.
        for (auto* a : c.attrs) ASSERT_TRUE(m.addAttribute(a));
        std::uint8_t buffer[1500];
        const int n = m.EncodeMessage(buffer, sizeof buffer);
        // A header without attributes is 20 bytes, as in the last case. The assertion also stops a
        // failed encode, which returns -1, from being turned into a huge size in the append below.
        ASSERT_GE(n, 20);
        wire.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
    }
    qzsys_test::TempDir dir;
    qzsys_test::write_file(dir.file("m"), wire);
    qzsys_test::write_file(dir.file("r.py"), kReframe);
    const auto r = qzsys_test::run({"python3", dir.file("r.py"), dir.file("m")});
    // The script's own assertions end in a non-zero exit code, so this also covers the cookie, the
    // body length and the zero padding.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto lines = qzsys_test::lines(r.out);
    // The loop below indexes cases by line number, so the counts have to agree first.
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], cases[i].expected) << i;
}

TEST(StunMessage, EncodingFailsWhenTheRoomIsShortAndRefusesLongStrings) {
    StunMessage m(kSharedSecretRequest);
    // A refused null leaves nothing behind: the message encoded below holds the header and one
    // USERNAME only.
    EXPECT_FALSE(m.addAttribute(static_cast<StunAttribute*>(nullptr)));
    m.addAttribute(new StringAttrUserName(std::vector<std::uint8_t>(8, 1)));
    std::uint8_t buffer[40];
    // 20 bytes of header, 4 of attribute header and 8 of value fill 32 exactly. The limit is the
    // size passed in, not the 40 bytes the array really has.
    EXPECT_EQ(m.EncodeMessage(buffer, 32), 32);
    EXPECT_EQ(m.EncodeMessage(buffer, 31), -1);

    // One byte over the limit makes the attribute invalid with length 0, so the value is dropped
    // rather than cut to fit.
    const StringAttrPassword tooLong(std::vector<std::uint8_t>(kMaxStringValue + 1, 'x'));
    EXPECT_FALSE(tooLong.IsValid());
    EXPECT_EQ(tooLong.GetLength(), 0);
    const StringAttrPassword longest(std::vector<std::uint8_t>(kMaxStringValue, 'x'));
    EXPECT_TRUE(longest.IsValid());
    EXPECT_EQ(longest.GetLength(), kMaxStringValue);
}

// Parsing is all or nothing: one malformed attribute makes ParseMessage refuse the whole message,
// even when the header is correct.
TEST(StunMessage, ParseAcceptsOrRefusesWholeMessages) {
    const std::string mapped = "0020000800 01a147e112a643";  // 192.0.2.1:32853 masked
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool valid;
    };
    // The vector is taken by value, so only a copy is shortened, and its length field still
    // announces the full size. The mapped message is 20 + 12 = 32 bytes, so cutting it to 30 loses
    // the last two bytes of the address.
    auto cut = [](std::vector<std::uint8_t> v, std::size_t n) {
        v.resize(n);
        return v;
    };
    auto badCookie = Message(kAllocateResponse, "");
    // Changes the last byte of the cookie and leaves the length correct, so the cookie is the only
    // reason for refusal.
    badCookie[7] = 0x43;
    // Lengths are checked by attribute type. A USERNAME of 6 is refused although its padding is
    // present, and so is a LIFETIME of 2, whose value needs four bytes. For PASSWORD, 0x0578 is
    // 1400 and passes; 0x057c is 1404, the next multiple of 4, so that size alone makes it fail.
    const Case cases[] = {
        {"19 bytes", cut(Message(kAllocateResponse, ""), 19), false},
        {"wrong cookie", badCookie, false},
        {"header only", Message(kAllocateResponse, ""), true},
        {"mapped", Message(kAllocateResponse, mapped), true},
        {"IPv6 family", Message(kAllocateResponse, "00200008000201a1e112a643"), false},
        {"address of 12 bytes", Message(kAllocateResponse, "0001000c00010001c0000201c0000201"),
         false},
        {"USERNAME of 6",
         Message(kAllocateResponse,
                 "00060006616263646566"
                 "0000"),
         false},
        {"PASSWORD over 1400", Message(kAllocateResponse, "0007057c" + std::string(1404 * 2, '0')),
         false},
        {"PASSWORD of 1400", Message(kAllocateResponse, "00070578" + std::string(1400 * 2, '0')),
         true},
        {"ERROR-CODE of 3",
         Message(kAllocateResponse,
                 "00090003000004"
                 "00"),
         false},
        {"attribute past the bytes", cut(Message(kAllocateResponse, mapped), 30), false},
        {"header past the bytes", Message(kAllocateResponse, "", 8), false},
        {"padding past the bytes", Message(kAllocateResponse, "00990001aa", 12), false},
        {"LIFETIME of 2",
         Message(kAllocateResponse,
                 "000d00020258"
                 "0000"),
         false},
    };
    for (const auto& c : cases) {
        // A new message for each case keeps attributes of an earlier parse out of the result.
        StunMessage m;
        EXPECT_EQ(m.ParseMessage(c.bytes.data(), c.bytes.size()), c.valid) << c.what;
    }
    StunMessage none;
    // The length given would be enough for a header, so it is the null pointer that is refused.
    EXPECT_FALSE(none.ParseMessage(nullptr, 20));
}

TEST(StunMessage, ParseReadsTheRelayAnswers) {
    // Unknown type 0x0099 of length 4 is stepped over; then XOR-MAPPED, ERROR-CODE 4/31, LIFETIME,
    // XOR-RELAYED, MAPPED and a USERNAME.
    const auto bytes = Message(kAllocateResponse,
                               "00990004deadbeef"
                               "0020000800 01a147e112a643"
                               "0009000400000 41f"
                               "000d000400000258"
                               "00160008000 1a147e112a643"
                               "000100080001 1f90 7f000001"
                               "0006000861626364 00000000");
    StunMessage m;
    ASSERT_TRUE(m.ParseMessage(bytes.data(), bytes.size()));
    EXPECT_EQ(m.GetType(), kAllocateResponse);
    // Last byte of the id that Message numbered from 0 to 11.
    EXPECT_EQ(m.GetHeader().tid[11], 11);

    const auto* x = dynamic_cast<const MappedAddressAttr*>(m.GetAttrByType(kAttrXorMappedAddress));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->GetFamily(), 1);
    // The port is unmasked with the upper half of the cookie: 0xa147 ^ 0x2112 = 0x8055, which is
    // 32853.
    EXPECT_EQ(x->GetPort(), 32853);
    // The address is unmasked with the whole cookie: 0xe112a643 ^ 0x2112a442 = 0xc0000201.
    EXPECT_EQ(x->GetAddress(), 0xC0000201u);  // 192.0.2.1
    const auto* e = dynamic_cast<const ErrorCodeAttr*>(m.GetAttrByType(kAttrErrorCode));
    ASSERT_NE(e, nullptr);
    // The value ends in the bytes 04 and 1f: class 4 times 100 plus number 31.
    EXPECT_EQ(e->GetCode(), 431);
    const auto* life = dynamic_cast<const LifeTimeAttribute*>(m.GetAttrByType(kAttrLifeTime));
    ASSERT_NE(life, nullptr);
    // 0x258 seconds.
    EXPECT_EQ(life->GetValue(), 600u);
    const auto* relayed =
        dynamic_cast<const MappedAddressAttr*>(m.GetAttrByType(kAttrXorRelayedAddress));
    ASSERT_NE(relayed, nullptr);
    // The relayed address carries the same masked bytes as the mapped one and must be unmasked in
    // the same way.
    EXPECT_EQ(relayed->GetAddress(), 0xC0000201u);
    const auto* plain = dynamic_cast<const MappedAddressAttr*>(m.GetAttrByType(kAttrMappedAddress));
    ASSERT_NE(plain, nullptr);
    // MAPPED-ADDRESS is sent unmasked, so 0x1f90 is read directly as 8080. Applying the cookie
    // here as well would spoil both port and address.
    EXPECT_EQ(plain->GetPort(), 8080);
    EXPECT_EQ(plain->GetAddress(), 0x7F000001u);
    const auto* user = dynamic_cast<const StringAttr*>(m.GetAttrByType(kAttrUserName));
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->GetValue().size(), 8u);  // the padded form, as the relay writes it
    // An Allocate answer without PASSWORD is valid and has none.
    EXPECT_EQ(m.GetAttrByType(kAttrPassword), nullptr);

    std::vector<const StunAttribute*> all;
    const auto twice = Message(kAllocateResponse,
                               "0020000800 01a147e112a643"
                               "0020000800 01a147e112a643");
    StunMessage m2;
    ASSERT_TRUE(m2.ParseMessage(twice.data(), twice.size()));
    // This overload collects every attribute of the type, where the one returning a pointer gives
    // a single one; repeated types are therefore kept by the parser.
    m2.GetAttrByType(kAttrXorMappedAddress, all);
    EXPECT_EQ(all.size(), 2u);
}

TEST(StunMessage, UnpaddedAttributesOfAStandardServerKeepTheWalkInStep) {
    // A REALM of 11 bytes with one padding byte, then a NONCE and a FINGERPRINT: only a walk that
    // rounds the length up to 4 finds the FINGERPRINT.
    const auto bytes = Message(0x0113,
                               "0009001000000401"
                               "556e617574686f72697a6564"
                               "0014000b"
                               "6578616d706c652e6f7267"
                               "00"
                               "00150004"
                               "61626364"
                               "80280004"
                               "01020304");
    // The attributes start at 0 (ERROR-CODE, 4 + 16), 20 (REALM, 4 + 11 + 1), 36 (NONCE, 4 + 4)
    // and 44 (FINGERPRINT). Stepping by the bare 11 would look for the NONCE at 35, on the padding
    // byte, and misread everything after it.
    StunMessage m;
    ASSERT_TRUE(m.ParseMessage(bytes.data(), bytes.size()));
    EXPECT_EQ(dynamic_cast<const ErrorCodeAttr*>(m.GetAttrByType(kAttrErrorCode))->GetCode(), 401);
    const auto* f = dynamic_cast<const CFingerPrintAttribute*>(m.GetAttrByType(kAttrFingerprint));
    ASSERT_NE(f, nullptr);
    // The fingerprint is kept as raw bytes in wire order, and parsing accepts this made-up value,
    // so it is not compared with a checksum of the message.
    EXPECT_EQ(f->GetValue(), (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

namespace {

// One request to a relay server on 127.0.0.1 over TCP; the answer's bytes (empty on failure).
std::vector<std::uint8_t> Exchange(int port, const StunMessage& request) {
    std::uint8_t out[1500];
    const int n = request.EncodeMessage(out, sizeof out);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<std::uint8_t> answer;
    // A short send counts as failure and leaves the answer empty. MSG_NOSIGNAL turns a connection
    // closed by the server into an error return instead of a SIGPIPE that would end the test
    // program.
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        send(fd, out, static_cast<std::size_t>(n), MSG_NOSIGNAL) == n) {
        std::uint8_t in[1500];
        // The test for 20 bytes comes first in the loop condition, so the length bytes in[2] and
        // in[3] are not read before they have arrived.
        std::size_t have = 0;
        // A stream may split the answer: read its header, then the length it gives.
        while (have < 20 || have < 20u + ((in[2] << 8) | in[3])) {
            const ssize_t r = recv(fd, in + have, sizeof in - have, 0);
            // Covers an error, a closed connection and a full buffer, since recv with no room left
            // returns 0. What has arrived so far is still returned, and an incomplete message then
            // fails in ParseMessage.
            if (r <= 0) break;
            have += static_cast<std::size_t>(r);
        }
        answer.assign(in, in + have);
    }
    close(fd);
    return answer;
}

// Starts the server script and blocks in the constructor until it prints "ready" or its output
// ends. Port 0 afterwards means no usable server, with the reason in error; "no output" stays
// there if the script gave none. The loop runs in the constructor body, after the member defaults
// are set, so those do not overwrite what it reads.
struct TurnServer {
    explicit TurnServer(const std::vector<std::string>& args)
        : child("qzftlib/tests/turnserver.py", args) {
        for (std::string line; child.ReadLine(line);) {
            if (line == "ready") break;
            if (line.rfind("port=", 0) == 0) port = std::stoi(line.substr(5));
            if (line.rfind("error=", 0) == 0) error = line.substr(6);
        }
        child.CloseOutput();
    }
    talvex::testing::CChildProcess child;
    int port = 0;
    std::string error = "no output";
};

// The caller owns the returned message; both uses put it straight into a unique_ptr.
StunMessage* AllocateRequest() {
    auto* m = new StunMessage(kAllocateRequest);
    // The protocol number, 17 for UDP, belongs in the first byte of the value and the other three
    // are zero, hence 0x11 in the top byte.
    m->addAttribute(new StunUInt32Attribute(0x0019, 0x11000000));  // REQUESTED-TRANSPORT UDP
    return m;
}

}  // namespace

TEST(StunMessage, StandardRelayServerAnswersParse) {
    {
        TurnServer open({"--no-auth"});
        // Skipping returns from the whole test, so without a server here the guarded half does not
        // run either.
        if (open.port == 0) GTEST_SKIP() << open.error;
        std::unique_ptr<StunMessage> request(AllocateRequest());
        const auto answer = Exchange(open.port, *request);
        StunMessage m;
        // The size in the failure text tells a failed exchange, 0 bytes, from an answer that the
        // parser refused.
        ASSERT_TRUE(m.ParseMessage(answer.data(), answer.size())) << answer.size();
        EXPECT_EQ(m.GetType(), kAllocateResponse);
        const auto* relayed =
            dynamic_cast<const MappedAddressAttr*>(m.GetAttrByType(kAttrXorRelayedAddress));
        const auto* mapped =
            dynamic_cast<const MappedAddressAttr*>(m.GetAttrByType(kAttrXorMappedAddress));
        const auto* life = dynamic_cast<const LifeTimeAttribute*>(m.GetAttrByType(kAttrLifeTime));
        ASSERT_TRUE(relayed && mapped && life);
        EXPECT_EQ(relayed->GetAddress(), 0x7F000001u);
        // 49152 is the first port of the dynamic range, from which the relay is expected to
        // allocate.
        EXPECT_GE(relayed->GetPort(), 49152);
        EXPECT_EQ(mapped->GetAddress(), 0x7F000001u);
        EXPECT_GT(life->GetValue(), 0u);
        // The SOFTWARE text before it is not padded in its length: the walk still reaches it.
        EXPECT_NE(m.GetAttrByType(kAttrFingerprint), nullptr);
    }
    {
        // The first server has gone out of scope by now. This one demands credentials, and the
        // request carries none, so an error answer is the expected outcome.
        TurnServer guarded({"-a", "--user", "u:p", "--realm", "example.org"});
        if (guarded.port == 0) GTEST_SKIP() << guarded.error;
        std::unique_ptr<StunMessage> request(AllocateRequest());
        const auto answer = Exchange(guarded.port, *request);
        StunMessage m;
        ASSERT_TRUE(m.ParseMessage(answer.data(), answer.size()));
        // The Allocate error response, as opposed to the success type checked above.
        EXPECT_EQ(m.GetType(), 0x0113);
        const auto* e = dynamic_cast<const ErrorCodeAttr*>(m.GetAttrByType(kAttrErrorCode));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->GetCode(), 401);
        EXPECT_NE(m.GetAttrByType(kAttrFingerprint), nullptr);
        // NONCE and an 11-byte REALM are in the answer, as python3 struct reads it.
        qzsys_test::TempDir dir;
        // The answer goes through the same script as our own requests, so the server's framing is
        // confirmed without using ParseMessage.
        qzsys_test::write_file(dir.file("m"), std::string(answer.begin(), answer.end()));
        qzsys_test::write_file(dir.file("r.py"), kReframe);
        const auto r = qzsys_test::run({"python3", dir.file("r.py"), dir.file("m")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // The leading space ties the match to the start of a printed attribute, so the same digits
        // inside a value do not count.
        EXPECT_NE(r.out.find(" 0015:"), std::string::npos) << r.out;
        // The length shown is 11, without the padding byte, and the hex is the realm given on the
        // command line, example.org.
        EXPECT_NE(r.out.find(" 0014:11:6578616d706c652e6f7267"), std::string::npos) << r.out;
    }
}
