// What single sign-in needs of the login manager and of the verification
// controller, in one place: the credentials of the answer, the session's
// single sign-in credential and the session's one verification-handle counter.
//
// Main thread only; plain forwarding calls with no state of their own, kept
// apart so that the sign-in's answer handling reads without the other managers.
#pragma once

#include <string>

namespace qzsys::xml {
class CXmlElement;
}

namespace qzbiz {

class CSession;

namespace ssi_links {

// The answer's "credentials" element, loaded without decryption.
void LoadCredentials(CSession& session, const qzsys::xml::CXmlElement* credentials);
void SetLoginSsiCredential(CSession& session, const std::wstring& credential);
// Empty while the login manager holds none.
std::wstring GetLoginSsiCredential(CSession& session);
std::wstring GetLoginTalvexCredential(CSession& session);
// A new handle from the session's verification counter.
unsigned int NewCertificateHandle(CSession& session);

}  // namespace ssi_links
}  // namespace qzbiz
