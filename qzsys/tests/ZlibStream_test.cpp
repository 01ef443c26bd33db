/*
 * Checks compression both as raw deflate streams and as frames made of a ten-byte header, deflate
 * data, a zero checksum and a length. Python's zlib serves as the reference in both directions: it
 * must produce the same deflate bytes, and the frames it builds must be readable here. The other
 * tests cover damaged frames, reuse of one object, the limit on inflated size and use from several
 * threads. Raw calls on one object continue a single stream, whereas each frame starts afresh, and
 * several tests rest on that difference.
 */
#include "qzsys/ZlibStream.h"

#include <gtest/gtest.h>

#include <ctime>
#include <random>
#include <thread>

#include "qzsys/tests/Counterpart.h"

using qzsys::zip::CZlibStream;
using qzsys_test::from_hex;
using qzsys_test::lines;
using qzsys_test::python;
using qzsys_test::to_hex;

namespace {

// A failed compression marks the test as failed but does not stop it, so the caller may go on with
// an unusable frame.
std::string frame_of(const std::string& input) {
    CZlibStream zs;
    std::string frame;
    EXPECT_TRUE(zs.CompressGZip(input, frame));
    return frame;
}

// Gives repetitive text with varying ids, the same on every run: i = 1 yields 7919 and i = 13
// yields 102947 - 100003 = 2944. The final resize makes the size exact and may cut through a tag,
// which is harmless as nothing here parses it.
std::string xml_like(std::size_t size) {
    std::string out;
    for (int i = 0; out.size() < size; ++i)
        out += "<contact id=\"" + std::to_string(i * 7919 % 100003) + "\"><name>user" +
               std::to_string(i) + "</name><presence>400</presence></contact>";
    out.resize(size);
    return out;
}

// Inputs that reach the interesting shapes of deflate: tiny, incompressible, repetitive, and
// large enough to span many blocks.
std::vector<std::string> sample_inputs() {
    // The fixed seed and the left-to-right evaluation of a braced list give the same inputs on
    // every run.
    std::mt19937 rng(42);
    return {"hello",
            std::string(1, '\0'),
            qzsys_test::random_bytes(rng, 100 * 1024),
            xml_like(300 * 1024),
            std::string(1 << 20, 'z'),
            xml_like(4096),
            qzsys_test::random_bytes(rng, 8192)};
}

}  // namespace

TEST(ZlibStream, FrameLayout) {
    // The clock is read on both sides of the call, so the test still passes when a second ticks
    // over in between.
    const std::uint32_t before = static_cast<std::uint32_t>(std::time(nullptr));
    const std::string frame = frame_of("hello");
    const std::uint32_t after = static_cast<std::uint32_t>(std::time(nullptr));
    // Header, flush marker and trailer take 10 + 4 + 8 = 22 bytes, so a valid frame is longer.
    // Stopping here also keeps the offsets below in range.
    ASSERT_GT(frame.size(), 22u);
    EXPECT_EQ(to_hex(frame.substr(0, 4)), "1f8b0800");
    const auto* p = reinterpret_cast<const unsigned char*>(frame.data());
    // The time is stored low byte first. The top byte is widened to unsigned before the shift,
    // because a value of 0x80 or more would not fit a signed int after moving 24 bits.
    const std::uint32_t mtime = p[4] | p[5] << 8 | p[6] << 16 | std::uint32_t(p[7]) << 24;
    EXPECT_GE(mtime, before);
    EXPECT_LE(mtime, after);
    EXPECT_EQ(to_hex(frame.substr(8, 2)), "0400");
    // The last twelve bytes are the end of the empty block a sync flush leaves, a zero checksum,
    // and the length 5 with its low byte first.
    EXPECT_EQ(to_hex(frame.substr(frame.size() - 12)),
              "0000ffff"
              "00000000"
              "05000000");

    CZlibStream zs;
    // The old content must be replaced, not appended to.
    std::string back = "overwritten";
    EXPECT_TRUE(zs.DecompressGZip(frame, back));
    EXPECT_EQ(back, "hello");
}

// Same zlib, same parameters: the deflate bytes must be python's to the byte, python must inflate
// them, and gzip must refuse the frame (no final block, zero checksum).
TEST(ZlibStream, DeflateBytesEqualPythonZlib) {
    qzsys_test::TempDir dir;
    const auto inputs = sample_inputs();
    std::vector<std::string> frames;
    std::string listing;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        frames.push_back(frame_of(inputs[i]));
        qzsys_test::write_file(dir.file("in" + std::to_string(i)), inputs[i]);
        qzsys_test::write_file(dir.file("frame" + std::to_string(i)), frames[i]);
        // The script splits each line at a blank, so the folder's path must not contain one.
        listing +=
            dir.file("in" + std::to_string(i)) + " " + dir.file("frame" + std::to_string(i)) + "\n";
    }
    // The slice [10:-8] removes header and trailer. A decompressobj is used because
    // zlib.decompress raises an error on a stream with no final block.
    auto result = python(R"(
import sys, zlib, struct
for line in sys.stdin.read().split('\n')[:-1]:
    in_path, frame_path = line.split(' ')
    data = open(in_path, 'rb').read()
    frame = open(frame_path, 'rb').read()
    c = zlib.compressobj(-1, zlib.DEFLATED, -15, 9, 0)
    ours = frame[10:-8]
    same = (c.compress(data) + c.flush(zlib.Z_SYNC_FLUSH)) == ours
    back = zlib.decompressobj(-15).decompress(ours) == data
    length = struct.unpack('<I', frame[-4:])[0] == len(data)
    print(int(same), int(back), int(length))
)",
                         listing);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto verdicts = lines(result.out);
    // Guards the indexing below in case the script printed fewer lines than expected.
    ASSERT_EQ(verdicts.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(verdicts[i], "1 1 1") << "input " << i << " of " << inputs[i].size() << " bytes";

    auto gzip = qzsys_test::run({"gzip", "-t", dir.file("frame0")});
    EXPECT_NE(gzip.exit_code, 0);
}

TEST(ZlibStream, ReadsFramesMadeByPython) {
    const auto inputs = sample_inputs();
    // The data goes over as hex, since raw bytes could contain the newline that separates inputs.
    std::string hex_inputs;
    for (const auto& in : inputs) hex_inputs += to_hex(in) + "\n";
    // Three frames per input: ours exactly; a standard gzip member (final block, real CRC,
    // flags set); and one whose checksum is wrong but whose length is right.
    auto result = python(R"(
import sys, zlib, struct, gzip
for line in sys.stdin.read().split('\n')[:-1]:
    data = bytes.fromhex(line)
    c = zlib.compressobj(-1, zlib.DEFLATED, -15, 9, 0)
    raw = c.compress(data) + c.flush(zlib.Z_SYNC_FLUSH)
    ours = b'\x1f\x8b\x08\x00' + struct.pack('<I', 1700000000) + b'\x04\x00' + raw + b'\0\0\0\0' + struct.pack('<I', len(data))
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    full = b'\x1f\x8b\x08\x08' + struct.pack('<I', 0) + b'\x02\x03' + c.compress(data) + c.flush() + struct.pack('<II', zlib.crc32(data), len(data))
    wrong_crc = ours[:-8] + b'\xde\xad\xbe\xef' + ours[-4:]
    print(ours.hex(), full.hex(), wrong_crc.hex())
)",
                         hex_inputs);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto rows = lines(result.out);
    ASSERT_EQ(rows.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::size_t from = 0;
        for (int k = 0; k < 3; ++k) {
            // For the third frame no blank is found and to is npos, so substr runs to the end of
            // the row. The addition below then wraps to 0, which no longer matters as the loop is
            // over.
            std::size_t to = rows[i].find(' ', from);
            const std::string frame = from_hex(rows[i].substr(from, to - from));
            from = to + 1;
            CZlibStream zs;
            std::string out;
            EXPECT_TRUE(zs.DecompressGZip(frame, out)) << "input " << i << ", frame " << k;
            EXPECT_EQ(out, inputs[i]) << "input " << i << ", frame " << k;
        }
    }
}

TEST(ZlibStream, ShortEmptyAndDamagedFrames) {
    CZlibStream zs;
    const std::string empty_frame = frame_of("");
    // Empty input leaves out the deflate part altogether, flush marker included, so just header
    // and trailer remain: 10 + 8 = 18.
    ASSERT_EQ(empty_frame.size(), 18u);
    EXPECT_EQ(to_hex(empty_frame.substr(10)), "0000000000000000");
    std::string out = "kept";
    EXPECT_FALSE(zs.DecompressGZip(empty_frame, out));
    out = "kept";
    // One byte short of header plus trailer is refused before the output is touched.
    EXPECT_FALSE(zs.DecompressGZip(empty_frame.substr(0, 17), out));
    EXPECT_EQ(out, "kept");

    const std::string text = xml_like(20000);
    const std::string frame = frame_of(text);

    std::string wrong_length = frame;
    // Flips the lowest bit of the recorded length: 20000 is 0x4E20, which becomes 0x4E21, or
    // 20001.
    wrong_length[wrong_length.size() - 4] ^= 1;
    EXPECT_FALSE(zs.DecompressGZip(wrong_length, out));
    EXPECT_EQ(out, text);  // what inflated is still there for a caller that wants it

    std::string wrong_header = frame;
    // Bytes 3 and 9 of the header do not affect reading, so changing them must not matter.
    wrong_header[3] = 0x1F;
    wrong_header[9] = 0x03;
    EXPECT_TRUE(zs.DecompressGZip(wrong_header, out));
    EXPECT_EQ(out, text);

    // Cut anywhere: the trailer no longer records what inflates, or inflation fails.
    for (std::size_t cut : {frame.size() - 1, frame.size() / 2, std::size_t(30)}) {
        // With one byte gone, the last four bytes are 00 20 4E 00, which reads as 5120000 instead
        // of 20000.
        EXPECT_FALSE(zs.DecompressGZip(frame.substr(0, cut), out)) << cut;
    }

    std::mt19937 rng(9);
    std::string garbage =
        frame.substr(0, 10) + qzsys_test::random_bytes(rng, 500) + frame.substr(frame.size() - 8);
    // In binary this is 111: the low bit marks a final block and the next two give type 3. Setting
    // it makes the failure certain instead of leaving it to the random bytes.
    garbage[10] = '\x07';  // block type 3: always invalid
    EXPECT_FALSE(zs.DecompressGZip(garbage, out));
}

TEST(ZlibStream, RawStreamsAndEmptyInput) {
    CZlibStream zs;
    std::string out = "x";
    EXPECT_TRUE(zs.Compress("", 0, out));
    // No input is a success that adds nothing, even with a null pointer and a negative size.
    // Decompressing nothing, by contrast, fails.
    EXPECT_TRUE(zs.Compress(nullptr, -1, out));
    EXPECT_EQ(out, "x");
    EXPECT_FALSE(zs.Decompress("", 0, out));

    // A raw stream continues across calls on one object.
    std::string a, b;
    EXPECT_TRUE(zs.Compress(std::string("first part, "), a));
    // This part may refer back to text in the first, so both must go through one reader, in order.
    // Decompress appends, which is how the two halves join up in text.
    EXPECT_TRUE(zs.Compress(std::string("first part again"), b));
    CZlibStream reader;
    std::string text;
    EXPECT_TRUE(reader.Decompress(a, text));
    EXPECT_TRUE(reader.Decompress(b, text));
    EXPECT_EQ(text, "first part, first part again");

    // Arguments that zlib refuses do not make the constructor throw; the failure shows when
    // Compress returns false.
    CZlibStream refused(42, -15, 9, 0, 8);
    EXPECT_FALSE(refused.Compress(std::string("x"), out));
}

TEST(ZlibStream, OneObjectHandlesManyFrames) {
    CZlibStream writer, reader;
    for (const std::string& text : {xml_like(5000), std::string("second"), xml_like(70000)}) {
        std::string frame, back;
        ASSERT_TRUE(writer.CompressGZip(text, frame));
        EXPECT_TRUE(reader.DecompressGZip(frame, back));
        EXPECT_EQ(back, text);
    }
}

TEST(ZlibStream, InflateLimitStopsBombsAndAllowsExactFits) {
    const std::string zeros(4 << 20, '\0');
    const std::string frame = frame_of(zeros);
    EXPECT_LT(frame.size(), 10000u);
    // One limit stops far too early and the other a single byte short.
    for (std::size_t limit : {std::size_t(1) << 20, zeros.size() - 1}) {
        CZlibStream zs;
        zs.SetInflateLimit(limit);
        std::string out;
        EXPECT_FALSE(zs.DecompressGZip(frame, out)) << limit;
        // A refused frame may leave partial output, but not more than the limit.
        EXPECT_LE(out.size(), limit);
    }
    CZlibStream exact;
    // The limit is inclusive: output of exactly that size passes.
    exact.SetInflateLimit(zeros.size());
    std::string out;
    EXPECT_TRUE(exact.DecompressGZip(frame, out));
    EXPECT_EQ(out, zeros);

    // Outputs that end on whole 4 KiB steps inflate completely.
    std::mt19937 rng(1);
    for (std::size_t pages : {1, 2, 3, 16}) {
        // Random bytes hardly compress, and their sizes are exact multiples of 4096. A full output
        // buffer does not by itself tell whether more data is waiting, so these sizes test the
        // loop's end condition.
        const std::string text = qzsys_test::random_bytes(rng, 4096 * pages);
        CZlibStream zs;
        std::string back;
        EXPECT_TRUE(zs.DecompressGZip(frame_of(text), back)) << pages;
        EXPECT_EQ(back, text);
    }
}

// One stream fed in pieces is one document: the limit counts all its calls,
// and the default is the 64 MiB of an inflated document.
TEST(ZlibStream, InflateLimitCountsTheWholeStream) {
    EXPECT_EQ(CZlibStream::kDefaultInflateLimit, std::size_t(64) << 20);
    const std::string piece(3 << 20, 'a');
    CZlibStream writer;
    std::vector<std::string> parts(3);
    for (std::string& part : parts) ASSERT_TRUE(writer.Compress(piece, part));

    CZlibStream reader;
    // The limit is 7.5 MiB and each part inflates to 3 MiB, so the running total goes 3, 6, then
    // 9, which is too much.
    reader.SetInflateLimit(piece.size() * 2 + piece.size() / 2);
    std::string out;
    EXPECT_TRUE(reader.Decompress(parts[0], out));
    EXPECT_TRUE(reader.Decompress(parts[1], out));
    EXPECT_FALSE(reader.Decompress(parts[2], out));  // each call alone would fit
    // The third call still delivers the 1.5 MiB that fitted before it failed.
    EXPECT_EQ(out.size(), piece.size() * 2 + piece.size() / 2);

    // A frame starts a new document on the same object.
    const std::string frame = frame_of(piece);
    std::string back;
    // The reader has just failed at its limit, so success here needs both its stream state and its
    // byte count to start over.
    EXPECT_TRUE(reader.DecompressGZip(frame, back));
    EXPECT_EQ(back, piece);
    EXPECT_TRUE(reader.DecompressGZip(frame, back));
    EXPECT_EQ(back, piece);
}

TEST(ZlibStreamThreaded, ObjectsOnManyThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // The index t is copied because the loop goes on changing it. The vector already has its
        // full size and each thread writes just its own element, so no lock is needed.
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 20; ++i) {
                // Sizes differ between threads and rounds, from 1000 up to 1000 + 977 * 19 + 3 =
                // 19566, so output mixed up between threads would show as a mismatch.
                const std::string text = xml_like(1000 + 977 * i + t);
                CZlibStream writer, reader;
                std::string frame, back;
                if (!writer.CompressGZip(text, frame) || !reader.DecompressGZip(frame, back) ||
                    back != text)
                    ++failures[t];
            }
        });
    }
    // Every thread must finish before failures is read, as they all hold a reference to it.
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}
