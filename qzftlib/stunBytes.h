// Network byte order reads and writes shared by the relay message and attribute code.
//
// Contract: plain functions on caller-owned bytes; the caller makes sure the bytes are there.
#pragma once

#include <cstdint>

namespace stun {
namespace bytes {

inline void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline void Put32(std::uint8_t* p, std::uint32_t v) {
    Put16(p, static_cast<std::uint16_t>(v >> 16));
    Put16(p + 2, static_cast<std::uint16_t>(v));
}
inline std::uint16_t Get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t Get32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(Get16(p)) << 16) | Get16(p + 2);
}

}  // namespace bytes
}  // namespace stun
