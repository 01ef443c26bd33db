/*
 * Checks the MD5 and SHA-1 code in three ways: against published test vectors, against the openssl
 * program on the same bytes, and against itself when the data arrives in pieces. The one-call
 * functions return raw digest bytes, which to_hex turns into text for comparison. The class
 * objects take data through their Update methods and hand out the digest in Final, after which
 * they must be ready for the next message.
 */
#include "qzsys/HashCrypto.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "qzsys/tests/Counterpart.h"

using namespace qzsys::crypto;
using qzsys_test::to_hex;

TEST(HashCrypto, StandardTestVectors) {
    // One million bytes are exactly 15625 blocks of 64, so the padding makes up a block of its
    // own.
    const std::string million_a(1000000, 'a');
    struct Case {
        std::string input, md5, sha1;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "8215ef0796a20bcaaae116d3876c664a", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a", "50abf5706a150990a08b2c5ea40fa0e585554732"},
        {million_a, "7707d6ae4e027c70eea2a935c2296f21", "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto& c : cases) {
        // Cut to 20 characters so that a failure on the longest input does not print a million
        // letters.
        SCOPED_TRACE(c.input.substr(0, 20));
        EXPECT_EQ(to_hex(simple_md5_buf(c.input)), c.md5);
        EXPECT_EQ(to_hex(simple_sha1_buf(c.input)), c.sha1);
    }
}

// Lengths around the 64-byte block and its padding boundaries, random sizes up to a few blocks
// of 4 KiB, every byte value (zero and above 0x7F included): the digests must be openssl's.
TEST(HashCrypto, AgreesWithOpensslDgst) {
    qzsys_test::TempDir dir;
    // The fixed seed gives the same inputs on every run, so a failure can be repeated.
    std::mt19937 rng(17);
    // Padding takes one byte and an 8-byte length. 55 + 1 + 8 is 64 and just fits one block, while
    // 56 needs a second; 119 and 120 are the same edge one block later.
    std::vector<std::size_t> sizes = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 4097};
    std::uniform_int_distribution<std::size_t> any(0, 4097);
    for (int i = 0; i < 20; ++i) sizes.push_back(any(rng));
    std::vector<std::string> inputs, paths;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        inputs.push_back(qzsys_test::random_bytes(rng, sizes[i]));
        paths.push_back(dir.file("in" + std::to_string(i)));
        qzsys_test::write_file(paths.back(), inputs.back());
    }
    for (const char* algorithm : {"-md5", "-sha1"}) {
        // With -r each output row starts with the digest, followed by a space and the file name.
        // One openssl process handles all files, in argument order, so row i belongs to input i.
        std::vector<std::string> argv = {"openssl", "dgst", algorithm, "-r"};
        argv.insert(argv.end(), paths.begin(), paths.end());
        auto result = qzsys_test::run(argv);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        const auto rows = qzsys_test::lines(result.out);
        ASSERT_EQ(rows.size(), inputs.size());
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const std::string expected = rows[i].substr(0, rows[i].find(' '));
            const bool md5 = std::string(algorithm) == "-md5";
            EXPECT_EQ(to_hex(md5 ? simple_md5_buf(inputs[i]) : simple_sha1_buf(inputs[i])),
                      expected)
                << algorithm << " of " << inputs[i].size() << " bytes";
        }
    }
}

TEST(HashCrypto, PiecewiseDigestsEqualOneShotAndRestartAfterFinal) {
    std::mt19937 rng(23);
    const std::string data = qzsys_test::random_bytes(rng, 1000);
    CMd5Crypto md5;
    CSha1Crypto sha1;
    // Both rounds use the same objects. Only MD5 gets an Init call, so the second SHA-1 round is
    // right only if Sha1Final has reset its state.
    for (int round = 0; round < 2; ++round) {
        md5.Md5Init();
        std::size_t at = 0;
        // The pieces run from empty to more than two blocks, so block edges fall in the middle of
        // an update as well as between two. The min below shortens the last piece to what is left.
        std::uniform_int_distribution<std::size_t> step(0, 130);
        while (at < data.size()) {
            const std::size_t n = std::min(step(rng), data.size() - at);
            md5.Md5Update(data.data() + at, n);
            sha1.Sha1Update(std::string_view(data).substr(at, n));
            at += n;
        }
        EXPECT_EQ(md5.Md5Final(), simple_md5_buf(data));
        EXPECT_EQ(sha1.Sha1Final(), simple_sha1_buf(data));
    }
    // No Init and no data since the last Final: the digest must be that of an empty message.
    EXPECT_EQ(md5.Md5Final(), simple_md5_buf(""));
    EXPECT_EQ(sha1.Sha1Final().size(), 20u);
}
