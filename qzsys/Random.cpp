/*
 * Fills a string from OpenSSL's generator and throws on failure, so a partly filled buffer is
 * never returned.
 */
#include "qzsys/Random.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace qzsys {
namespace util {

std::string generate_random_buf(std::size_t count) {
    std::string out(count, '\0');
    for (std::size_t done = 0; done < count;) {
        // RAND_bytes takes an int length, hence chunks of at most INT_MAX bytes.
        const int chunk = static_cast<int>(std::min<std::size_t>(count - done, INT_MAX));
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&out[done]), chunk) != 1)
            throw std::runtime_error("no random bytes available");
        done += static_cast<std::size_t>(chunk);
    }
    return out;
}

}  // namespace util
}  // namespace qzsys
