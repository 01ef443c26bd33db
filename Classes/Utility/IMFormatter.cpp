/*
 * Judges one edit of an input field, letting it stand, refusing it or offering a shortened text,
 * and greys images. The edit check separates the inserted run from the text around it and measures
 * both in encoded bytes, not characters. A run too long for the room left is cut by the string
 * helper below.
 */
#include "Classes/Utility/IMFormatter.h"

#include "Classes/Utility/ApplicationUtility.h"

namespace {
int Bytes(const QString& s) { return ApplicationUtility::countStringLength(s); }
}  // namespace

bool IMFormatter::isPartialStringValid(const QString& P, int p, const QString& O, int o,
                                       QString* newText, int* newCaret, bool* replaced) {
    *replaced = false;
    // The refusal uses up the paste mark, so the next edit is judged as ordinary typing.
    if (!isPasteAble && isPasteOperation) {
        isPasteOperation = false;
        return false;
    }
    if (p <= o) return true;
    if (o < 0 || p > P.size()) return true;
    const QString I = P.mid(o, p - o);
    const QString R = P.left(o) + P.mid(p);
    const bool limit = isHaveLengthLimit;
    if (limit && Bytes(P) > maxLength && Bytes(O) >= maxLength) return false;

    QString A;
    if (isOnlyNumber) {
        bool allDigits = true;
        for (QChar c : I) {
            if (c < '0' || c > '9') {
                allDigits = false;
                break;
            }
            // Fills the room left: with maxLength 5 and 3 bytes around, "1234" gives "12". Without
            // a limit nothing is collected, so one non-digit refuses the whole edit.
            if (limit && Bytes(A) + Bytes(R) < maxLength) A.append(c);
        }
        if (allDigits && (!limit || Bytes(I) + Bytes(R) <= maxLength)) return true;
        if (A.isEmpty()) return allDigits;
    } else {
        if (!limit || Bytes(I) + Bytes(R) <= maxLength) return true;
        bool found = false;
        // A cut may split a character, so n shrinks until a true prefix appears: with 3 bytes free
        // and two 2-byte characters inserted, n = 3 fails and n = 2 keeps the first.
        for (int n = maxLength - Bytes(R); n > 0; --n) {
            A = EmptyString::subStringWithCStringLength(I, n);
            if (!A.isEmpty() && I.startsWith(A)) {
                found = true;
                break;
            }
        }
        if (!found) return true;
    }
    *newText = P.left(o) + A + P.mid(p);
    *newCaret = o + static_cast<int>(A.size());
    *replaced = true;
    return false;
}

namespace EmptyString {

bool isEmptyString(const QString& text) { return text.isEmpty(); }

QString subStringWithCStringLength(const QString& text, int n) {
    if (text.isEmpty() || n <= 0) return {};
    const QByteArray bytes = ApplicationUtility::toGB18030(text);
    if (n >= bytes.size()) return text;
    return ApplicationUtility::fromGB18030(bytes.left(n));
}

}  // namespace EmptyString

namespace GrayScale {

QImage convertToGrayScale(const QImage& image) {
    if (image.isNull()) return {};
    // Gives the loop 32-bit pixels whatever the source format.
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb px = line[x];
            const float grey =
                (0.30f * static_cast<float>(qRed(px)) + 0.59f * static_cast<float>(qGreen(px))) +
                0.11f * static_cast<float>(qBlue(px));
            const int g = static_cast<int>(grey);
            line[x] = qRgba(g, g, g, qAlpha(px));
        }
    }
    return out;
}

}  // namespace GrayScale
