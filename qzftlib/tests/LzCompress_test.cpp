// The LZ77 coder against the documented vectors, against a second coder written in python3
// from the format's description (testing/lz/lz.py), and the decoder against hostile streams.
#include "qzftlib/LzCompress.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "testing/ChildProcess.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string ToHex(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Fast(const Bytes& in) {
    Bytes out(LZ_MaxOutputSize(in.size()));
    std::vector<std::uint32_t> work(LZ_WorkSize(in.size()));
    const int n = LZ_CompressFast(in.data(), out.data(), unsigned(in.size()), work.data());
    out.resize(n);
    return out;
}

Bytes Slow(const Bytes& in) {
    Bytes out(LZ_MaxOutputSize(in.size()));
    const int n = LZ_Compress(in.data(), out.data(), unsigned(in.size()));
    out.resize(n);
    return out;
}

// Decodes into a buffer with a guard zone behind `capacity`, so a write past it shows.
// Returns false for a refused stream.
bool Decode(const Bytes& in, Bytes& out, unsigned capacity = qzftlib::kLzMaxPayload) {
    Bytes buf(capacity + 64, 0xA5);
    const int n = LZ_Uncompress(in.data(), buf.data(), unsigned(in.size()), capacity);
    for (std::size_t i = capacity; i < buf.size(); ++i)
        EXPECT_EQ(buf[i], 0xA5) << "written past the capacity at " << i;
    if (n < 0) return false;
    out.assign(buf.begin(), buf.begin() + n);
    return true;
}

// Payloads of the kinds a transfer moves: text, runs, noise, structured records, the edges of
// the unit size.
std::vector<Bytes> SamplePayloads(bool large) {
    std::mt19937 rng(20261219);
    std::vector<Bytes> cases;
    for (unsigned n : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 127u, 128u, 300u}) {
        Bytes b(n);
        for (auto& c : b) c = static_cast<unsigned char>(rng() % 4);
        cases.push_back(b);
    }
    Bytes text;
    while (text.size() < 6000) {
        const char* words[] = {"file ", "transfer ", "unit ", "tunnel ", "\n", "0x82 ", "héllo "};
        const std::string w = words[rng() % 7];
        text.insert(text.end(), w.begin(), w.end());
    }
    cases.push_back(text);
    Bytes noise(4000);
    for (auto& c : noise) c = static_cast<unsigned char>(rng());
    cases.push_back(noise);
    Bytes everyValue;
    for (int r = 0; r < 3; ++r)
        for (int v = 0; v < 256; ++v) everyValue.push_back(static_cast<unsigned char>(v));
    cases.push_back(everyValue);
    // Records with small varying fields: matches of every length near the thresholds.
    Bytes records;
    for (unsigned i = 0; records.size() < 9000; ++i) {
        const unsigned char rec[] = {0x40, 0,    static_cast<unsigned char>(i),        0, 0,
                                     1,    0xFF, static_cast<unsigned char>(i * 7 % 5)};
        records.insert(records.end(), rec, rec + (3 + i % 6));
    }
    cases.push_back(records);
    // Runs of one value, of every length, between other runs and single bytes.
    Bytes runs;
    while (runs.size() < 8000) {
        const unsigned len = rng() % 3 == 0 ? 1 + rng() % 5 : 1 + rng() % 600;
        runs.insert(runs.end(), len, static_cast<unsigned char>(rng() % 3));
    }
    cases.push_back(runs);
    if (large) {
        for (unsigned n : {30998u, 31000u}) {
            Bytes b(n);
            for (unsigned i = 0; i < n; ++i)
                b[i] = static_cast<unsigned char>(rng() % 3 == 0 ? rng() : i / 50);
            cases.push_back(b);
        }
        cases.push_back(Bytes(31000, 0));
    }
    return cases;
}

// Runs testing/lz/lz.py in `mode` over the cases; one result per case ("ERR" for a refusal).
std::vector<std::string> RunPython(const std::string& mode, const std::vector<Bytes>& cases) {
    const std::string path =
        ::testing::TempDir() + "lz_cases_" + std::to_string(getpid()) + "_" + mode + ".txt";
    {
        std::ofstream f(path);
        for (const auto& c : cases) f << ToHex(c) << "\n";
    }
    std::vector<std::string> results;
    {
        talvex::testing::CChildProcess py("testing/lz/lz.py", {mode, path});
        std::string line;
        while (py.ReadLine(line)) results.push_back(line);
    }
    std::remove(path.c_str());
    return results;
}

TEST(LzCoder, DocumentedVectors) {
    struct Case {
        Bytes in;
        const char* out;
    } cases[] = {
        {{}, ""},
        {Text("abc"), "00616263"},
        // At 3 the only candidate is limited to 3 bytes by its distance; at 6 a copy (6, 6).
        {Text("abcabcabcabc"), "00616263616263000606"},
        {{0x00}, "0100"},
        {{0x01, 0x00, 0x01}, "02010001"},
        // Absent values count 0: the lowest absent one is the marker.
        {{0x00, 0x01, 0x02, 0x03}, "0400010203"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToHex(Fast(c.in)), c.out) << ToHex(c.in);
        EXPECT_EQ(ToHex(Slow(c.in)), c.out) << ToHex(c.in);
    }
}

TEST(LzCoder, RunOfOneValueDoublesItsCopies) {
    const Bytes in(1000, 'x');
    const Bytes out = Fast(in);
    ASSERT_EQ(out.size(), 35u);
    EXPECT_EQ(out[0], 0x00);  // every other value is absent: the lowest wins
    Bytes back;
    ASSERT_TRUE(Decode(out, back));
    EXPECT_EQ(back, in);
}

TEST(LzCoder, RarestValueIsTheMarkerAndCostsTwoBytes) {
    // Every value occurs twice, in two different orders, except 0x37, which occurs once.
    Bytes in;
    for (int v = 0; v < 256; ++v) in.push_back(static_cast<unsigned char>(v * 73));
    for (int v = 0; v < 256; ++v)
        if (static_cast<unsigned char>(v * 151) != 0x37)
            in.push_back(static_cast<unsigned char>(v * 151));
    const Bytes out = Fast(in);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], 0x37);
    // Two orders of a permutation share no run of four, so every byte is a literal and the
    // one occurrence of the marker costs one byte more.
    EXPECT_EQ(out.size(), in.size() + 2);
    EXPECT_LE(out.size(), LZ_MaxOutputSize(in.size()));
    Bytes back;
    ASSERT_TRUE(Decode(out, back));
    EXPECT_EQ(back, in);
}

TEST(LzCoder, NumbersUseTheFewestBytes) {
    struct Case {
        std::uint32_t value;
        const char* hex;
    } cases[] = {{0, "00"},
                 {127, "7f"},
                 {128, "8100"},
                 {16383, "ff7f"},
                 {16384, "818000"},
                 {2097151, "ffff7f"},
                 {2097152, "81808000"},
                 {268435455, "ffffff7f"},
                 {268435456, "8180808000"},
                 {0xFFFFFFFFu, "8fffffff7f"}};
    for (const auto& c : cases) {
        unsigned char buf[8];
        const int n = _LZ_WriteVarSize(c.value, buf);
        EXPECT_EQ(ToHex(Bytes(buf, buf + n)), c.hex) << c.value;
    }
}

TEST(LzCoder, RoundTripsEveryPayloadWithinTheBound) {
    for (const auto& in : SamplePayloads(true)) {
        const Bytes fast = Fast(in);
        EXPECT_LE(fast.size(), LZ_MaxOutputSize(in.size()));
        Bytes back;
        ASSERT_TRUE(Decode(fast, back)) << in.size();
        EXPECT_EQ(back, in) << in.size();
    }
    for (const auto& in : SamplePayloads(false)) {
        Bytes back;
        ASSERT_TRUE(Decode(Slow(in), back)) << in.size();
        EXPECT_EQ(back, in) << in.size();
    }
}

TEST(LzCoder, DecoderRefusesWhatNoCompressorWrites) {
    struct Case {
        const char* name;
        const char* hex;
    } cases[] = {
        {"copy from before the start", "00616263000404"},
        {"distance 0", "006162636400 0400"},
        {"length below 4", "0061626300 0301"},
        {"cut after the marker", "00616200"},
        {"cut inside the length", "00616263646500 81"},
        {"cut before the distance", "0061626364656600 04"},
        {"length of 2^32 + 4", "0061626364 00 9080808004 01"},
        {"number of six bytes", "0061626364 00 04 808080808001"},
    };
    for (const auto& c : cases) {
        std::string hex;
        for (const char* p = c.hex; *p; ++p)
            if (*p != ' ') hex += *p;
        Bytes out;
        EXPECT_FALSE(Decode(FromHex(hex), out)) << c.name;
    }
    Bytes out;
    EXPECT_TRUE(Decode({}, out));  // empty stream, empty output
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(Decode({0x42}, out));  // marker only
    EXPECT_TRUE(out.empty());
}

TEST(LzCoder, DecoderStopsAtItsCapacity) {
    // "a" then a copy of 99 bytes at distance 1: 100 bytes.
    const Bytes stream = FromHex(
        "00"
        "61"
        "00"
        "63"
        "01");
    Bytes out;
    ASSERT_TRUE(Decode(stream, out, 100));
    EXPECT_EQ(out, Bytes(100, 'a'));
    EXPECT_FALSE(Decode(stream, out, 99));
    // Literals alone run into the bound too.
    EXPECT_FALSE(Decode(FromHex("00616263"), out, 2));
    EXPECT_FALSE(Decode(FromHex("01610100"), out, 1));  // the escaped marker is a byte as well
}

TEST(LzCoder, EqualsThePythonCoderByteForByte) {
    // A run of one value makes the chain walk quadratic, which python takes seconds over; a
    // shorter run covers the same path.
    std::vector<Bytes> cases;
    for (auto& c : SamplePayloads(true))
        if (c != Bytes(31000, 0)) cases.push_back(c);
    cases.push_back(Bytes(3000, 0));
    const auto fast = RunPython("fast", cases);
    ASSERT_EQ(fast.size(), cases.size());
    std::vector<Bytes> ours;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ours.push_back(Fast(cases[i]));
        EXPECT_EQ(ToHex(ours.back()), fast[i])
            << "case " << i << ", " << cases[i].size() << " bytes";
    }
    // Python restores what we wrote, and we restore what python wrote.
    const auto decoded = RunPython("decode", ours);
    ASSERT_EQ(decoded.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(decoded[i], ToHex(cases[i])) << "case " << i;
        Bytes back;
        ASSERT_TRUE(Decode(FromHex(fast[i]), back)) << "case " << i;
        EXPECT_EQ(back, cases[i]) << "case " << i;
    }

    // The exhaustive search is quadratic; in python, short payloads keep it quick.
    std::vector<Bytes> small;
    for (const auto& c : SamplePayloads(false))
        small.emplace_back(c.begin(), c.begin() + std::min<std::size_t>(c.size(), 1500));
    const auto slow = RunPython("slow", small);
    ASSERT_EQ(slow.size(), small.size());
    for (std::size_t i = 0; i < small.size(); ++i)
        EXPECT_EQ(ToHex(Slow(small[i])), slow[i]) << "case " << i;
}

TEST(LzCoder, DecodersAgreeOnDamagedStreams) {
    // Streams of our compressor with a byte changed or the end cut: both decoders must take or
    // refuse each one alike, and restore the same bytes when they take it.
    std::mt19937 rng(7);
    std::vector<Bytes> damaged;
    for (const auto& in : SamplePayloads(false)) {
        const Bytes good = Fast(in);
        if (good.size() < 2) continue;
        for (int k = 0; k < 12; ++k) {
            Bytes d = good;
            if (k % 3 == 0)
                d.resize(1 + rng() % (d.size() - 1));
            else
                d[1 + rng() % (d.size() - 1)] = static_cast<unsigned char>(rng());
            damaged.push_back(d);
        }
    }
    const auto python = RunPython("decode", damaged);
    ASSERT_EQ(python.size(), damaged.size());
    int refused = 0;
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        Bytes out;
        const bool ok = Decode(damaged[i], out);
        refused += !ok;
        EXPECT_EQ(ok ? ToHex(out) : std::string("ERR"), python[i]) << ToHex(damaged[i]);
    }
    EXPECT_GT(refused, 0);  // the damage did reach the checks
}

TEST(LzCompression, PassThroughNeitherCompressesNorRestores) {
    qzftlib::Compression none;
    const Bytes in = Text("abcabcabcabc");
    unsigned char out[64] = {};
    EXPECT_EQ(none.Compress(in.data(), unsigned(in.size()), out, sizeof out), -1);
    const Bytes stream = Fast(in);
    EXPECT_EQ(none.UnCompress(stream.data(), unsigned(stream.size()), out, sizeof out), -1);
    EXPECT_EQ(out[0], 0);  // nothing written
}

TEST(LzCompression, CompressesOneUnitAndRestoresWithinAPayload) {
    qzftlib::LZCompression lz;
    std::vector<unsigned char> out(62000), back(62000, 0xA5);
    EXPECT_EQ(lz.Compress(nullptr, 0, out.data(), unsigned(out.size())), 0);

    // The object's work area is reused: a second, different unit must come out alike.
    for (const auto& in : SamplePayloads(true)) {
        if (in.empty()) continue;
        const int n = lz.Compress(in.data(), unsigned(in.size()), out.data(), unsigned(out.size()));
        ASSERT_GT(n, 0);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + n), Fast(in));
        EXPECT_EQ(lz.UnCompress(out.data(), unsigned(n), back.data(), unsigned(back.size())),
                  int(in.size()));
        EXPECT_TRUE(std::equal(in.begin(), in.end(), back.begin()));
    }

    // More than a unit's payload is neither compressed nor restored, even into a larger room.
    const Bytes big(31001, 'z');
    EXPECT_EQ(lz.Compress(big.data(), unsigned(big.size()), out.data(), unsigned(out.size())), -1);
    const Bytes expands = FromHex(
        "00"
        "7a"
        "00"
        "81f218"
        "01");  // 'z' and a copy: 31,001 bytes
    std::fill(back.begin(), back.end(), 0xA5);
    EXPECT_EQ(
        lz.UnCompress(expands.data(), unsigned(expands.size()), back.data(), unsigned(back.size())),
        -1);
    for (std::size_t i = 31000; i < back.size(); ++i) ASSERT_EQ(back[i], 0xA5) << i;
}

}  // namespace
