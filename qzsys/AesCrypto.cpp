/*
 * Encrypts and decrypts byte strings with AES through OpenSSL's EVP interface, in block, chained,
 * stream and garble-extension modes. The key and IV must be stored with SetKeyAndIv first; each
 * later call reads them and builds a fresh cipher context, so no chaining state passes from one
 * call to the next. Most modes pad the data and go through run_cipher, while the IGE modes pad it
 * and go through ige_pass. A refused key or IV gives an empty string, whereas CBC decryption
 * throws for malformed data or padding.
 */
#include "qzsys/AesCrypto.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace qzsys {
namespace crypto {

namespace {

constexpr std::size_t kBlock = 16;

// The values index the rows of the table in cipher_for without a range check, so a new mode needs
// its row at the same place.
enum class Mode { ecb, cbc, cfb128, cfb1, cfb8, ofb, ctr };

const EVP_CIPHER* cipher_for(Mode mode, std::size_t key_length) {
    using Cipher = const EVP_CIPHER* (*)();
    // One row per mode, in the order of Mode; one column per key size.
    static const Cipher table[][3] = {
        {EVP_aes_128_ecb, EVP_aes_192_ecb, EVP_aes_256_ecb},
        {EVP_aes_128_cbc, EVP_aes_192_cbc, EVP_aes_256_cbc},
        {EVP_aes_128_cfb128, EVP_aes_192_cfb128, EVP_aes_256_cfb128},
        {EVP_aes_128_cfb1, EVP_aes_192_cfb1, EVP_aes_256_cfb1},
        {EVP_aes_128_cfb8, EVP_aes_192_cfb8, EVP_aes_256_cfb8},
        {EVP_aes_128_ofb, EVP_aes_192_ofb, EVP_aes_256_ofb},
        {EVP_aes_128_ctr, EVP_aes_192_ctr, EVP_aes_256_ctr},
    };
    // The key length in bytes picks the column: 24 gives column 1, the AES-192 ciphers. Other
    // lengths give -1, which must be caught before the table is indexed.
    const int k = key_length == 16 ? 0 : key_length == 24 ? 1 : key_length == 32 ? 2 : -1;
    return k < 0 ? nullptr : table[static_cast<int>(mode)][k]();
}

// Lets unique_ptr release the context on every return path, including the early failures.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// Runs one whole cipher operation without EVP's own padding (ours is explicit). `position`,
// when given, is the stream modes' offset within the current block, in and out. Returns false
// when the key or IV is refused or OpenSSL fails.
bool run_cipher(Mode mode, bool encrypt, const std::string& key, const std::string& iv,
                const std::string& input, std::string& output, int* position = nullptr) {
    const EVP_CIPHER* cipher = cipher_for(mode, key.size());
    if (!cipher) return false;
    // ECB reports an IV length of 0, so it passes with an empty IV; the other modes need exactly
    // 16 bytes.
    if (EVP_CIPHER_get_iv_length(cipher) > 0 && iv.size() != kBlock) return false;
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return false;
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    const auto* v = EVP_CIPHER_get_iv_length(cipher) > 0
                        ? reinterpret_cast<const unsigned char*>(iv.data())
                        : nullptr;
    if (!EVP_CipherInit_ex(ctx.get(), cipher, nullptr, k, v, encrypt ? 1 : 0)) return false;
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // This has to follow the init call, which starts the offset at zero.
    if (position && !EVP_CIPHER_CTX_set_num(ctx.get(), *position)) return false;
    // One spare block beyond the input covers what EVP may write; the string is cut to the true
    // length at the end.
    output.resize(input.size() + kBlock);
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    const auto* in = reinterpret_cast<const unsigned char*>(input.data());
    // OpenSSL takes an int length: longer inputs go in several updates of whole blocks, which
    // the context chains exactly as one long update would.
    const std::size_t step = CAesCrypto::MaxUpdateBytes();
    // done counts input consumed and produced counts output written. They are kept apart because
    // an update reports its own output length, and the next write must start there.
    std::size_t done = 0, produced = 0;
    int written = 0, tail = 0;
    while (done < input.size()) {
        const std::size_t n = std::min(step, input.size() - done);
        if (!EVP_CipherUpdate(ctx.get(), out + produced, &written, in + done,
                              static_cast<int>(n))) {
            output.clear();
            return false;
        }
        done += n;
        produced += static_cast<std::size_t>(written);
    }
    // With padding off this adds no block, but in ECB and CBC it fails if a partial block is left
    // over, so callers pass whole blocks.
    if (!EVP_CipherFinal_ex(ctx.get(), out + produced, &tail)) {
        output.clear();
        return false;
    }
    output.resize(produced + static_cast<std::size_t>(tail));
    if (position) *position = EVP_CIPHER_CTX_get_num(ctx.get());
    return true;
}

// One block: the first 16 bytes of the input; a decrypted block ends at its first zero byte.
std::string one_block(bool encrypt, const std::string& key, const std::string& block) {
    std::string out;
    // A block shorter than 16 bytes gives an empty string, as does a refused key.
    if (block.size() < kBlock ||
        !run_cipher(Mode::ecb, encrypt, key, {}, block.substr(0, kBlock), out))
        return {};
    // A block without a zero byte keeps all 16 bytes, because strlen then stops at the string's
    // own terminator.
    if (!encrypt) out.resize(std::strlen(out.c_str()));
    return out;
}

// Pads even for stream modes, so a successful result is at least 16 bytes long and an empty one
// can only mean failure.
std::string padded_stream(Mode mode, const std::string& key, const std::string& iv,
                          const std::string& data, int& position) {
    std::string out;
    if (!run_cipher(mode, true, key, iv, CAesCrypto::FillFinalBlock(data), out, &position))
        return {};
    return out;
}

// Infinite garble extension over whole blocks: c[i] = E(p[i] ^ c[i-1]) ^ p[i-1], with c[-1]
// and p[-1] the two halves of `iv`. OpenSSL 3 has no EVP cipher for it, so each block goes
// through one AES-ECB context; `backward` walks the blocks from the last to the first (the
// second pass of bi-IGE). `data` is whole blocks; false when the key is refused.
bool ige_pass(const std::string& key, const unsigned char* iv, std::string& data, bool backward) {
    const EVP_CIPHER* cipher = cipher_for(Mode::ecb, key.size());
    if (!cipher) return false;
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || !EVP_EncryptInit_ex(ctx.get(), cipher, nullptr,
                                    reinterpret_cast<const unsigned char*>(key.data()), nullptr))
        return false;
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    unsigned char prevCipher[kBlock], prevPlain[kBlock], block[kBlock];
    std::memcpy(prevCipher, iv, kBlock);
    std::memcpy(prevPlain, iv + kBlock, kBlock);
    const std::size_t blocks = data.size() / kBlock;
    for (std::size_t n = 0; n < blocks; ++n) {
        // With three blocks, the backward walk visits offsets 32, 16 and 0.
        auto* at = reinterpret_cast<unsigned char*>(data.data()) +
                   kBlock * (backward ? blocks - 1 - n : n);
        for (std::size_t i = 0; i < kBlock; ++i) block[i] = at[i] ^ prevCipher[i];
        int written = 0;
        if (!EVP_EncryptUpdate(ctx.get(), block, &written, block, static_cast<int>(kBlock)) ||
            written != static_cast<int>(kBlock))
            return false;
        for (std::size_t i = 0; i < kBlock; ++i) block[i] ^= prevPlain[i];
        // The plaintext block must be saved before the next line overwrites it in place, since the
        // following block is masked with it.
        std::memcpy(prevPlain, at, kBlock);
        std::memcpy(at, block, kBlock);
        std::memcpy(prevCipher, block, kBlock);
    }
    return true;
}

}  // namespace

std::size_t& CAesCrypto::MaxUpdateBytes() {
    // Rounds INT_MAX down to whole blocks: 2147483647 becomes 2147483632. The reference exposes
    // one value shared by all calls; a changed value must stay a nonzero multiple of 16 within int
    // range, as zero would keep the loop in run_cipher from advancing.
    static std::size_t bytes = (static_cast<std::size_t>(INT_MAX) / kBlock) * kBlock;
    return bytes;
}

// Stores both unchecked; lengths are tested when an operation runs, because the IV size depends on
// the mode: 16 bytes for CBC and the stream modes, 32 for IGE, 64 for bi-IGE.
void CAesCrypto::SetKeyAndIv(const std::string& key, const std::string& iv) {
    m_key = key;
    m_iv = iv;
}

// Only tests that the stored key has a usable length; no key schedule is prepared or kept.
bool CAesCrypto::SetEncryptKey() { return cipher_for(Mode::ecb, m_key.size()) != nullptr; }

bool CAesCrypto::SetDecryptKey() { return cipher_for(Mode::ecb, m_key.size()) != nullptr; }

std::string CAesCrypto::FillFinalBlock(const std::string& data) {
    // n runs from 1 to 16, never 0: 5 bytes gain 11 bytes of value 11, and 16 bytes gain a whole
    // block of value 16. That way the last byte always tells how much to remove.
    const std::size_t n = kBlock - data.size() % kBlock;
    std::string padded = data;
    padded.append(n, static_cast<char>(n));
    return padded;
}

// Reverses FillFinalBlock: 32 bytes ending in four bytes of value 4 give back 28. Every padding
// byte is compared, not just the last.
std::string CAesCrypto::FlushFinalBlock(const std::string& plain) {
    if (plain.empty() || plain.size() % kBlock)
        throw std::out_of_range("AES-CBC: not whole blocks");
    const auto n = static_cast<unsigned char>(plain.back());
    if (n == 0 || n > kBlock) throw std::out_of_range("AES-CBC: bad padding");
    for (std::size_t i = plain.size() - n; i < plain.size(); ++i)
        if (static_cast<unsigned char>(plain[i]) != n)
            throw std::out_of_range("AES-CBC: bad padding");
    return plain.substr(0, plain.size() - n);
}

std::string CAesCrypto::CbcEncrypt(const std::string& data) {
    std::string out;
    if (!run_cipher(Mode::cbc, true, m_key, m_iv, FillFinalBlock(data), out)) return {};
    return out;
}

std::string CAesCrypto::CbcDecrypt(const std::string& data) {
    // Key and IV problems are sorted out first and return an empty string, so the exceptions below
    // concern only the data. An empty result may also be a genuine empty plaintext.
    if (!SetDecryptKey() || m_iv.size() != kBlock) return {};
    if (data.empty() || data.size() % kBlock) throw std::out_of_range("AES-CBC: not whole blocks");
    std::string plain;
    if (!run_cipher(Mode::cbc, false, m_key, m_iv, data, plain)) return {};
    return FlushFinalBlock(plain);
}

std::string CAesCrypto::Encrypt(const std::string& block) { return one_block(true, m_key, block); }

std::string CAesCrypto::Decrypt(const std::string& block) { return one_block(false, m_key, block); }

std::string CAesCrypto::EcbEncrypt(const std::string& block) {
    return one_block(true, m_key, block);
}

std::string CAesCrypto::EcbDecrypt(const std::string& block) {
    return one_block(false, m_key, block);
}

std::string CAesCrypto::Cfb128Encrypt(const std::string& data, int& position) {
    return padded_stream(Mode::cfb128, m_key, m_iv, data, position);
}

std::string CAesCrypto::Cfb1Encrypt(const std::string& data, int& position) {
    return padded_stream(Mode::cfb1, m_key, m_iv, data, position);
}

std::string CAesCrypto::Cfb8Encrypt(const std::string& data, int& position) {
    return padded_stream(Mode::cfb8, m_key, m_iv, data, position);
}

std::string CAesCrypto::Ofb128Encrypt(const std::string& data, int& position) {
    return padded_stream(Mode::ofb, m_key, m_iv, data, position);
}

std::string CAesCrypto::Ctr128Encrypt(const std::string& data, unsigned int& position) {
    // Reduces the caller's counter to an offset within a block, so 35 becomes 3.
    int pos = static_cast<int>(position % kBlock);
    std::string out = padded_stream(Mode::ctr, m_key, m_iv, data, pos);
    // On failure the caller's position keeps its old value.
    if (!out.empty()) position = static_cast<unsigned int>(pos);
    return out;
}

std::string CAesCrypto::IgeEncrypt(const std::string& data) {
    // The 32 bytes are the two starting halves that ige_pass reads without checking, so the size
    // must be tested here.
    if (m_iv.size() != 2 * kBlock) return {};
    std::string out = FillFinalBlock(data);
    // A failed pass may leave some blocks already replaced, so the buffer is dropped.
    if (!ige_pass(m_key, reinterpret_cast<const unsigned char*>(m_iv.data()), out, false))
        return {};
    return out;
}

std::string CAesCrypto::BiIgeEncrypt(const std::string& data) {
    if (m_iv.size() != 4 * kBlock) return {};
    const auto* iv = reinterpret_cast<const unsigned char*>(m_iv.data());
    std::string out = FillFinalBlock(data);
    // The second pass runs over the output of the first, from the last block back, with its own 32
    // IV bytes starting at offset 32. The order matters, and || skips it if the first pass fails.
    if (!ige_pass(m_key, iv, out, false) || !ige_pass(m_key, iv + 2 * kBlock, out, true)) return {};
    return out;
}

}  // namespace crypto
}  // namespace qzsys
