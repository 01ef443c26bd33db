// The files of the share-content path: the sender's file check text, the receiver's resume
// record and the names a received file is stored under.
//
// Contract
// - Plain functions, any thread, no locks; nothing throws past them.
// - A name that comes from the peer becomes a path only through SafeShareFileName: the result
//   is one plain path component (no separator, no control character, not "." or ".."), so a
//   received file is never written outside its save folder.
// - The resume record is replaced atomically (a reader sees the old record or the new one);
//   one that lacks the byte-order mark or does not hold four non-empty fields is ignored.
#pragma once

#include <cstdint>
#include <string>

#include "qzbiz/share/FileShareRecords.h"

namespace qzbiz::sharefiles {

// The check text of a file: the lower-case hex MD5 of a 3072-byte sample (the first, the last
// and a middle 1024 bytes; a small file's bytes followed by zeros). False when the file cannot
// be opened or read.
bool SampleMd5(const std::wstring& path, std::uint64_t& size, std::wstring& md5);

// The record's file name: the lower-case hex MD5 of the key's UTF-8 text, then ".fbr".
std::wstring BreakResumeFileName(const CFileShareInfo& share, const std::wstring& senderId);
// Save folder, file name, temporary file name and check text joined by ",".
std::wstring BreakResumeText(const TBreakResumeInfo& info);
bool WriteBreakResumeRecord(const std::wstring& path, const std::wstring& text);
// Fills the four fields; false (info untouched) for a record that is missing or malformed.
bool ReadBreakResumeRecord(const std::wstring& path, TBreakResumeInfo& info);

// A peer's file name made safe to store: path separators, NUL and control characters become
// "_", "." and ".." become "_", an empty name becomes "_", and the name is cut to 200 units
// and to what fits, with a "(n)" before and ".tmp" after, in the file system's 255 bytes
// (on a character boundary, the extension kept).
std::wstring SafeShareFileName(const std::wstring& name);
// The temporary name for name in folder: name + ".tmp" when nothing of that name is there,
// else "(n)" + name + ".tmp" for the first n with neither "(n)" + name nor its ".tmp".
std::wstring FreeTemporaryName(const std::wstring& folder, const std::wstring& name);
// The final name: name when free in folder, else "(n)" + name for the first free n.
// Both give an empty name when no number up to 100000 is free.
std::wstring FreeFinalName(const std::wstring& folder, const std::wstring& name);

}  // namespace qzbiz::sharefiles
