// The core's exception base.
//
// Contract: only two kinds of failure in the core travel as exceptions, XML
// errors (module qzerror_xml) and history database errors (module qzerror_db);
// asynchronous work reports codes instead. The client interface catches every
// qz_exception and returns (module << 16) | code, so both codes must stay
// within 16 bits. Instances are plain values: copyable, no shared state, safe
// to throw on any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

// Module codes: the high half of the result the client interface returns.
constexpr std::uint16_t qzerror_xml = 0x101;
constexpr std::uint16_t qzerror_db = 0x102;

class qz_exception : public std::exception {
public:
    qz_exception(std::uint16_t module, std::uint16_t code);
    ~qz_exception() override;

    std::uint16_t get_module() const noexcept { return m_module; }
    std::uint16_t get_code() const noexcept { return m_code; }

    // The message of the failure; the base has none.
    virtual std::wstring get_msg() const;
    // "[ 101][   9]Document Illegal": both codes in lower-case hexadecimal,
    // right-aligned in four places, then get_msg().
    std::wstring get_full_msg() const;

    // The two codes in the same bracketed form (ASCII), for code that only
    // knows std::exception.
    const char* what() const noexcept override { return m_what; }

private:
    std::uint16_t m_module;
    std::uint16_t m_code;
    char m_what[16];
};
