#include "qzsys/QzException.h"

#include <cstdio>
#include <cwchar>

qz_exception::qz_exception(std::uint16_t module, std::uint16_t code)
    : m_module(module), m_code(code) {
    std::snprintf(m_what, sizeof m_what, "[%4x][%4x]", unsigned{module}, unsigned{code});
}

qz_exception::~qz_exception() = default;

std::wstring qz_exception::get_msg() const { return std::wstring(); }

std::wstring qz_exception::get_full_msg() const {
    wchar_t codes[16];
    std::swprintf(codes, sizeof codes / sizeof codes[0], L"[%4x][%4x]", unsigned{m_module},
                  unsigned{m_code});
    return codes + get_msg();
}
