// The "object" element: an emoticon, a custom emoticon, a picture or another
// embedded object; the text between its tags stands for it in plain text.
#pragma once

#include "qztagparser/TagElement.h"

namespace qztagparser {

class CTagObjectElement : public CTagElement {
public:
    enum EObjectType { Emotion = 0, CustomizedEmotion = 1, Image = 2, Other = 3 };

    explicit CTagObjectElement(std::wstring name) : CTagElement(std::move(name)) {}

    // From the "type" value, matched exactly, letter case included.
    int GetObjectType() const;
    std::wstring GetId() const { return GetAttributeString(L"id", L""); }
    // The "shortcut" value, or the element's own text when it is absent or empty.
    std::wstring GetShortCut() const;
    std::wstring GetObjName() const { return GetAttributeString(L"name", L""); }
    std::wstring GetData() const { return GetAttributeString(L"data", L""); }
    int GetWidth() const { return GetAttributeInt(L"width", -1); }
    int GetHeight() const { return GetAttributeInt(L"height", -1); }
    std::wstring GetTitle() const { return GetAttributeString(L"title", L""); }
};

}  // namespace qztagparser
