// Receiving side of small pictures carried inside the signalling, and the
// checks that keep peer-supplied names from choosing where we write.
//
// Contract: main thread (the transfer manager's); no locking. A receiver owns
// its file descriptor and closes it when destroyed. Chunks are outside input:
// one that does not continue exactly where the previous one ended, whose
// decoded length differs from its end - start + 1, or that runs past the
// offered size, is refused and changes nothing on disk.
#pragma once

#include <cstdint>
#include <string>

namespace qzbiz {

// A peer-offered file or folder name that may name a target in our folder:
// not empty, not "." or "..", no "/" or "\", no control characters, at most
// 255 bytes of UTF-8.
bool IsSafePeerName(const std::wstring& name);
// A peer-supplied path inside a folder: relative, each part a safe name.
bool IsSafeRelativePath(const std::wstring& path);

// Pictures are taken without asking only from contacts not blacklisted, and
// only up to this size, so a stranger cannot fill the disk.
constexpr std::uint64_t kAutoAcceptPictureCap = 10u << 20;
bool ShouldAutoAcceptPicture(std::uint64_t size, bool senderBlacklisted);

// The folder, below the pictures' folder, that one sender's pictures are kept
// in: a plain name made from the sender's address (percent-encoded, so two
// addresses of up to 200 characters never share one).
std::wstring PictureSenderFolder(const std::wstring& senderUri);

// Creates the missing folders of `path` (everything before its last "/"),
// owner-only.
void CreateParentFolders(const std::string& path);

class CInlinePictureReceiver {
public:
    enum Result { kWritten, kComplete, kRefused, kWriteFailed };

    CInlinePictureReceiver() = default;
    ~CInlinePictureReceiver();
    CInlinePictureReceiver(const CInlinePictureReceiver&) = delete;
    CInlinePictureReceiver& operator=(const CInlinePictureReceiver&) = delete;

    // Creates the target (owner-only); false on failure, also when anything is
    // already there: an existing file is never opened or cut.
    bool Open(const std::string& target, std::uint64_t size);
    Result Write(std::uint64_t start, std::uint64_t end, const std::string& bytes);
    std::uint64_t Received() const { return m_received; }
    bool IsOpen() const { return m_fd >= 0; }
    int Descriptor() const { return m_fd; }

private:
    int m_fd = -1;
    std::uint64_t m_size = 0;
    std::uint64_t m_received = 0;
};

}  // namespace qzbiz
