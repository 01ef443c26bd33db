// RSA with a remote public key (big-endian modulus and exponent bytes) or a local key pair,
// over OpenSSL's EVP keys.
//
// Contract
// - All data are bytes in narrow strings. Padding modes are OpenSSL's numbers; 1 is PKCS #1
//   version 1.5, the only one the system passes.
// - The public-key operations use the remote key; while no remote modulus or exponent is set
//   they use the local key pair (and its padding) instead, and without one they fail.
// - Every failure (no key, input too long for the modulus, a bad ciphertext or signature) gives
//   an empty string; nothing is thrown past these calls except std::bad_alloc.
// - One object is used by one thread at a time. It owns its local key pair until destroyed; a
//   key built from the remote modulus and exponent lives for one operation.
#pragma once

#include <memory>
#include <string>

typedef struct evp_pkey_st EVP_PKEY;

namespace qzsys {
namespace crypto {

struct EvpPkeyFree {
    void operator()(EVP_PKEY* key) const;
};
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

class CRsaCrypto {
public:
    CRsaCrypto() = default;
    virtual ~CRsaCrypto() = default;
    CRsaCrypto(const CRsaCrypto&) = delete;
    CRsaCrypto& operator=(const CRsaCrypto&) = delete;

    void SetRemoteOption(const std::string& modulus, const std::string& exponent, int padding);

    // Keeps `padding` as the local padding; makes a key pair of `bits` with public exponent
    // 65537 unless one exists already. False when OpenSSL refuses (a size it does not make).
    bool GenerateLocalKey(int bits, int padding);
    // Appends the local modulus and public exponent as big-endian bytes; false without a local
    // key. The padding argument is not written.
    bool GetLocalOption(std::string& modulus, std::string& exponent, int& padding) const;

    // The key of the public-key operations (a new reference the caller owns), or none.
    EvpPkeyPtr GenerateRemoteKey();

    // Encrypts to the public key: the output has as many bytes as the modulus.
    std::string PublicEncrypt(const std::string& data);
    // Recovers data that the matching private key signed (PKCS #1 type 1, no digest).
    std::string PublicDecrypt(const std::string& data);
    // The same two directions with the local private key and the local padding.
    std::string PrivateEncrypt(const std::string& data);
    std::string PrivateDecrypt(const std::string& data);

private:
    EvpPkeyPtr m_localKey;
    int m_localPadding = 1;
    std::string m_remoteModulus;
    std::string m_remoteExponent;
    int m_remotePadding = 1;
};

}  // namespace crypto
}  // namespace qzsys
