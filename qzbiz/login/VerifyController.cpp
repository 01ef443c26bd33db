/*
 * Parks challenged requests and sends them again with the code the user typed.
 * OnReceiveVerifyPackage stores the answer and its completion under a new handle, then raises the
 * signal with the details to show. SendVerifyPackage or CancelSendVerifyPackage later takes that
 * handle up; both paths end in Complete, which forgets the handle and runs the completion. The
 * user agent must be set before a code can be sent. The two maps are filled and emptied together.
 */
#include "qzbiz/login/VerifyController.h"

#include <utility>

#include "qzprotocol/PelqAuthorizationHeader.h"
#include "qzprotocol/PelqStack.h"
#include "qzprotocol/PelqWWWAuthenticateHeader.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/XmlElement.h"

namespace qzbiz {

namespace pelq = qzprotocol::pelq;

namespace {

// Codes are what a picture or an SMS shows; picture ids what the service
// hands out. Neither may hold a quote, a backslash, a comma or a line break.
bool AllOf(const std::wstring& text, bool (*ok)(wchar_t)) {
    // Empty text passes, so callers that need at least one character check for that themselves.
    for (wchar_t c : text)
        if (!ok(c)) return false;
    return true;
}

bool IsAlnum(wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

bool IsIdChar(wchar_t c) { return IsAlnum(c) || c == L'-' || c == L'_' || c == L'.' || c == L':'; }

std::wstring Attribute(const qzsys::xml::CXmlElement* element, const wchar_t* name) {
    std::wstring value;
    if (element) element->GetAttribute(name, value);
    return value;
}

}  // namespace

bool CVerifyController::IsValidCode(const std::wstring& code) {
    return !code.empty() && code.size() <= 64 && AllOf(code, IsAlnum);
}

bool CVerifyController::IsValidPictureId(const std::wstring& pictureId) {
    // Unlike a code, a picture id may be empty, for a challenge answered without one.
    return pictureId.size() <= 256 && AllOf(pictureId, IsIdChar);
}

void CVerifyController::SetLogonUserAgent(std::shared_ptr<pelq::CPelqUserAgent> agent) {
    m_agent = std::move(agent);
}

void CVerifyController::OnReceiveVerifyPackage(const pelq::TUplinkPelqPackage& package,
                                               const pelq::PelqCallback& completion) {
    const int status = package.response ? package.response->StatusCode() : 0;
    // These outcomes are not parked: the completion gets them at once, no handle is used up and no
    // signal is raised.
    if (status == 494 || !package.response) {
        if (completion) completion(package);
        return;
    }
    TVerifyEventArgs event;
    // The body is optional. Without a "results" root or a "reason" element the texts stay empty,
    // and the event is still raised.
    if (const auto& body = package.response->GetXmlBody()) {
        const qzsys::xml::CXmlElement* results = body->RootElement();
        if (results && results->Value() == L"results") {
            const qzsys::xml::CXmlNode* reason = results->FirstChild(L"reason");
            const qzsys::xml::CXmlElement* element = reason ? reason->ToElement() : nullptr;
            event.text = Attribute(element, L"text");
            event.referUrl = Attribute(element, L"refer-url");
            event.tips = Attribute(element, L"tips");
        }
    }
    event.is420 = status == 420;
    if (auto challenge = package.response->WWWAuthenticate()) {
        event.algorithm = challenge->Algorithm();
        event.type = challenge->Type();
    }
    // The counter is incremented before use, so the first handle is 1 and the 0 of a fresh event
    // stands for no parked request.
    event.handle = static_cast<unsigned int>(GetCertificateHandle());
    // Parking comes before the signal, so a slot may send or cancel with the new handle while the
    // signal is still running.
    m_parkedPackages[event.handle] = package;
    m_parkedCompletions[event.handle] = completion;
    m_current = event;
    m_verifySignal(m_current);
}

bool CVerifyController::IsSapCertificateHandle(unsigned int handle) const {
    return m_parkedPackages.count(handle) != 0;
}

bool CVerifyController::SendVerifyPackage(const std::wstring& code, const std::wstring& pictureId,
                                          unsigned int handle) {
    auto parked = m_parkedPackages.find(handle);
    if (parked == m_parkedPackages.end() || !m_parkedCompletions.count(handle)) return false;
    // Checked before the request is touched, so a refusal leaves both the request and the parked
    // entry unchanged.
    if (!IsValidCode(code) || !IsValidPictureId(pictureId)) return false;
    const pelq::PelqRequestPtr request = parked->second.request;
    if (!request || !m_agent) return false;

    std::shared_ptr<pelq::CPelqAuthorizationHeader> verify;
    for (const auto& header : request->GetHeaders(L"A")) {
        std::wstring value = header->Value();
        const auto start = value.find_first_not_of(L" \t");
        // Leading blanks are skipped, so "  Verify ..." matches too. A value shorter than the word
        // simply compares unequal.
        if (start != std::wstring::npos && value.compare(start, 6, L"Verify") == 0) {
            verify = std::dynamic_pointer_cast<pelq::CPelqAuthorizationHeader>(header);
            if (!verify) {
                // Read as plain text: take it over in the typed form.
                verify = std::make_shared<pelq::CPelqAuthorizationHeader>(value);
                request->RemoveHeader(header);
                request->AddHeader(verify);
            }
            break;
        }
    }
    // The request object is reused for later tries. Overwriting the values of an earlier try keeps
    // a second code from adding another Verify header.
    if (verify) {
        verify->Response(code, true);
        verify->Chid(pictureId, true);
    } else {
        request->AddHeader(std::make_shared<pelq::CPelqAuthorizationHeader>(
            L"Verify", m_current.algorithm, m_current.type, code, pictureId));
    }
    std::weak_ptr<CVerifyController*> alive = m_alive;
    // The handle stays parked until the outcome arrives. The callback holds only a weak reference,
    // so it does nothing once the controller is destroyed.
    m_agent->SendPackage(request, [alive, handle](const pelq::TUplinkPelqPackage& outcome) {
        if (auto self = alive.lock()) (*self)->OnVerifyCallBack(outcome, handle);
    });
    return true;
}

void CVerifyController::OnVerifyCallBack(const pelq::TUplinkPelqPackage& package,
                                         unsigned int handle) {
    // In a chain, handle 1 is sent again and challenged, and handle 2 is parked with the callback
    // for handle 1 as its completion. Ending handle 2 calls this with handle 1, which then runs
    // the original completion.
    Complete(handle, package);
}

void CVerifyController::CancelSendVerifyPackage(const std::wstring&, unsigned int handle) {
    auto parked = m_parkedPackages.find(handle);
    if (parked == m_parkedPackages.end()) return;
    // A copy is needed: Complete erases the map entry before it passes the package on, so a
    // reference into the map would dangle.
    const pelq::TUplinkPelqPackage package = parked->second;
    Complete(handle, package);
}

void CVerifyController::Complete(unsigned int handle, const pelq::TUplinkPelqPackage& package) {
    auto found = m_parkedCompletions.find(handle);
    if (found == m_parkedCompletions.end()) return;
    // Moved out and erased before the call, so a completion that comes back with the same handle
    // finds nothing and cannot run twice.
    pelq::PelqCallback completion = std::move(found->second);
    m_parkedCompletions.erase(found);
    m_parkedPackages.erase(handle);
    // A chained handle's completion is the previous handle's OnVerifyCallBack,
    // so the original completion runs once, whichever handle ends the chain.
    if (completion) completion(package);
}

}  // namespace qzbiz
