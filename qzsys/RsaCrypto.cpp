/*
 * Runs RSA operations with a public or private key through OpenSSL's EVP interface. The four
 * encrypt and decrypt methods all go through rsa_operation, which reports a failure as an empty
 * string. The private ones use the stored local key pair, so GenerateLocalKey has to succeed
 * first. The public ones ask GenerateRemoteKey at each call, which builds a key from the stored
 * remote bytes or else shares the local pair.
 */
#include "qzsys/RsaCrypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

namespace qzsys {
namespace crypto {

// Drops one reference; a key shared through EVP_PKEY_up_ref is freed only when its last holder
// lets go.
void EvpPkeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

namespace {

struct CtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

struct BnFree {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

struct ParamBldFree {
    void operator()(OSSL_PARAM_BLD* bld) const { OSSL_PARAM_BLD_free(bld); }
};
struct ParamFree {
    void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};

enum class Operation { encrypt, decrypt, sign, verify_recover };

// One RSA operation of OpenSSL's four (the EVP forms of public encrypt, private decrypt,
// private encrypt and public decrypt), with the given padding; empty on any failure.
std::string rsa_operation(EVP_PKEY* key, Operation op, int padding, const std::string& input) {
    if (!key) return {};
    CtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx) return {};
    int ok = 0;
    switch (op) {
        case Operation::encrypt:
            ok = EVP_PKEY_encrypt_init(ctx.get());
            break;
        case Operation::decrypt:
            ok = EVP_PKEY_decrypt_init(ctx.get());
            break;
        case Operation::sign:
            ok = EVP_PKEY_sign_init(ctx.get());
            break;
        case Operation::verify_recover:
            ok = EVP_PKEY_verify_recover_init(ctx.get());
            break;
    }
    // The padding can be set only after the init call, because that call fixes which operation the
    // context serves.
    if (ok <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) <= 0) return {};
    const auto* in = reinterpret_cast<const unsigned char*>(input.data());
    // The buffer starts at the largest size the key can produce, 256 bytes for a 2048-bit key. The
    // call reads length as the capacity and overwrites it with the count written, so a decrypted
    // 20-byte text is cut to 20 bytes by the resize below.
    std::string output(static_cast<std::size_t>(EVP_PKEY_get_size(key)), '\0');
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    std::size_t length = output.size();
    switch (op) {
        case Operation::encrypt:
            ok = EVP_PKEY_encrypt(ctx.get(), out, &length, in, input.size());
            break;
        case Operation::decrypt:
            ok = EVP_PKEY_decrypt(ctx.get(), out, &length, in, input.size());
            break;
        case Operation::sign:
            ok = EVP_PKEY_sign(ctx.get(), out, &length, in, input.size());
            break;
        case Operation::verify_recover:
            ok = EVP_PKEY_verify_recover(ctx.get(), out, &length, in, input.size());
            break;
    }
    if (ok <= 0) return {};
    output.resize(length);
    return output;
}

EvpPkeyPtr public_key_from(const std::string& modulus, const std::string& exponent) {
    BnPtr n(BN_bin2bn(reinterpret_cast<const unsigned char*>(modulus.data()),
                      static_cast<int>(modulus.size()), nullptr));
    BnPtr e(BN_bin2bn(reinterpret_cast<const unsigned char*>(exponent.data()),
                      static_cast<int>(exponent.size()), nullptr));
    std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
    // The builder keeps only pointers to the numbers until OSSL_PARAM_BLD_to_param copies them, so
    // n and e must stay alive up to that call.
    if (!n || !e || !bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()))
        return nullptr;
    std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
    CtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
        return nullptr;
    return EvpPkeyPtr(key);
}

void append_bn_param(const EVP_PKEY* key, const char* name, std::string& out) {
    BIGNUM* raw = nullptr;
    if (!EVP_PKEY_get_bn_param(key, name, &raw)) return;
    BnPtr bn(raw);
    // BN_num_bytes counts no leading zero bytes, so the length follows the value: the exponent
    // 65537 is appended as the three bytes 01 00 01.
    std::string bytes(static_cast<std::size_t>(BN_num_bytes(bn.get())), '\0');
    BN_bn2bin(bn.get(), reinterpret_cast<unsigned char*>(bytes.data()));
    out += bytes;
}

}  // namespace

void CRsaCrypto::SetRemoteOption(const std::string& modulus, const std::string& exponent,
                                 int padding) {
    m_remoteModulus = modulus;
    m_remoteExponent = exponent;
    m_remotePadding = padding;
}

bool CRsaCrypto::GenerateLocalKey(int bits, int padding) {
    // Stored before the check for an existing key, so a repeated call still changes the padding
    // while bits is ignored and the old pair stays.
    m_localPadding = padding;
    if (m_localKey) return true;
    CtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) <= 0)
        return false;
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_generate(ctx.get(), &key) <= 0) return false;
    m_localKey.reset(key);
    return true;
}

bool CRsaCrypto::GetLocalOption(std::string& modulus, std::string& exponent, int&) const {
    if (!m_localKey) return false;
    // Both values are appended, so strings that already hold something keep it in front.
    append_bn_param(m_localKey.get(), OSSL_PKEY_PARAM_RSA_N, modulus);
    append_bn_param(m_localKey.get(), OSSL_PKEY_PARAM_RSA_E, exponent);
    return true;
}

EvpPkeyPtr CRsaCrypto::GenerateRemoteKey() {
    if (m_remoteModulus.empty() || m_remoteExponent.empty()) {
        // The fallback overwrites the remote padding, which then stays at the local value until
        // SetRemoteOption sets it again.
        m_remotePadding = m_localPadding;
        if (!m_localKey) return nullptr;
        // The returned pointer frees its key like any owner, so it needs a reference of its own;
        // without this the caller's release would destroy the key m_localKey still holds.
        EVP_PKEY_up_ref(m_localKey.get());
        return EvpPkeyPtr(m_localKey.get());
    }
    return public_key_from(m_remoteModulus, m_remoteExponent);
}

std::string CRsaCrypto::PublicEncrypt(const std::string& data) {
    // The key is fetched in a statement of its own because GenerateRemoteKey may change
    // m_remotePadding, which the next line reads.
    EvpPkeyPtr key = GenerateRemoteKey();
    return rsa_operation(key.get(), Operation::encrypt, m_remotePadding, data);
}

std::string CRsaCrypto::PublicDecrypt(const std::string& data) {
    EvpPkeyPtr key = GenerateRemoteKey();
    return rsa_operation(key.get(), Operation::verify_recover, m_remotePadding, data);
}

std::string CRsaCrypto::PrivateEncrypt(const std::string& data) {
    // With no digest set on the context, the data is padded and signed as it stands. Under PKCS #1
    // version 1.5 it may be at most 11 bytes shorter than the modulus, 245 bytes for a 2048-bit
    // key.
    return rsa_operation(m_localKey.get(), Operation::sign, m_localPadding, data);
}

std::string CRsaCrypto::PrivateDecrypt(const std::string& data) {
    return rsa_operation(m_localKey.get(), Operation::decrypt, m_localPadding, data);
}

}  // namespace crypto
}  // namespace qzsys
