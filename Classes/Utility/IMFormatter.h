// The input-field formatter of the windows: a length limit in GB 18030 bytes, digits only,
// and pasting allowed or not. The decision of an edit is a pure function of the texts so that
// a QLineEdit (through IMFormatterValidator's owner) and the tests share it. Main thread.
#pragma once

#include <QImage>
#include <QString>

class IMFormatter {
public:
    bool isHaveLengthLimit = false;
    int maxLength = 0;
    bool isOnlyNumber = false;
    bool isPasteAble = true;
    // Set by the secure text field when a paste arrives while pasting is not allowed.
    bool isPasteOperation = false;

    // P: the proposed text, p: the proposed caret position, O: the text before the edit, o:
    // the start of the selection before the edit. YES lets the edit stand; NO either rejects
    // it (*replaced stays false) or replaces it with *newText and *newCaret (*replaced true).
    bool isPartialStringValid(const QString& P, int p, const QString& O, int o, QString* newText,
                              int* newCaret, bool* replaced);
};

// Category helpers on strings.
namespace EmptyString {
bool isEmptyString(const QString& text);
// The first n GB 18030 bytes of the text decoded again; a null string for an empty text or
// n <= 0. A cut inside a character does not give a prefix of the text.
QString subStringWithCStringLength(const QString& text, int n);
}  // namespace EmptyString

namespace GrayScale {
// A grey copy: every pixel's red, green and blue become (0.30 R + 0.59 G) + 0.11 B in single
// precision, truncated; alpha stays.
QImage convertToGrayScale(const QImage& image);
}  // namespace GrayScale
