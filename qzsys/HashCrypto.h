// Message digests of the system layer: MD5 and SHA-1 over bytes held in narrow strings.
//
// Contract
// - Bytes in, binary digest out (16 bytes for MD5, 20 for SHA-1); callers that need text render
//   it with txtutil::convert_to_hex_wcs. Callers convert wide text to UTF-8 first.
// - The free functions keep no state and may run on any thread. A CMd5Crypto or CSha1Crypto is
//   used by one thread at a time; after ...Final it starts over as if ...Init had been called.
// - A failure inside OpenSSL (a configuration that refuses MD5, say) throws std::runtime_error;
//   a digest is never returned short or empty.
// - Both digests are here because the service protocol and stored records fix them; they are
//   not a protection of their own and nothing new should choose them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

typedef struct evp_md_st EVP_MD;
typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace qzsys {
namespace crypto {

std::string simple_md5_buf(std::string_view bytes);
std::string simple_sha1_buf(std::string_view bytes);

namespace detail {

// A digest over several pieces, held in one OpenSSL digest context.
class CEvpDigest {
public:
    explicit CEvpDigest(const EVP_MD* md);
    virtual ~CEvpDigest();
    CEvpDigest(const CEvpDigest&) = delete;
    CEvpDigest& operator=(const CEvpDigest&) = delete;

protected:
    void Init();
    void Update(const void* data, std::size_t length);
    std::string Final();

private:
    const EVP_MD* m_md;
    EVP_MD_CTX* m_ctx;
};

}  // namespace detail

class CMd5Crypto : private detail::CEvpDigest {
public:
    CMd5Crypto();
    void Md5Init() { Init(); }
    void Md5Update(const void* data, std::size_t length) { Update(data, length); }
    void Md5Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
    // The 16-byte digest of everything added since the start.
    std::string Md5Final() { return Final(); }
};

class CSha1Crypto : private detail::CEvpDigest {
public:
    CSha1Crypto();
    void Sha1Init() { Init(); }
    void Sha1Update(const void* data, std::size_t length) { Update(data, length); }
    void Sha1Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
    // The 20-byte digest of everything added since the start.
    std::string Sha1Final() { return Final(); }
};

}  // namespace crypto
}  // namespace qzsys
