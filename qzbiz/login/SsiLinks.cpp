#include "qzbiz/login/SsiLinks.h"

#include <map>

#include "qzbiz/core/Session.h"
#include "qzbiz/login/SsiManager.h"

namespace qzbiz::ssi_links {

// The login manager's credential store and the verification controller's
// counter are not part of this build yet: the sign-in's own copy of the
// credential stands in for the first, a counter per session for the second.

void LoadCredentials(CSession&, const qzsys::xml::CXmlElement*) {}

void SetLoginSsiCredential(CSession& session, const std::wstring& credential) {
    session.GetSsiManager().SetSsiCredential(credential);
}

std::wstring GetLoginSsiCredential(CSession& session) {
    return session.GetSsiManager().GetSsiCredentialCopy();
}

std::wstring GetLoginTalvexCredential(CSession&) { return std::wstring(); }

unsigned int NewCertificateHandle(CSession& session) {
    static std::map<const CSession*, unsigned int> counters;
    return ++counters[&session];
}

}  // namespace qzbiz::ssi_links
