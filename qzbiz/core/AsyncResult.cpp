/*
 * Turns a refusal answer of the service into a failure code and the texts that explain it.
 */
#include "qzbiz/core/AsyncResult.h"

#include "qzbiz/core/BizXml.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/XmlElement.h"

namespace qzbiz {

namespace {

using qzsys::xml::CXmlElement;
using qzsys::xml::CXmlNode;

}  // namespace

bool SetRefusalFromAnswer(CAsyncResult& result, int operation, int status, const CXmlNode* body,
                          bool accept409) {
    if (status != kPelqStatusRefused && !(accept409 && status == kPelqStatusConflict)) {
        return false;
    }
    // The body is a document whose root is <results>, or that element itself.
    const CXmlNode* results =
        body != nullptr && body->ToElement() != nullptr && body->Value() == L"results"
            ? body
            : bizxml::first_child_element(body, L"results");
    // A null body or a missing <results> gives a null reason here, so the texts keep their old
    // values while the code below is still set.
    if (const CXmlElement* reason = bizxml::first_child_element(results, L"reason")) {
        reason->GetAttribute(L"text", result.m_reasonText);
        reason->GetAttribute(L"refer-url", result.m_referenceUrl);
    }
    // Operation 12 refused with status 494 gives 12 * 10000 + 2 * 1000 + 494 = 122494.
    result.SetStatusCode(operation, ASYNC_KIND_PELQ, status);
    return true;
}

}  // namespace qzbiz
