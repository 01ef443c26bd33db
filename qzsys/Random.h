// Random bytes of the system layer, for nonces and key material of the sign-in.
//
// Contract: bytes come from the operating system's cryptographic generator through OpenSSL, are
// never seeded by us and never repeat across runs. Safe to call from any thread at once.
#pragma once

#include <cstddef>
#include <string>

namespace qzsys {
namespace util {

// `count` random bytes. Throws std::runtime_error when the generator cannot deliver them: a
// predictable nonce or key must never be used in their place.
std::string generate_random_buf(std::size_t count);

}  // namespace util
}  // namespace qzsys
