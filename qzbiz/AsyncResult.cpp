/*
 * Turns a refused server answer into an error on a CAsyncResult. The status decides first whether
 * the answer is a refusal; only then is the body searched for a reason, whose texts are copied
 * before the status code is set.
 */
#include "qzbiz/AsyncResult.h"

#include "qzsys/XmlDocument.h"
#include "qzsys/XmlElement.h"

namespace qzbiz {

namespace {

using qzsys::xml::CXmlElement;
using qzsys::xml::CXmlNode;

// Skips same-named nodes that are not elements. A null parent gives null, so lookups can be
// chained unchecked.
const CXmlElement* ChildElement(const CXmlNode* parent, const std::wstring& name) {
    for (CXmlNode* child = parent == nullptr ? nullptr : parent->FirstChild(name); child != nullptr;
         child = child->NextSibling(name)) {
        if (const CXmlElement* element = child->ToElement()) {
            return element;
        }
    }
    return nullptr;
}

}  // namespace

bool SetRefusalFromAnswer(CAsyncResult& result, int operation, int status, const CXmlNode* body,
                          bool accept409) {
    // A conflict counts only if the caller accepts it; returning false leaves the result
    // untouched.
    if (status != kPelqStatusRefused && !(accept409 && status == kPelqStatusConflict)) {
        return false;
    }
    // The body is a document whose root is <results>, or that element itself.
    const CXmlNode* results =
        body != nullptr && body->ToElement() != nullptr && body->Value() == L"results"
            ? body
            : ChildElement(body, L"results");
    if (const CXmlElement* reason = ChildElement(results, L"reason")) {
        reason->GetAttribute(L"text", result.m_reasonText);
        reason->GetAttribute(L"refer-url", result.m_referenceUrl);
    }
    // Set even when no reason was found.
    result.SetStatusCode(operation, ASYNC_KIND_PELQ, status);
    return true;
}

}  // namespace qzbiz
