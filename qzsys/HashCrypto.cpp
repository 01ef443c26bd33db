/*
 * Computes MD5 and SHA-1 through OpenSSL's EVP interface, either in one call or piece by piece in
 * a context that the constructor allocates and starts. A failed OpenSSL call becomes an exception,
 * so a caller gets a whole digest or none.
 */
#include "qzsys/HashCrypto.h"

#include <openssl/evp.h>

#include <new>
#include <stdexcept>

namespace qzsys {
namespace crypto {

namespace {

std::string one_shot(const EVP_MD* md, std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), digest, &length, md, nullptr))
        throw std::runtime_error("message digest failed");
    // The length is passed because a digest may contain zero bytes.
    return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace

std::string simple_md5_buf(std::string_view bytes) { return one_shot(EVP_md5(), bytes); }

std::string simple_sha1_buf(std::string_view bytes) { return one_shot(EVP_sha1(), bytes); }

namespace detail {

CEvpDigest::CEvpDigest(const EVP_MD* md) : m_md(md), m_ctx(EVP_MD_CTX_new()) {
    if (!m_ctx) throw std::bad_alloc();
    Init();
}

CEvpDigest::~CEvpDigest() { EVP_MD_CTX_free(m_ctx); }

void CEvpDigest::Init() {
    if (!EVP_DigestInit_ex(m_ctx, m_md, nullptr)) throw std::runtime_error("message digest failed");
}

void CEvpDigest::Update(const void* data, std::size_t length) {
    // An empty piece leaves the digest unchanged, and its pointer, which may be null, never
    // reaches OpenSSL.
    if (length && !EVP_DigestUpdate(m_ctx, data, length))
        throw std::runtime_error("message digest failed");
}

std::string CEvpDigest::Final() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_DigestFinal_ex(m_ctx, digest, &length))
        throw std::runtime_error("message digest failed");
    // A finalised context takes no more data until it is initialised again; the digest is already
    // in the local buffer.
    Init();
    return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace detail

CMd5Crypto::CMd5Crypto() : CEvpDigest(EVP_md5()) {}

CSha1Crypto::CSha1Crypto() : CEvpDigest(EVP_sha1()) {}

}  // namespace crypto
}  // namespace qzsys
