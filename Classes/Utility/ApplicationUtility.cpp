/*
 * Converts text between Qt strings, the core's wide strings and GB 18030 bytes, and offers small
 * helpers for paths, portraits, digests, pinyin and alerts. Wide text is copied unit by unit,
 * while both GB 18030 directions go through one iconv loop with UTF-8 on the other side. Input
 * lengths are measured by doing that conversion and taking its size. Nothing is kept here between
 * calls; pinyin readings and the alert window come from shared objects fetched when needed.
 */
#include "Classes/Utility/ApplicationUtility.h"

#include <errno.h>
#include <iconv.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include "Classes/AlertWindow/IMAlertController.h"
#include "Classes/Utility/IMPinyinHandler.h"

namespace {

// One conversion through glibc's iconv; invalid input of the source is skipped one byte at a
// time, and an incomplete tail ends the conversion, both leaving `*failed` set.
std::string Iconv(const char* to, const char* from, const std::string& in, bool* failed) {
    *failed = false;
    std::string out;
    iconv_t cd = iconv_open(to, from);
    // iconv_open signals failure with minus one, not null, and there is then no descriptor to
    // close.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        *failed = true;
        return out;
    }
    // The cast only satisfies iconv's signature. iconv moves src and srcLeft forward itself, so
    // each pass resumes where the last one stopped.
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char buffer[4096];
    while (srcLeft > 0) {
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        // Append before looking at the result: iconv may have converted many characters before it
        // stopped, and they would be lost otherwise.
        out.append(buffer, dst - buffer);
        if (rc != static_cast<size_t>(-1)) continue;
        // A full buffer is no failure; the next pass empties it and goes on.
        if (errno == E2BIG) continue;
        *failed = true;
        // iconv stops at the offending byte, so stepping over it is what keeps the loop moving.
        // From GB 18030, the bytes 41 FF 42 give "AB" with the failure flag set.
        if (errno == EILSEQ) {
            ++src;
            --srcLeft;
            continue;
        }
        break;  // EINVAL: the input ends inside a character
    }
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    // A call without input makes iconv write out whatever it still holds, so it has to come before
    // the close.
    iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out.append(buffer, dst - buffer);
    iconv_close(cd);
    return out;
}

// One UTF-16 unit that may be a Chinese character: at or above U+0800, and not half of a pair.
bool IsChineseUnit(char16_t u) { return u >= 0x800 && !(u >= 0xD800 && u <= 0xDFFF); }

}  // namespace

wchar_t* ApplicationUtility::convertString(const QString& text) {
    // Null and empty differ: an empty, non-null string yields an array holding just the
    // terminator, which must be freed as well.
    if (text.isNull()) return nullptr;
    auto* out = new wchar_t[text.size() + 1];
    const auto* units = reinterpret_cast<const char16_t*>(text.utf16());
    for (qsizetype i = 0; i < text.size(); ++i) out[i] = static_cast<wchar_t>(units[i]);
    out[text.size()] = 0;
    return out;
}

// Matches the new[] in convertString; nullptr is accepted, so the result for a null string can be
// passed too.
void ApplicationUtility::freeConvertedString(wchar_t* text) { delete[] text; }

std::wstring ApplicationUtility::toWide(const QString& text) {
    std::wstring out;
    out.reserve(text.size());
    const auto* units = reinterpret_cast<const char16_t*>(text.utf16());
    for (qsizetype i = 0; i < text.size(); ++i) out.push_back(static_cast<wchar_t>(units[i]));
    return out;
}

QString ApplicationUtility::fromWide(const std::wstring& text) {
    QString out(static_cast<qsizetype>(text.size()), Qt::Uninitialized);
    char16_t* units = reinterpret_cast<char16_t*>(out.data());
    // Only the low 16 bits are kept, so a wchar_t holding 0x1F600 as one value would become
    // 0xF600.
    for (size_t i = 0; i < text.size(); ++i) units[i] = static_cast<char16_t>(text[i] & 0xFFFF);
    return out;
}

QString ApplicationUtility::fromWide(const wchar_t* text) {
    if (!text) return {};
    return fromWide(std::wstring(text));
}

QString ApplicationUtility::convertwcharString(const wchar_t* text) {
    if (!text || !*text) return {};
    size_t n = 0;
    while (text[n]) ++n;
    QString out(static_cast<qsizetype>(n), Qt::Uninitialized);
    char16_t* units = reinterpret_cast<char16_t*>(out.data());
    for (size_t i = 0; i < n; ++i) units[i] = static_cast<char16_t>(text[i] & 0xFFFF);
    return out;
}

QString ApplicationUtility::convertwcharString(const std::wstring& text) {
    // Going through c_str ends the text at its first NUL, unlike fromWide, which takes the whole
    // length.
    return convertwcharString(text.c_str());
}

QByteArray ApplicationUtility::toGB18030(const QString& text) {
    bool failed = false;
    const std::string bytes = Iconv("GB18030", "UTF-8", text.toUtf8().toStdString(), &failed);
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QString ApplicationUtility::fromGB18030(const QByteArray& bytes) {
    bool failed = false;
    const std::string utf8 = Iconv("UTF-8", "GB18030", bytes.toStdString(), &failed);
    QString out = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    // One mark is added at the end of the text, however many bytes were skipped and wherever they
    // stood.
    if (failed) out.append(QChar(0xFFFD));
    return out;
}

int ApplicationUtility::countStringLength(const QString& text) {
    if (text.isEmpty()) return 0;
    // For example, two ASCII letters and one common Chinese character count 1 + 1 + 2 = 4.
    return static_cast<int>(toGB18030(text).size());
}

bool ApplicationUtility::isChineseCharacterWithWord(const QString& word) {
    // The test goes by range alone: kana such as U+3042 pass, while a surrogate pair fails because
    // its size is 2.
    return word.size() == 1 && IsChineseUnit(word.at(0).unicode());
}

bool ApplicationUtility::judgeStringEqual(const QString& a, const QString& b) {
    // QString's own comparison treats null and empty as equal, so null has to be sorted out first.
    if (a.isNull() || b.isNull()) return a.isNull() && b.isNull();
    return a == b;
}

bool ApplicationUtility::createDirectory(const QString& path) {
    // exists() follows links and is false for a dangling one, hence the second test. The kind of
    // entry is not checked: a plain file at the path also gives true.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) return true;
    return QDir().mkpath(path);
}

bool ApplicationUtility::createFile(const QString& path) {
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) return true;
    QFile file(path);
    // NewOnly makes the open fail if a file has appeared since the check, so its contents are
    // never truncated.
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
}

QImage ApplicationUtility::getImageFromBytes(const void* bytes, uint32_t length) {
    if (!bytes || length == 0 || length > static_cast<uint32_t>(INT32_MAX)) return {};
    // The bytes are read in place, not copied.
    QByteArray data =
        QByteArray::fromRawData(static_cast<const char*>(bytes), static_cast<qsizetype>(length));
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&buffer);
    // Must be set before size() is asked for, since that call already picks the image format.
    reader.setDecideFormatFromContent(true);
    // The header's size alone decides: a picture that declares more pixels than any portrait
    // has (a bomb of a few bytes may declare gigapixels) is never decoded.
    const QSize declared = reader.size();
    // The product is taken in 64 bits because 65536 x 65536 would overflow an int. A format that
    // cannot tell its size in advance is refused as well.
    if (!declared.isValid() || declared.isEmpty() ||
        static_cast<qint64>(declared.width()) * declared.height() > kMaxPortraitPixels)
        return {};
    // Set before read() so that scaling is part of decoding: 960 x 480 becomes 96 x 48. A strip of
    // 9600 x 10 would round to 96 x 0, so each side is raised to at least 1.
    if (declared.width() > kPortraitSide || declared.height() > kPortraitSide)
        reader.setScaledSize(declared.scaled(kPortraitSide, kPortraitSide, Qt::KeepAspectRatio)
                                 .expandedTo(QSize(1, 1)));
    QImage image;
    if (!reader.read(&image)) return {};
    return image;
}

QString ApplicationUtility::MD5String(const QString& text) {
    // The bytes are laid out by hand, low one first, so the digest does not depend on the
    // machine's byte order; "A" goes in as 41 00.
    QByteArray le;
    le.reserve(text.size() * 2);
    for (QChar qc : text) {
        const char16_t u = qc.unicode();
        le.append(static_cast<char>(u & 0xFF));
        le.append(static_cast<char>(u >> 8));
    }
    return QString::fromLatin1(QCryptographicHash::hash(le, QCryptographicHash::Md5).toHex());
}

void ApplicationUtility::buildPinYinWithName(const QString& name, QString* pinYin,
                                             QString* abbreviationPinYin) {
    // Built in place, one unit or pair at a time: a sign-in builds these for every contact.
    QString full(""), initials("");
    if (!name.isEmpty()) {
        full.reserve(name.size());
        initials.reserve(name.size());
    }
    IMPinyinHandler* handler = nullptr;
    const QStringView units(name);
    for (qsizetype i = 0; i < units.size(); ++i) {
        const QChar c = units[i];
        // A surrogate pair is one character: both units go over unchanged.
        if (c.isHighSurrogate() && i + 1 < units.size() && units[i + 1].isLowSurrogate()) {
            full.append(units.mid(i, 2));
            initials.append(units.mid(i, 2));
            // Steps over the low half; the loop's own increment then moves past the pair.
            ++i;
            continue;
        }
        if (IsChineseUnit(c.unicode())) {
            // Fetched at the first unit that needs it, so a plain ASCII name never touches the
            // dictionary.
            if (!handler) handler = IMPinyinHandler::getPinyinHandler();
            const QString reading = handler->getPinyinWithWord(QString(c));
            // This also guards the at(0) below. With a reading of "zhong" for the middle
            // character, a name of "a", that character and "1" gives "azhong1" and "az1".
            if (reading.isEmpty()) continue;
            full.append(reading);
            initials.append(reading.at(0));
        } else {
            full.append(c);
            initials.append(c);
        }
    }
    // Written only after the walk, because units still points into the name until then.
    if (pinYin) *pinYin = std::move(full);
    if (abbreviationPinYin) *abbreviationPinYin = std::move(initials);
}

void ApplicationUtility::showAlertWithTitleString(const QString& title, const QString& content) {
    IMAlertController::alertController()->showAlertWithAlertType(0, title, content, true, nullptr);
}

void ApplicationUtility::showAlertWithTitle(const wchar_t* title, const wchar_t* content) {
    showAlertWithTitleString(convertwcharString(title), convertwcharString(content));
}

void ApplicationUtility::showAlertWithOKorCancel(const QString& title, const QString& content) {
    showAlertWithTitleString(title, content);
}

bool ApplicationUtility::isWebAddress(const QUrl& url) {
    // QUrl stores the scheme in lower case, so HTTPS in capitals passes too.
    return url.isValid() && (url.scheme() == "https" || url.scheme() == "http") &&
           !url.host().isEmpty();
}
