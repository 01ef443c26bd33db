// AES with a key and an initialisation vector, over OpenSSL's EVP ciphers.
//
// Contract
// - All data are bytes in narrow strings. The key is 16, 24 or 32 bytes (AES-128/192/256); any
//   other length makes every operation return an empty string. The modes that take an IV need
//   exactly 16 bytes of it (IGE 32, bi-IGE 64) and return an empty string otherwise.
// - Every call starts from the stored IV and leaves it unchanged. The padded modes pad
//   PKCS #7 style: 1 to 16 bytes of value n, a whole block when the input fills its blocks.
// - CbcDecrypt checks the padding completely and throws std::out_of_range when the input is
//   empty, not whole blocks, or its padding is not well formed; a bad ciphertext is never
//   returned as text.
// - Inputs of any length are handled; none is cut at 2 GiB.
// - One object is used by one thread at a time; it holds no shared state.
#pragma once

#include <cstddef>
#include <string>

namespace qzsys {
namespace crypto {

class CAesCrypto {
public:
    CAesCrypto() = default;
    virtual ~CAesCrypto() = default;

    void SetKeyAndIv(const std::string& key, const std::string& iv);
    // Whether the stored key can be used (to encrypt or decrypt: AES takes the same sizes).
    bool SetEncryptKey();
    bool SetDecryptKey();

    std::string CbcEncrypt(const std::string& data);
    std::string CbcDecrypt(const std::string& data);

    // One block: the first 16 bytes of the input (empty when it has fewer). Decryption returns
    // the plain block up to its first zero byte.
    std::string Encrypt(const std::string& block);
    std::string Decrypt(const std::string& block);
    std::string EcbEncrypt(const std::string& block);
    std::string EcbDecrypt(const std::string& block);

    // Stream modes over the padded input; `position` is the offset within the current block,
    // carried from one call to the next.
    std::string Cfb128Encrypt(const std::string& data, int& position);
    std::string Cfb1Encrypt(const std::string& data, int& position);
    std::string Cfb8Encrypt(const std::string& data, int& position);
    std::string Ofb128Encrypt(const std::string& data, int& position);
    std::string Ctr128Encrypt(const std::string& data, unsigned int& position);

    // Infinite garble extension over the padded input. IGE takes a 32-byte IV (the block
    // before the first ciphertext block, then the one before the first plain block); bi-IGE
    // runs IGE forward and then backward over the blocks, with a 64-byte IV (two IGE IVs, in
    // the order of the passes) and the stored key in both passes. Any other IV length gives
    // an empty result.
    std::string IgeEncrypt(const std::string& data);
    std::string BiIgeEncrypt(const std::string& data);

    // PKCS #7 padding to whole 16-byte blocks, and its checked removal (std::out_of_range on a
    // malformed block).
    static std::string FillFinalBlock(const std::string& data);
    static std::string FlushFinalBlock(const std::string& plain);

    // The most bytes one OpenSSL update is given (whole blocks; OpenSSL lengths are int, so by
    // default the largest multiple of 16 below 2^31). Inputs of any size are handled: longer
    // ones go in several updates. Tests lower it to exercise that path on small inputs.
    static std::size_t& MaxUpdateBytes();

private:
    std::string m_key;
    std::string m_iv;
};

}  // namespace crypto
}  // namespace qzsys
