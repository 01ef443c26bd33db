/*
 * Checks RSA with PKCS#1 v1.5 padding against the openssl tool and Python's cryptography package,
 * so that neither direction is judged by the class alone. The fixture makes a key pair with
 * openssl and hands the class only the modulus and exponent, leaving the private half to the tool.
 * A later test reverses this: the class makes the key and Python gets the public half. Failed
 * operations are expected to show up as empty strings.
 */
#include "qzsys/RsaCrypto.h"

#include <gtest/gtest.h>

#include <random>

#include "qzsys/tests/Counterpart.h"

using qzsys::crypto::CRsaCrypto;
using qzsys_test::from_hex;
using qzsys_test::to_hex;

namespace {

// A 1024-bit key pair made by openssl for this test run, with its modulus and exponent bytes.
class RsaWithOpensslKey : public ::testing::Test {
protected:
    void SetUp() override {
        key_ = dir_.file("key.pem");
        auto made = qzsys_test::run({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                                     "rsa_keygen_bits:1024", "-out", key_});
        ASSERT_EQ(made.exit_code, 0) << made.err;
        auto modulus = qzsys_test::run({"openssl", "rsa", "-in", key_, "-noout", "-modulus"});
        ASSERT_EQ(modulus.exit_code, 0) << modulus.err;
        // The tool prints one line such as "Modulus=C3A1...", so the hex runs from after the '='
        // to the newline.
        const std::string text = modulus.out.substr(modulus.out.find('=') + 1);
        modulus_ = from_hex(text.substr(0, text.find('\n')));
        ASSERT_EQ(modulus_.size(), 128u);
    }

    // Runs one private-key operation, chosen by the options appended last. Data passes through
    // files, whose names are reused, so each call replaces the previous input and output. A bad
    // exit code is only an EXPECT, because ASSERT cannot be used in a function that returns a
    // value.
    std::string openssl_pkeyutl(const std::vector<std::string>& options, const std::string& input) {
        const std::string in = dir_.file("in"), out = dir_.file("out");
        qzsys_test::write_file(in, input);
        std::vector<std::string> argv = {
            "openssl", "pkeyutl", "-inkey", key_,       "-in",
            in,        "-out",    out,      "-pkeyopt", "rsa_padding_mode:pkcs1"};
        argv.insert(argv.end(), options.begin(), options.end());
        auto result = qzsys_test::run(argv);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        return qzsys_test::read_file(out);
    }

    qzsys_test::TempDir dir_;
    std::string key_;
    std::string modulus_;
    // The length is given because of the zero byte in the middle: built from the literal alone,
    // the string would end after the first byte. The value is 65537, big-endian.
    const std::string exponent_ = std::string("\x01\x00\x01", 3);
};

}  // namespace

TEST_F(RsaWithOpensslKey, PublicEncryptDecryptsWithOpenssl) {
    std::mt19937 rng(41);
    CRsaCrypto rsa;
    rsa.SetRemoteOption(modulus_, exponent_, 1);
    // The padding takes at least 11 bytes, so a 128-byte modulus holds at most 128 - 11 = 117
    // bytes of data. The 118 bytes tried after the loop are one too many.
    for (std::size_t length : {1, 32, 117}) {
        const std::string secret = qzsys_test::random_bytes(rng, length);
        const std::string ct = rsa.PublicEncrypt(secret);
        ASSERT_EQ(ct.size(), 128u);
        EXPECT_EQ(to_hex(openssl_pkeyutl({"-decrypt"}, ct)), to_hex(secret));
    }
    EXPECT_EQ(rsa.PublicEncrypt(std::string(118, 'x')), "");
}

TEST_F(RsaWithOpensslKey, PublicDecryptRecoversOpensslSignedData) {
    const std::string data = "server challenge \x01\x02\xff";
    const std::string signature = openssl_pkeyutl({"-sign"}, data);
    ASSERT_EQ(signature.size(), 128u);
    CRsaCrypto rsa;
    rsa.SetRemoteOption(modulus_, exponent_, 1);
    EXPECT_EQ(rsa.PublicDecrypt(signature), data);
    std::string forged = signature;
    // One flipped bit changes the whole recovered block, so the padding check fails and no data
    // comes back.
    forged[60] ^= 0x40;
    EXPECT_EQ(rsa.PublicDecrypt(forged), "");
}

TEST(RsaCrypto, LocalKeyWorksWithPythonCryptography) {
    CRsaCrypto rsa;
    EXPECT_FALSE(rsa.GenerateLocalKey(100, 1));  // a size OpenSSL refuses to make
    ASSERT_TRUE(rsa.GenerateLocalKey(1024, 1));
    std::string n = "", e = "";
    // 77 is a marker: the call succeeds yet leaves the padding argument as it was.
    int padding = 77;
    ASSERT_TRUE(rsa.GetLocalOption(n, e, padding));
    EXPECT_EQ(padding, 77);
    EXPECT_EQ(n.size(), 128u);
    EXPECT_EQ(to_hex(e), "010001");
    // The call reports success although no 2048-bit key is made; the unchanged modulus below
    // proves it.
    ASSERT_TRUE(rsa.GenerateLocalKey(2048, 1));  // keeps the key it has
    std::string n2, e2;
    rsa.GetLocalOption(n2, e2, padding);
    EXPECT_EQ(n2, n);

    const std::string message = "local key message";
    // The message is padded and signed as it is, without a digest, which is why Python passes None
    // as the hash when recovering it.
    const std::string signature = rsa.PrivateEncrypt(message);
    ASSERT_EQ(signature.size(), 128u);
    // Python encrypts to our public key and recovers our signed data.
    auto result = qzsys_test::python(R"(
import sys
from cryptography.hazmat.primitives.asymmetric import rsa, padding
n, e, sig = sys.stdin.read().split()
key = rsa.RSAPublicNumbers(int(e, 16), int(n, 16)).public_key()
print(key.recover_data_from_signature(bytes.fromhex(sig), padding.PKCS1v15(), None).hex())
print(key.encrypt(b'to the local key', padding.PKCS1v15()).hex())
)",
                                     to_hex(n) + " " + to_hex(e) + " " + to_hex(signature));
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto rows = qzsys_test::lines(result.out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(from_hex(rows[0]), message);
    EXPECT_EQ(rsa.PrivateDecrypt(from_hex(rows[1])), "to the local key");
    EXPECT_EQ(rsa.PrivateDecrypt(std::string(128, 'x')), "");

    // Without a remote key the public operations use the local pair.
    EXPECT_EQ(rsa.PrivateDecrypt(rsa.PublicEncrypt("round")), "round");
    EXPECT_EQ(rsa.PublicDecrypt(signature), message);
}

TEST(RsaCrypto, NoKeyGivesEmptyResults) {
    CRsaCrypto rsa;
    std::string n, e;
    int padding = 0;
    EXPECT_FALSE(rsa.GetLocalOption(n, e, padding));
    EXPECT_EQ(rsa.GenerateRemoteKey(), nullptr);
    EXPECT_EQ(rsa.PublicEncrypt("x"), "");
    EXPECT_EQ(rsa.PublicDecrypt(std::string(128, 'x')), "");
    EXPECT_EQ(rsa.PrivateEncrypt("x"), "");
    EXPECT_EQ(rsa.PrivateDecrypt(std::string(128, 'x')), "");
    // A modulus without an exponent makes no usable key, which shows only in the empty result of
    // the next call.
    rsa.SetRemoteOption(std::string(128, '\xff'), "", 1);
    EXPECT_EQ(rsa.PublicEncrypt("x"), "");
}
