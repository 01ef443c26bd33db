/*
 * Identifies shared files by a sampled MD5, keeps the records that let a broken download continue,
 * and chooses the names a received file gets on disk. A resume record is one line of four
 * comma-separated fields, stored under a name hashed from the share's own data so that the same
 * share finds it again. A peer's name is first made plain and short enough; the free-name
 * functions then add a number or ".tmp" within the room left for them. No state is kept between
 * calls, and the name functions only look at the folder without creating anything.
 */
#include "qzbiz/share/FileShareFiles.h"

#include <boost/filesystem.hpp>
#include <fstream>

#include "qzsys/HashCrypto.h"
#include "qzsys/QzFile.h"
#include "qzsys/TxtUtil.h"

namespace qzbiz::sharefiles {

namespace {

constexpr std::size_t kSample = 1024;
constexpr std::size_t kMaxNameUnits = 200;
// The file system's 255 bytes, less room for the longest "(n)" and ".tmp" the
// free names add.
constexpr int kMaxNameBytes = 255 - 7 - 4;

// An empty result means that hashing failed; SampleMd5 tests for it.
std::wstring Md5Hex(const std::string& bytes) {
    try {
        return qzsys::txtutil::convert_to_hex_wcs(qzsys::crypto::simple_md5_buf(bytes),
                                                  qzsys::txtutil::hex_case_lower);
    } catch (const std::exception&) {
        return std::wstring();
    }
}

// Answers false only when the name is surely free: a probe that fails for another reason counts as
// taken. Links are not followed, so a dangling link also occupies its name.
bool Exists(const std::wstring& folder, const std::wstring& name) {
    std::wstring path;
    if (!qzsys::file::join_plain_name(folder, name, path)) return true;  // never choose it
    boost::system::error_code ec;
    const auto type =
        boost::filesystem::symlink_status(qzsys::file::to_native_path(path), ec).type();
    return type != boost::filesystem::file_not_found;
}

// Numbers tried before a name is given up on (a folder that answers every probe with an
// error must not hold a receive in a loop).
constexpr unsigned kMaxNumber = 100000;

// A short read is a failure, so a file that shrinks meanwhile is not hashed with stale or zero
// bytes.
bool ReadAt(std::ifstream& in, std::uint64_t offset, char* to, std::size_t n) {
    in.seekg(std::streamoff(offset));
    in.read(to, std::streamsize(n));
    return std::size_t(in.gcount()) == n;
}

}  // namespace

bool SampleMd5(const std::wstring& path, std::uint64_t& size, std::wstring& md5) {
    const auto native = qzsys::file::to_native_path(path);
    boost::system::error_code ec;
    const std::uint64_t n = boost::filesystem::file_size(native, ec);
    if (ec) return false;
    std::ifstream in(native.string(), std::ios::binary);
    if (!in) return false;
    // The hash always covers 3072 bytes. A shorter file is read whole and padded with zeros, and
    // an empty one is hashed as zeros without a read.
    std::string sample(3 * kSample, '\0');
    if (n > 3 * kSample) {
        // The samples are the start, the end and a piece about a third in: offsets 0, 4976 and
        // 2000 for 6000 bytes. Their order is part of the digest.
        if (!ReadAt(in, 0, &sample[0], kSample) ||
            !ReadAt(in, n - kSample, &sample[kSample], kSample) ||
            !ReadAt(in, n / 2 - n / 6, &sample[2 * kSample], kSample))
            return false;
    } else if (n && !ReadAt(in, 0, &sample[0], std::size_t(n))) {
        return false;
    }
    std::wstring text = Md5Hex(sample);
    if (text.empty()) return false;
    size = n;
    md5 = std::move(text);
    return true;
}

// Every part must be the same at a later accept, or the record is not found. The same file from
// another sender gets its own record.
std::wstring BreakResumeFileName(const CFileShareInfo& share, const std::wstring& senderId) {
    const std::wstring key = share.m_md5 + share.m_peerId + std::to_wstring(share.m_fileSize) +
                             (share.m_multiReceiver ? L"1" : L"0") + senderId + share.m_ownSid;
    return Md5Hex(qzsys::txtutil::convert_wcs_to_utf8(key)) + L".fbr";
}

// ReadBreakResumeRecord expects this order and exactly four fields, so a record whose folder or
// name holds a comma is refused there.
std::wstring BreakResumeText(const TBreakResumeInfo& info) {
    return info.m_saveFolder + L"," + info.m_fileName + L"," + info.m_tempFileName + L"," +
           info.m_md5;
}

bool WriteBreakResumeRecord(const std::wstring& path, const std::wstring& text) {
    return qzsys::file::write_wstring_to_file(text, path, qzsys::file::EFlagCode_Utf8WithBom);
}

bool ReadBreakResumeRecord(const std::wstring& path, TBreakResumeInfo& info) {
    std::wstring text;
    if (!qzsys::file::read_file_to_wstring(path, text)) return false;
    std::vector<std::wstring> parts;
    for (std::size_t from = 0;;) {
        const std::size_t comma = text.find(L',', from);
        parts.push_back(text.substr(from, comma == std::wstring::npos ? comma : comma - from));
        if (comma == std::wstring::npos) break;
        from = comma + 1;
    }
    // Must come before the fields are used by index. An empty text gives one empty part and is
    // refused here.
    if (parts.size() != 4) return false;
    for (const auto& p : parts)
        if (p.empty()) return false;
    // A record's names come from an earlier share: they must still be plain names.
    if (!qzsys::file::is_plain_name(parts[1]) || !qzsys::file::is_plain_name(parts[2]))
        return false;
    // Filled in only after all checks, so a refused record leaves info as it was.
    info.m_saveFolder = parts[0];
    info.m_fileName = parts[1];
    info.m_tempFileName = parts[2];
    info.m_md5 = parts[3];
    return true;
}

std::wstring SafeShareFileName(const std::wstring& name) {
    std::wstring out;
    for (wchar_t c : name) {
        const bool bad =
            c == L'/' || c == L'\\' || c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0);
        out += bad ? L'_' : c;
    }
    if (out.size() > kMaxNameUnits) {
        // Keep the extension, which tells the user (and the system) what the file is.
        const std::size_t dot = out.rfind(L'.');
        std::wstring ext = (dot != std::wstring::npos && out.size() - dot <= 16) ? out.substr(dot)
                                                                                 : std::wstring();
        // 250 units ending in ".jpeg" become the first 195 plus the extension, 200 in all.
        out = out.substr(0, kMaxNameUnits - ext.size()) + ext;
        // Never leave half of a surrogate pair behind.
        const std::size_t cut = kMaxNameUnits - ext.size() - 1;
        if (out[cut] >= 0xD800 && out[cut] <= 0xDBFF) out[cut] = L'_';
    }
    if (qzsys::txtutil::size_of_utf8_converted_from_wcs(out) > kMaxNameBytes) {
        // Wide characters take up to three bytes each: cut on a character
        // boundary until the name fits in bytes, the extension kept.
        const std::size_t dot = out.rfind(L'.');
        const std::wstring ext = (dot != std::wstring::npos && dot > 0 && out.size() - dot <= 16)
                                     ? out.substr(dot)
                                     : std::wstring();
        std::wstring stem = out.substr(0, out.size() - ext.size());
        // 100 three-byte characters plus ".txt" take 304 bytes; the stem is cut to 80 characters,
        // which gives 244.
        while (!stem.empty() &&
               qzsys::txtutil::size_of_utf8_converted_from_wcs(stem + ext) > kMaxNameBytes) {
            stem.pop_back();
            // The unit just removed was the second half of a pair, so its first half goes too.
            if (!stem.empty() && stem.back() >= 0xD800 && stem.back() <= 0xDBFF) stem.pop_back();
        }
        out = stem + ext;
    }
    // Tested last, on the finished name: these three do not name a file inside the folder.
    if (out.empty() || out == L"." || out == L"..") return L"_";
    return out;
}

std::wstring FreeTemporaryName(const std::wstring& folder, const std::wstring& name) {
    if (!Exists(folder, name + L".tmp")) return name + L".tmp";
    // n ends at 99999, so "(n)" takes at most the 7 bytes that kMaxNameBytes leaves for it. A
    // larger kMaxNumber needs a smaller name limit.
    for (unsigned n = 1; n < kMaxNumber; ++n) {
        const std::wstring candidate = L"(" + std::to_wstring(n) + L")" + name;
        // A numbered name must be free both with and without ".tmp", so the finished file can take
        // it too.
        if (!Exists(folder, candidate) && !Exists(folder, candidate + L".tmp"))
            return candidate + L".tmp";
    }
    return std::wstring();
}

// Tries "a.txt", then "(1)a.txt", "(2)a.txt" and so on; the number goes in front so the extension
// stays last. An empty result means that no free name was found.
std::wstring FreeFinalName(const std::wstring& folder, const std::wstring& name) {
    if (!Exists(folder, name)) return name;
    for (unsigned n = 1; n < kMaxNumber; ++n) {
        const std::wstring candidate = L"(" + std::to_wstring(n) + L")" + name;
        if (!Exists(folder, candidate)) return candidate;
    }
    return std::wstring();
}

}  // namespace qzbiz::sharefiles
