#include "qztagparser/TagObjectElement.h"

namespace qztagparser {

int CTagObjectElement::GetObjectType() const {
    // A missing type reads as empty, matches no name and gives Other.
    const std::wstring type = GetAttributeString(L"type", L"");
    if (type == L"E" || type == L"Emotion") return Emotion;
    if (type == L"CE" || type == L"CustomizedEmotion") return CustomizedEmotion;
    if (type == L"Image" || type == L"IMG") return Image;
    return Other;
}

std::wstring CTagObjectElement::GetShortCut() const {
    std::wstring shortcut = GetAttributeString(L"shortcut", L"");
    return shortcut.empty() ? GetText() : shortcut;
}

}  // namespace qztagparser
