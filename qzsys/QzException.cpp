#include "qzsys/QzException.h"

#include <cstdio>
#include <cstring>

qz_exception::qz_exception(std::uint16_t module, std::uint16_t code)
    : m_module(module), m_code(code) {
    std::snprintf(m_what, sizeof m_what, "[%4x][%4x]", unsigned{module}, unsigned{code});
}

qz_exception::~qz_exception() = default;

std::wstring qz_exception::get_msg() const { return std::wstring(); }

std::wstring qz_exception::get_full_msg() const {
    // The codes as what() has them (ASCII, so each byte widens to itself).
    return std::wstring(m_what, m_what + std::strlen(m_what)) + get_msg();
}
