#include "qzftlib/SysHelper.h"

#include <sys/stat.h>

#include "qzsys/TxtUtil.h"
#include "qzsys/Uuid.h"

namespace qzftlib {

namespace {

bool Exists(const std::string& path) {
    struct stat st;
    // lstat: a dangling link still occupies the name.
    return ::lstat(path.c_str(), &st) == 0;
}

template <class S>
void Replace(S& text, const S& from, const S& to) {
    if (from.empty()) return;
    for (std::size_t at = text.find(from); at != S::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

void CSysHelper::UnicodeToUTF_8(const std::wstring& text, std::string& out) {
    out = qzsys::txtutil::convert_wcs_to_utf8(text);
}

void CSysHelper::UTF_8ToUnicode(const std::string& text, std::wstring& out) {
    out = qzsys::txtutil::convert_utf8_to_wcs_lenient(text);
}

bool CSysHelper::IsFileExist(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool CSysHelper::GetFileSize(const std::string& path, std::int64_t& size) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    size = static_cast<std::int64_t>(st.st_size);
    return true;
}

bool CSysHelper::IsValid(int fd) {
    struct stat st;
    return fd != 0 && ::fstat(fd, &st) == 0;
}

std::string CSysHelper::MakeNewName(const std::string& path, bool) {
    if (!Exists(path)) return path;
    // The dot is looked for in the file's own name: a dot in a folder name must not move the
    // candidate into another folder.
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < nameStart) dot = path.size();
    const std::string stem = path.substr(0, dot);
    const std::string ending = path.substr(dot);
    for (char c = '0'; c <= '~'; ++c) {
        std::string candidate = stem + "(" + c + ")" + ending;
        if (!Exists(candidate)) return candidate;
    }
    return std::string();
}

bool CSysHelper::isSafe(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '_':
        case '!':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '-':
        case '.':
            return true;
        default:
            return false;
    }
}

std::string CSysHelper::URLEncode(const std::wstring& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : qzsys::txtutil::convert_wcs_to_utf8(text)) {
        if (isSafe(c)) {
            out += static_cast<char>(c);
        } else if (c == ' ' || (c >= '\t' && c <= '\r')) {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::wstring CSysHelper::URLEncodeEx(const std::wstring& text) {
    return qzsys::txtutil::convert_utf8_to_wcs_lenient(URLEncode(text));
}

std::string CSysHelper::GenerateUUID() {
    return qzsys::txtutil::convert_wcs_to_utf8(qzsys::uuid::generate_uuid());
}

void CSysHelper::string_replace(std::string& text, const std::string& from, const std::string& to) {
    Replace(text, from, to);
}

void CSysHelper::wstring_replace(std::wstring& text, const std::wstring& from,
                                 const std::wstring& to) {
    Replace(text, from, to);
}

}  // namespace qzftlib
