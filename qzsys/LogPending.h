// TEMPORARY stand-ins used by the logger until the system layer's own text,
// time and file services are on main. Each is the smallest subset the logger
// calls, with the same names, so switching over is a change of include and
// namespace. This whole file is deleted once they land.
#pragma once

#include <sys/time.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace qzsys::logimpl::pending {

inline std::string convert_wcs_to_utf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = static_cast<uint32_t>(text[i]) & 0xFFFF;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() &&
            (static_cast<uint32_t>(text[i + 1]) & 0xFC00) == 0xDC00) {
            c = 0x10000 + ((c - 0xD800) << 10) + ((static_cast<uint32_t>(text[++i]) & 0x3FF));
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Appends the non-empty pieces between separators to the list.
inline bool wcs_split(const std::wstring& text, const wchar_t* sep, std::vector<std::wstring>& list) {
    const std::wstring separator(sep);
    size_t from = 0;
    while (from <= text.size()) {
        size_t at = text.find(separator, from);
        if (at == std::wstring::npos) at = text.size();
        if (at > from) list.push_back(text.substr(from, at - from));
        from = at + separator.size();
    }
    return !list.empty();
}

// Appends the text with the five XML entities, and characters below 32 as "&#x%02X;".
inline void encode_string(const std::wstring& text, std::wstring& out) {
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    for (wchar_t c : text) {
        switch (c) {
            case L'"': out += L"&quot;"; break;
            case L'&': out += L"&amp;"; break;
            case L'\'': out += L"&apos;"; break;
            case L'<': out += L"&lt;"; break;
            case L'>': out += L"&gt;"; break;
            default:
                if (c >= 0 && c < 32) {
                    out += L"&#x";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                    out += L';';
                } else {
                    out += c;
                }
        }
    }
}

inline std::filesystem::path to_path(const std::wstring& p) {
    return std::filesystem::u8path(convert_wcs_to_utf8(p));
}

struct _QzDateTime {
    int32_t year, month, day_of_week, day, hour, minute, second, millisecond;
};

class CPcTime {
public:
    explicit CPcTime(int64_t v = 0) : m_value(v) {}
    static CPcTime Now() {
        timeval tv;
        gettimeofday(&tv, nullptr);
        return CPcTime(int64_t(tv.tv_sec) * 1000000 + tv.tv_usec);
    }
    static CPcTime FromInt64Value(int64_t v) { return CPcTime(v); }
    int64_t ToInt64Value() const { return m_value; }
    void LocalExplode(_QzDateTime& out) const {
        time_t s = static_cast<time_t>(m_value / 1000000);
        tm t{};
        localtime_r(&s, &t);
        out = {t.tm_year + 1900, t.tm_mon + 1, t.tm_wday, t.tm_mday,
               t.tm_hour,        t.tm_min,     t.tm_sec,  static_cast<int32_t>((m_value / 1000) % 1000)};
    }

private:
    int64_t m_value;
};

class CQzFile {
public:
    bool Open(const std::wstring& path, std::ios::openmode mode, int) {
        std::error_code ec;
        if (m_stream.is_open() && std::filesystem::exists(to_path(m_path), ec)) return true;
        if (m_stream.is_open()) m_stream.close();
        m_path = path;
        if (!std::filesystem::exists(to_path(path), ec)) std::ofstream(to_path(path)).close();
        m_stream.clear();
        m_stream.open(to_path(path), mode);
        return m_stream.is_open();
    }
    bool IsOpen() const { return m_stream.is_open(); }
    void Close() {
        if (m_stream.is_open()) m_stream.close();
    }
    bool Write(const std::string& bytes) {
        if (!m_stream.is_open()) return false;
        m_stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return static_cast<bool>(m_stream);
    }
    void Flush() { m_stream.flush(); }

private:
    std::wstring m_path;
    std::fstream m_stream;
};

struct CQzDirectory {
    static bool Create(const wchar_t* path) {
        if (!std::filesystem::exists(to_path(path))) std::filesystem::create_directories(to_path(path));
        return true;
    }
    static bool IsExist(const wchar_t* path) { return std::filesystem::exists(to_path(path)); }
    static bool Delete(const wchar_t* path) {
        std::filesystem::remove_all(to_path(path));
        return true;
    }
    static bool GetDirectories(const wchar_t* path, std::vector<std::wstring>& list) {
        std::error_code ec;
        if (!std::filesystem::is_directory(to_path(path), ec)) return false;
        std::vector<std::pair<std::filesystem::file_time_type, std::wstring>> found;
        for (auto& e : std::filesystem::directory_iterator(to_path(path))) {
            if (!e.is_directory()) continue;
            std::string u8 = e.path().u8string();
            std::wstring w(u8.begin(), u8.end());  // run folder names are ASCII
            found.emplace_back(e.last_write_time(), w);
        }
        std::stable_sort(found.begin(), found.end(),
                         [](auto& a, auto& b) { return a.first < b.first; });
        for (auto& f : found) list.push_back(f.second);
        return true;
    }
};

}  // namespace qzsys::logimpl::pending
