/*
 * Answers file questions, moves file data at given positions, finds unused file names and converts
 * text. The name finders share Exists, and FreeReceiveName first passes the name through
 * FitNameBytes so that the longer forms it tests still fit. Names are found free but not reserved,
 * so the caller has to create the file itself and cope with one that has appeared since.
 * URLEncodeEx builds on URLEncode, which asks isSafe about each UTF-8 byte.
 */
#include "qzftlib/SysHelper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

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
    // An empty search text matches at every position, so the loop below would never end.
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

// stat follows links, unlike Exists: a link whose target is gone is no file here, yet its name
// still counts as taken there.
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

// The lengths of parts are expected to add up to size; the array is used up on the way and has to
// be filled anew before another call.
ssize_t CSysHelper::TransferAt(bool write, int fd, iovec* parts, std::size_t count,
                               std::size_t size, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < size && count > 0) {
        const auto at = static_cast<off_t>(offset + done);
        // One call accepts at most IOV_MAX parts; the rest wait for the next round.
        const int n_parts = static_cast<int>(std::min<std::size_t>(count, IOV_MAX));
        const ssize_t n =
            write ? ::pwritev(fd, parts, n_parts, at) : ::preadv(fd, parts, n_parts, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) {
            if (!write) break;
            errno = EIO;
            return -1;
        }
        done += static_cast<std::size_t>(n);
        // With parts of 100 and 50 bytes and 120 moved, the first part is used up and passed, and
        // the second goes on 20 bytes further in with 30 left.
        for (auto left = static_cast<std::size_t>(n); left > 0 && count > 0;) {
            const std::size_t step = std::min(left, parts->iov_len);
            parts->iov_base = static_cast<std::uint8_t*>(parts->iov_base) + step;
            parts->iov_len -= step;
            left -= step;
            if (parts->iov_len == 0) {
                ++parts;
                --count;
            }
        }
    }
    return static_cast<ssize_t>(done);
}

std::string CSysHelper::MakeNewName(const std::string& path, bool) {
    if (!Exists(path)) return path;
    // The dot is looked for in the file's own name: a dot in a folder name must not move the
    // candidate into another folder.
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = path.rfind('.');
    // Without a dot in the file's own name the ending is empty: a.d/file gives a.d/file(0), while
    // a/b.txt gives a/b(0).txt.
    if (dot == std::string::npos || dot < nameStart) dot = path.size();
    const std::string stem = path.substr(0, dot);
    const std::string ending = path.substr(dot);
    for (char c = '0'; c <= '~'; ++c) {
        std::string candidate = stem + "(" + c + ")" + ending;
        if (!Exists(candidate)) return candidate;
    }
    return std::string();
}

std::string CSysHelper::FitNameBytes(const std::string& name) {
    // Room for the longest form: "(99999)" before, ".tmp.index" after.
    constexpr std::size_t kNameMax = 255 - 7 - 10;
    // The limit is 255 - 7 - 10 = 238 bytes. A 300-byte name ending in .mp4 is cut at 238 - 4 =
    // 234 bytes, or a little earlier, and gets its ending back.
    if (name.size() <= kNameMax) return name;
    const std::size_t dot = name.rfind('.');
    // A tail longer than 16 bytes, dot included, or one whose dot is the first character is not
    // taken as an extension and is cut like the rest.
    const std::string ending =
        dot != std::string::npos && dot > 0 && name.size() - dot <= 16 ? name.substr(dot) : "";
    std::size_t cut = kNameMax - ending.size();
    // Never in the middle of a character: back up over continuation bytes.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut) + ending;
}

std::string CSysHelper::FreeReceiveName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = FitNameBytes(path.substr(folder.size()));
    const auto free = [](const std::string& p) {
        return !Exists(p) && !Exists(p + ".tmp") && !Exists(p + ".tmp.index");
    };
    if (free(folder + name)) return folder + name;
    // The last number, 99999, is the widest prefix FitNameBytes leaves room for; raising the limit
    // means changing the 7 bytes there too.
    for (int n = 1; n < 100000; ++n) {
        const std::string candidate = folder + "(" + std::to_string(n) + ")" + name;
        if (free(candidate)) return candidate;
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
    // Bytes are taken as unsigned so that the shift below gives an index from 0 to 15: a slash,
    // 0x2F, becomes %2F.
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
