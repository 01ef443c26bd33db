// Stateless helpers of the window side: the one pair of conversions between the core's wide
// texts and Qt strings, GB 18030 byte lengths (the unit of every input-field limit), files and
// folders, images from the core's byte blocks, the MD5 text digest and a name's pinyin.
//
// Wide texts: the core's std::wstring/wchar_t* hold one UTF-16 code unit per 32-bit wchar_t
// (a character beyond U+FFFF is a surrogate pair). Qt strings are UTF-16 too, so both
// directions copy code units one for one and every text survives a round trip unchanged; this
// is the only place the window side converts. Main thread (no state, but Qt images and
// strings are used as the main thread uses them).
#pragma once

#include <QImage>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <string>

class ApplicationUtility {
public:
    // A new zero-terminated wide text of the string's UTF-16 units; nullptr for a null string.
    // Free it with freeConvertedString.
    static wchar_t* convertString(const QString& text);
    static void freeConvertedString(wchar_t* text);
    // The same as an owned wide string (empty for a null string).
    static std::wstring toWide(const QString& text);
    // The string of all the text's units, NULs included: the inverse of toWide, where
    // QString's own wide conversions would read each unit as a UTF-32 character.
    static QString fromWide(const std::wstring& text);
    // The same up to the first NUL; a null string for nullptr.
    static QString fromWide(const wchar_t* text);
    // The string of the text's units (low 16 bits of each wchar_t); a null string when the
    // text is missing or empty.
    static QString convertwcharString(const wchar_t* text);
    static QString convertwcharString(const std::wstring& text);

    // Bytes of the string in GB 18030 (one per ASCII character, two or four per other one);
    // 0 for an empty string. A lone surrogate counts as the replacement character.
    static int countStringLength(const QString& text);
    static QByteArray toGB18030(const QString& text);
    // Decodes GB 18030 bytes; an incomplete or invalid sequence becomes U+FFFD.
    static QString fromGB18030(const QByteArray& bytes);

    // True when the string is one UTF-16 unit whose UTF-8 form has three bytes (U+0800..U+FFFF).
    static bool isChineseCharacterWithWord(const QString& word);
    static bool judgeStringEqual(const QString& a, const QString& b);

    // True when something exists at the path, else whether it could be made (with parents).
    static bool createDirectory(const QString& path);
    // True when something exists at the path, else whether an empty file could be made.
    static bool createFile(const QString& path);

    // The portrait made from a byte block of the core (or a peer), decoded at the size the
    // windows show portraits: no larger than kPortraitSide on its longer side, its aspect
    // kept, never enlarged. A null image for no bytes, no image, or one whose declared size is
    // beyond kMaxPortraitPixels; such a picture is refused before anything is decoded.
    // The size the service hands portraits out at; the largest shown is 80. A kept portrait is
    // then 36 KiB of pixels, so 5,000 buddies' portraits stay under 200 MiB.
    static constexpr int kPortraitSide = 96;
    static constexpr qint64 kMaxPortraitPixels = 4096LL * 4096LL;
    // An http or https address with a host: the only kind the windows hand to the desktop.
    static bool isWebAddress(const QUrl& url);
    static QImage getImageFromBytes(const void* bytes, uint32_t length);

    // 32 lower-case hexadecimal digits of the MD5 of the string's UTF-16LE units, no BOM.
    static QString MD5String(const QString& text);
    // A plain modal alert (type 0, no parent window) with the title and the content; it
    // returns when the user has closed it. The wide form takes the core's texts; the
    // "OK or cancel" form offers no cancel either.
    static void showAlertWithTitle(const wchar_t* title, const wchar_t* content);
    static void showAlertWithTitleString(const QString& title, const QString& content);
    static void showAlertWithOKorCancel(const QString& title, const QString& content);

    // The name's full pinyin and its initials from the pinyin dictionary: a Chinese character
    // found in the dictionary gives its reading (and its first letter), one not found gives
    // nothing, every other character (an emoji's pair included) is kept in both. Either output
    // may be null.
    static void buildPinYinWithName(const QString& name, QString* pinYin,
                                    QString* abbreviationPinYin);
};
