/*
 * Compares CAesCrypto with the openssl command line tool, run as a child process, and for IGE with
 * a Python script that builds the mode from single ECB blocks. Keys, IVs and random data come from
 * generators with fixed seeds, so a failing case can be run again. Ciphertexts are mostly compared
 * as hex, which keeps a mismatch readable. The other tests pin how bad input is reported: an
 * unusable key or IV and a short block give an empty string, while CbcDecrypt throws
 * std::out_of_range for a bad ciphertext length or bad padding.
 */
#include "qzsys/AesCrypto.h"

#include <gtest/gtest.h>

#include <random>

#include "qzsys/tests/Counterpart.h"

using qzsys::crypto::CAesCrypto;
using qzsys_test::to_hex;

namespace {

// `openssl enc` over `data` with the given cipher name, key and IV (hex); `pad` lets openssl
// apply its own PKCS #7 padding.
std::string openssl_enc(const std::string& cipher, const std::string& key, const std::string& iv,
                        const std::string& data, bool decrypt, bool pad) {
    // With -K openssl takes the key as it is, in hex, and derives nothing from a password. The
    // output is therefore bare ciphertext without a salt header and can be compared byte for byte.
    std::vector<std::string> argv = {"openssl", "enc", "-" + cipher, "-K", to_hex(key)};
    // ECB has no IV, so its caller passes an empty string and the option is left out.
    if (!iv.empty()) argv.insert(argv.end(), {"-iv", to_hex(iv)});
    if (decrypt) argv.push_back("-d");
    // In the block modes -nopad makes openssl fail on a partial block, so such callers must pass a
    // multiple of 16 bytes.
    if (!pad) argv.push_back("-nopad");
    auto result = qzsys_test::run(argv, data);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_EQ(result.exit_code, 0) << cipher << ": " << result.err;
    return result.out;
}

// Takes the key size in bytes while openssl names ciphers by bits: 24 and "cbc" give
// "aes-192-cbc".
std::string aes_name(std::size_t key_size, const char* mode) {
    return "aes-" + std::to_string(key_size * 8) + "-" + mode;
}

}  // namespace

TEST(AesCrypto, CbcAgreesWithOpensslEnc) {
    std::mt19937 rng(31);
    for (std::size_t key_size : {16, 24, 32}) {
        const std::string key = qzsys_test::random_bytes(rng, key_size);
        const std::string iv = qzsys_test::random_bytes(rng, 16);
        // The lengths sit on both sides of the block boundary, where the amount of padding jumps.
        for (std::size_t length : {0, 1, 15, 16, 17, 100}) {
            SCOPED_TRACE(std::to_string(key_size) + " byte key, " + std::to_string(length) +
                         " bytes");
            const std::string data = qzsys_test::random_bytes(rng, length);
            CAesCrypto aes;
            aes.SetKeyAndIv(key, iv);
            const std::string ours = aes.CbcEncrypt(data);
            // Padding adds 1 to 16 bytes and is never left out: 15 bytes become 16, but 16 become
            // (16 / 16 + 1) * 16 = 32, and empty input becomes one block.
            EXPECT_EQ(ours.size(), (length / 16 + 1) * 16);
            EXPECT_EQ(to_hex(ours),
                      to_hex(openssl_enc(aes_name(key_size, "cbc"), key, iv, data, false, true)));
            // Decrypting with openssl as well as with CbcDecrypt matters: a mistake made alike in
            // both of our directions would cancel out in our own round trip.
            EXPECT_EQ(openssl_enc(aes_name(key_size, "cbc"), key, iv, ours, true, true), data);
            EXPECT_EQ(aes.CbcDecrypt(ours), data);
            EXPECT_EQ(aes.CbcEncrypt(data), ours);  // the stored IV is left as it was
        }
    }
}

// Each mode over our padded input must equal openssl's unpadded run over the same bytes.
TEST(AesCrypto, OtherModesAgreeWithOpensslEnc) {
    std::mt19937 rng(37);
    for (std::size_t key_size : {16, 32}) {
        const std::string key = qzsys_test::random_bytes(rng, key_size);
        const std::string iv = qzsys_test::random_bytes(rng, 16);
        const std::string data = qzsys_test::random_bytes(rng, 45);
        const std::string padded = CAesCrypto::FillFinalBlock(data);
        // One object serves all the modes in turn, so the stored key and IV must survive each
        // call. A mode that changed them would spoil the comparisons of those after it.
        CAesCrypto aes;
        aes.SetKeyAndIv(key, iv);
        struct Mode {
            const char* name;
            std::string ours;
        } modes[] = {
            {"cfb",
             [&] {
                 // Each mode gets its own position starting at 0, so nothing a call leaves in it
                 // can reach the next mode. The lambda is called on the spot to give the
                 // initializer room for that variable.
                 int p = 0;
                 return aes.Cfb128Encrypt(data, p);
             }()},
            {"cfb1",
             [&] {
                 int p = 0;
                 return aes.Cfb1Encrypt(data, p);
             }()},
            {"cfb8",
             [&] {
                 int p = 0;
                 return aes.Cfb8Encrypt(data, p);
             }()},
            {"ofb",
             [&] {
                 int p = 0;
                 return aes.Ofb128Encrypt(data, p);
             }()},
            {"ctr",
             [&] {
                 unsigned p = 0;
                 return aes.Ctr128Encrypt(data, p);
             }()},
        };
        for (const auto& m : modes) {
            // Stream modes could keep the input length, but here they are expected to pad as well:
            // 45 bytes of data give 48 of output.
            EXPECT_EQ(m.ours.size(), 48u) << m.name;
            EXPECT_EQ(to_hex(m.ours), to_hex(openssl_enc(aes_name(key_size, m.name), key, iv,
                                                         padded, false, false)))
                << m.name << " with a " << key_size << " byte key";
        }
        // The block forms handle one block and add no padding: of the 45 bytes just the first 16
        // are encrypted, so openssl gets those 16 alone.
        const std::string ecb =
            openssl_enc(aes_name(key_size, "ecb"), key, {}, data.substr(0, 16), false, false);
        EXPECT_EQ(to_hex(aes.EcbEncrypt(data)), to_hex(ecb));
        EXPECT_EQ(to_hex(aes.Encrypt(data)), to_hex(ecb));
    }
}

TEST(AesCrypto, BlockFormsStopAtTheFirstZeroAndRefuseShortInput) {
    CAesCrypto aes;
    aes.SetKeyAndIv(std::string(16, 'k'), std::string(16, 'i'));
    // "abc" is filled up to 16 bytes with 13 zeros. The decrypting forms cut at the first zero and
    // give back three bytes, so a text with a zero inside would not come back whole.
    const std::string block = aes.Encrypt(std::string("abc") + std::string(13, '\0'));
    ASSERT_EQ(block.size(), 16u);
    EXPECT_EQ(aes.Decrypt(block), "abc");
    EXPECT_EQ(aes.EcbDecrypt(block), "abc");
    // One byte short of a block gives an empty result; unlike the CBC form, this one does not pad.
    EXPECT_EQ(aes.Encrypt(std::string(15, 'x')), "");
    EXPECT_EQ(aes.Decrypt(block.substr(0, 15)), "");
}

TEST(AesCrypto, RefusedKeysAndIvsGiveEmptyResults) {
    // None of these is an AES key size (16, 24 or 32). The IV is valid, so the key is the sole
    // reason for each refusal.
    for (std::size_t key_size : {0, 15, 20, 33}) {
        CAesCrypto aes;
        aes.SetKeyAndIv(std::string(key_size, 'k'), std::string(16, 'i'));
        int p = 0;
        unsigned up = 0;
        EXPECT_FALSE(aes.SetEncryptKey());
        EXPECT_FALSE(aes.SetDecryptKey());
        EXPECT_EQ(aes.CbcEncrypt("data"), "");
        // Whole blocks, so the length is no reason to refuse. The empty result instead of an
        // exception shows that the key is checked before any padding is looked at.
        EXPECT_EQ(aes.CbcDecrypt(std::string(32, 'c')), "");
        EXPECT_EQ(aes.Encrypt(std::string(16, 'b')), "");
        EXPECT_EQ(aes.EcbDecrypt(std::string(16, 'b')), "");
        EXPECT_EQ(aes.Cfb128Encrypt("data", p), "");
        EXPECT_EQ(aes.Ctr128Encrypt("data", up), "");
    }
    // The key is good and the IV is half the needed length. Key setup still succeeds, because the
    // IV is checked by the mode that uses it.
    CAesCrypto short_iv;
    short_iv.SetKeyAndIv(std::string(16, 'k'), std::string(8, 'i'));
    EXPECT_TRUE(short_iv.SetEncryptKey());
    EXPECT_EQ(short_iv.CbcEncrypt("data"), "");
    EXPECT_EQ(short_iv.CbcDecrypt(std::string(16, 'c')), "");
}

// A plain text whose padding is not well formed is refused as a whole: never a shortened or
// lengthened text from a corrupt or hostile ciphertext.
TEST(AesCrypto, CbcDecryptRefusesMalformedPadding) {
    const std::string key(16, 'K'), iv(16, 'V');
    // Plain texts of whole blocks, encrypted without padding by openssl, then decrypted by us.
    struct Case {
        // The text with its padding bytes already in place. It must fill whole blocks, since
        // openssl runs on it with -nopad.
        std::string plain;
        bool ok;
        // Compared when `ok` is true; the other cases must throw and give no text.
        std::string text;
    } cases[] = {
        {std::string(11, 'a') + std::string(5, '\x05'), true, std::string(11, 'a')},
        {std::string(16, '\x10'), true, ""},
        {std::string(12, 'a') + "abc\x05", false, ""},  // the four before 0x05 are not 0x05
        {std::string(15, 'a') + '\0', false, ""},       // zero padding
        {std::string(15, 'a') + '\x11', false, ""},     // more than a block
        {std::string(31, 'a') + '\x80', false, ""},     // negative as a signed byte
    };
    CAesCrypto aes;
    aes.SetKeyAndIv(key, iv);
    for (const auto& c : cases) {
        // Without openssl's own padding the crafted last bytes reach CbcDecrypt unchanged after
        // decryption, which a normal encryption could not produce.
        const std::string ct = openssl_enc("aes-128-cbc", key, iv, c.plain, false, false);
        if (c.ok) {
            // The last byte is the count to strip: 5 leaves 11 of 16 bytes, and 0x10 strips the
            // whole block. An empty string is thus a valid result here, distinct from the
            // exception below.
            EXPECT_EQ(aes.CbcDecrypt(ct), c.text) << to_hex(c.plain);
        } else {
            EXPECT_THROW(aes.CbcDecrypt(ct), std::out_of_range) << to_hex(c.plain);
        }
    }
    // Even an empty text encrypts to one block, so a valid ciphertext is never empty and its
    // length is a multiple of 16.
    EXPECT_THROW(aes.CbcDecrypt(""), std::out_of_range);
    EXPECT_THROW(aes.CbcDecrypt(std::string(17, 'c')), std::out_of_range);
}

// Inputs past OpenSSL's int length go in several updates; with the step lowered to two blocks,
// a 1,000-byte input takes that path and must still agree with openssl enc byte for byte.
TEST(AesCrypto, InputsLongerThanOneUpdateAreChainedExactly) {
    // The step is a setting shared by the whole process. `saved` is initialized before the
    // constructor body lowers the step, and the destructor puts it back however the test ends, so
    // later tests see the normal value.
    struct StepScope {
        std::size_t saved = CAesCrypto::MaxUpdateBytes();
        StepScope() { CAesCrypto::MaxUpdateBytes() = 32; }
        ~StepScope() { CAesCrypto::MaxUpdateBytes() = saved; }
    } step;
    EXPECT_EQ(step.saved, 2147483632u);  // the largest multiple of 16 below 2^31
    std::mt19937 rng(41);
    const std::string key = qzsys_test::random_bytes(rng, 32);
    const std::string iv = qzsys_test::random_bytes(rng, 16);
    // In steps of 32 bytes, 1,000 bytes make 31 full steps with 8 bytes over, so both full steps
    // and a shorter last one occur.
    const std::string data = qzsys_test::random_bytes(rng, 1000);
    const std::string padded = CAesCrypto::FillFinalBlock(data);
    CAesCrypto aes;
    aes.SetKeyAndIv(key, iv);
    const std::string cbc = aes.CbcEncrypt(data);
    EXPECT_EQ(to_hex(cbc), to_hex(openssl_enc("aes-256-cbc", key, iv, data, false, true)));
    EXPECT_EQ(aes.CbcDecrypt(cbc), data);
    int p = 0;
    // CFB8 feeds back every byte and CTR counts blocks, so state lost between two updates would
    // show from the second step on.
    EXPECT_EQ(to_hex(aes.Cfb8Encrypt(data, p)),
              to_hex(openssl_enc("aes-256-cfb8", key, iv, padded, false, false)));
    unsigned q = 0;
    EXPECT_EQ(to_hex(aes.Ctr128Encrypt(data, q)),
              to_hex(openssl_enc("aes-256-ctr", key, iv, padded, false, false)));
}

namespace {

// IGE and bi-IGE computed by python3's cryptography from AES-ECB blocks alone: an
// implementation that shares nothing with ours. Prints the hexadecimal result.
std::string python_ige(const std::string& key, const std::string& iv, const std::string& plain,
                       bool bi) {
    // Each block is XORed with the previous ciphertext, encrypted, then XORed with the previous
    // plaintext. The first 16 IV bytes stand in for the ciphertext before the first block, the
    // next 16 for the plaintext. Bi-IGE runs a second pass over the blocks in reverse order with
    // IV bytes 32 to 63, then restores the order.
    static const char* const kScript = R"(
import sys
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
key, iv, plain, bi = bytes.fromhex(sys.argv[1]), bytes.fromhex(sys.argv[2]), \
    bytes.fromhex(sys.argv[3]), sys.argv[4] == "1"
enc = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
def xor(a, b): return bytes(x ^ y for x, y in zip(a, b))
def ige(blocks, c, p):
    out = []
    for b in blocks:
        c, p = xor(enc.update(xor(b, c)), p), b
        out.append(c)
    return out
blocks = [plain[i:i + 16] for i in range(0, len(plain), 16)]
out = ige(blocks, iv[:16], iv[16:32])
if bi:
    out = ige(out[::-1], iv[32:48], iv[48:64])[::-1]
print(b"".join(out).hex())
)";
    auto r = qzsys_test::run(
        {TALVEX_PYTHON, "-c", kScript, to_hex(key), to_hex(iv), to_hex(plain), bi ? "1" : "0"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Python's print ends the line with a newline, which has to go before the hex strings can be
    // equal.
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

}  // namespace

TEST(AesCrypto, IgeAndBiIgeAgreeWithAnIndependentComputation) {
    std::mt19937 rng(43);
    for (std::size_t key_size : {16, 24, 32}) {
        const std::string key = qzsys_test::random_bytes(rng, key_size);
        const std::string iv = qzsys_test::random_bytes(rng, 64);
        for (std::size_t length : {0, 1, 16, 47}) {
            SCOPED_TRACE(std::to_string(key_size) + " byte key, " + std::to_string(length) +
                         " bytes");
            const std::string data = qzsys_test::random_bytes(rng, length);
            const std::string padded = CAesCrypto::FillFinalBlock(data);
            CAesCrypto ige;
            // IGE accepts exactly 32 bytes of IV, hence the cut. The script may get all 64, as its
            // first pass reads just the first 32.
            ige.SetKeyAndIv(key, iv.substr(0, 32));
            const std::string once = ige.IgeEncrypt(data);
            EXPECT_EQ(once.size(), padded.size());
            EXPECT_EQ(to_hex(once), python_ige(key, iv, padded, false));
            EXPECT_EQ(ige.IgeEncrypt(data), once);  // the stored IV is left as it was
            CAesCrypto bi;
            bi.SetKeyAndIv(key, iv);
            EXPECT_EQ(to_hex(bi.BiIgeEncrypt(data)), python_ige(key, iv, padded, true));
        }
    }
}

// The published IGE vector: key 00..0f, IV 00..1f, 32 zero bytes. Our padding adds a block
// after them; the first two blocks are the vector's.
TEST(AesCrypto, IgeMatchesThePublishedVectorAndRefusesOtherIvLengths) {
    std::string key, iv;
    for (int i = 0; i < 32; ++i) iv.push_back(static_cast<char>(i));
    key = iv.substr(0, 16);
    CAesCrypto aes;
    aes.SetKeyAndIv(key, iv);
    // 64 hex digits are the first two blocks. IGE chains forward, so the padding block behind them
    // cannot change them.
    EXPECT_EQ(to_hex(aes.IgeEncrypt(std::string(32, '\0'))).substr(0, 64),
              "1a8519a6557be652e9da8e43da4ef4453cf456b4ca488aa383c79c98b34797cb");
    EXPECT_EQ(aes.BiIgeEncrypt("data"), "");  // bi-IGE needs 64 bytes of IV
    // 31 and 33 surround the accepted length. 64, right for bi-IGE, is refused too instead of
    // being cut to its first half.
    for (std::size_t iv_size : {0, 16, 31, 33, 64}) {
        CAesCrypto other;
        other.SetKeyAndIv(key, std::string(iv_size, 'i'));
        EXPECT_EQ(other.IgeEncrypt("data"), "") << iv_size;
    }
    // The IV has the length bi-IGE needs, so the refusal comes from the 20-byte key.
    CAesCrypto bad_key;
    bad_key.SetKeyAndIv(std::string(20, 'k'), std::string(64, 'i'));
    EXPECT_EQ(bad_key.BiIgeEncrypt("data"), "");
}
