/*
 * Looks up the login manager or the verification controller through the session on each call and
 * passes the call on. No reference to either is kept, so a caller needs only a live session, and a
 * credential read here is what the login manager holds at that moment.
 */
#include "qzbiz/login/SsiLinks.h"

#include "qzbiz/core/Session.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/login/VerifyController.h"
#include "qzsys/XmlElement.h"

namespace qzbiz::ssi_links {

void LoadCredentials(CSession& session, const qzsys::xml::CXmlElement* credentials) {
    session.GetLoginManager().LoadCredentials(credentials, false);
}

void SetLoginSsiCredential(CSession& session, const std::wstring& credential) {
    session.GetLoginManager().SetSsiCredential(credential);
}

std::wstring GetLoginSsiCredential(CSession& session) {
    return session.GetLoginManager().GetSsiCredential();
}

std::wstring GetLoginTalvexCredential(CSession& session) {
    return session.GetLoginManager().GetTalvexCredential();
}

unsigned int NewCertificateHandle(CSession& session) {
    return static_cast<unsigned int>(session.GetVerifyController().GetCertificateHandle());
}

}  // namespace qzbiz::ssi_links
