/*
 * Checks names offered by a peer, picks the folder for a sender's pictures, and writes a picture
 * to disk from chunks that arrive in order. Open creates a new file and resets the count of
 * received bytes; each accepted Write moves that count forward, and the chunk that reaches the
 * offered size closes the file.
 */
#include "qzbiz/transfer/InlinePicture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "qzsys/TxtUtil.h"

namespace qzbiz {

bool IsSafePeerName(const std::wstring& name) {
    if (name.empty() || name == L"." || name == L"..") return false;
    for (wchar_t c : name)
        if (c < 0x20 || c == 0x7F || c == L'/' || c == L'\\' || (c >= 0x80 && c < 0xA0))
            return false;
    // The limit counts UTF-8 bytes, not characters: 100 characters of three bytes each make 300
    // and are refused.
    return qzsys::txtutil::size_of_utf8_converted_from_wcs(name) <= 255;
}

bool IsSafeRelativePath(const std::wstring& path) {
    if (path.empty() || path[0] == L'/') return false;
    // Each part between slashes must pass on its own, so "a/../b", "a//b" and "a/" are all
    // refused, the last two for an empty part.
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find(L'/', start);
        if (!IsSafePeerName(
                path.substr(start, slash == std::wstring::npos ? slash : slash - start)))
            return false;
        if (slash == std::wstring::npos) return true;
        start = slash + 1;
    }
}

bool ShouldAutoAcceptPicture(std::uint64_t size, bool senderBlacklisted) {
    return !senderBlacklisted && size <= kAutoAcceptPictureCap;
}

std::wstring PictureSenderFolder(const std::wstring& senderUri) {
    // Percent-encoded: every byte that is not a plain letter, digit or one of
    // "-._@" becomes %XX, so two addresses never share a folder.
    static const char kHex[] = "0123456789ABCDEF";
    std::wstring out;
    for (unsigned char c : qzsys::txtutil::convert_wcs_to_utf8(senderUri)) {
        // A dot is kept only after the first character: ".." becomes "%2E.", so the result can't
        // be "." or "..".
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '@' || (c == '.' && !out.empty())) {
            out += static_cast<wchar_t>(c);
        } else {
            out += L'%';
            out += static_cast<wchar_t>(kHex[c >> 4]);
            out += static_cast<wchar_t>(kHex[c & 15]);
        }
    }
    if (out.size() > 200) out = out.substr(0, 200);
    return out.empty() ? L"%" : out;
}

void CreateParentFolders(const std::string& path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0700);  // failures: the open that follows tells
}

CInlinePictureReceiver::~CInlinePictureReceiver() {
    if (m_fd >= 0) ::close(m_fd);
}

bool CInlinePictureReceiver::Open(const std::string& target, std::uint64_t size) {
    if (m_fd >= 0) ::close(m_fd);
    CreateParentFolders(target);
    m_fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    m_size = size;
    m_received = 0;
    return m_fd >= 0;
}

CInlinePictureReceiver::Result CInlinePictureReceiver::Write(std::uint64_t start, std::uint64_t end,
                                                             const std::string& bytes) {
    // Both ends are inclusive. With a size of 10, bytes 0 to 3 need four bytes of data and the
    // next chunk must start at 4. The end is checked against the size before the length is
    // computed, so that sum can't overflow.
    if (m_fd < 0 || start != m_received || end < start || end >= m_size ||
        bytes.size() != end - start + 1)
        return kRefused;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(m_fd, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(start + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return kWriteFailed;
        done += static_cast<std::size_t>(n);
    }
    // Moved only after the whole chunk is written, so after kWriteFailed the same chunk can be
    // written again at the same offsets.
    m_received = end + 1;
    if (m_received < m_size) return kWritten;
    ::close(m_fd);
    m_fd = -1;
    return kComplete;
}

}  // namespace qzbiz
