// Small system services of the transfer engine: text conversion, file queries, a free name for
// a received file, URL encoding for the HTTP relay, UUID text and text replacement.
//
// All operations are static and keep no state; any thread may call them at once. Wide text
// holds UTF-16 code units, as everywhere in the core, and every conversion goes through the
// system layer's text utilities: encoding never truncates (a unit with no UTF-8 form becomes
// U+FFFD) and decoding replaces each ill-formed sequence with U+FFFD and goes on, so a path
// with a bad byte keeps all its parts instead of being cut short to some other path.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>
#include <string>

namespace qzftlib {

class CSysHelper {
public:
    static void UnicodeToUTF_8(const std::wstring& text, std::string& out);
    static void UTF_8ToUnicode(const std::string& text, std::wstring& out);

    // The path can be examined and is not a directory.
    static bool IsFileExist(const std::string& path);
    // False when the path cannot be examined; else `size` := its size in bytes.
    static bool GetFileSize(const std::string& path, std::int64_t& size);
    // False for descriptor 0 and for a descriptor that cannot be examined.
    static bool IsValid(int fd);
    // Reads (preadv) or writes (pwritev) `size` bytes at `offset` through `count` parts, going
    // on after interruptions and partial transfers; the parts are moved on as it goes. The
    // count moved, short only when a read meets the end of the file; -1 with errno on failure
    // (a write that moves nothing fails with EIO).
    static ssize_t TransferAt(bool write, int fd, iovec* parts, std::size_t count, std::size_t size,
                              std::uint64_t offset);

    // `path` when nothing exists there; else the first of stem(0)ending, stem(1)ending, ... (the
    // characters in code order from "0" to "~") at which nothing exists, the stem and ending
    // split at the last "." of the file's own name. Empty when every candidate is taken: the
    // caller then reports the failure instead of overwriting anything.
    static std::string MakeNewName(const std::string& path, bool flag = false);

    // The name a receive starts under, free when it starts: `path` when neither it, nor its
    // temporary file (+ ".tmp"), nor that file's resume file (+ ".tmp.index") exists, else
    // "(n)" + the file's own name for the first n from 1 at which none of the three exists.
    // A name whose longest form would not fit in the file system's 255 bytes is first
    // shortened on a character boundary, its extension kept. Empty when nothing is free.
    static std::string FreeReceiveName(const std::string& path);
    // The file's own name shortened as FreeReceiveName does (unchanged when it fits).
    static std::string FitNameBytes(const std::string& name);

    // UTF-8 bytes of `text`: letters, digits and _ ! ' ( ) * - . stay; white space becomes
    // "+"; every other byte "%XX" in upper-case hexadecimal.
    static std::string URLEncode(const std::wstring& text);
    static std::wstring URLEncodeEx(const std::wstring& text);
    static bool isSafe(unsigned char c);

    static std::string GenerateUUID();

    // Replaces every occurrence of `from`, left to right, never searching inserted text again.
    static void string_replace(std::string& text, const std::string& from, const std::string& to);
    static void wstring_replace(std::wstring& text, const std::wstring& from,
                                const std::wstring& to);
};

}  // namespace qzftlib
