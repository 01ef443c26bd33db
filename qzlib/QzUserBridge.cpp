/*
 * Forwards each call to the user manager of the session it is given, adding no checks and catching
 * nothing. Callers must therefore hold a live session during the call and handle exceptions
 * themselves, for instance by calling from inside guarded.
 */
#include "qzlib/QzUserBridge.h"

#include "qzbiz/core/Session.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"

namespace qzlib {

const std::shared_ptr<qzbiz::CUser>& current_user(qzbiz::CSession& session) {
    return session.GetUserManager().GetCurrentUser();
}

std::int32_t query_carrier_capability(qzbiz::CSession& session, const std::wstring& carrier) {
    return session.GetUserManager().QueryCarrierOperationCapability(carrier);
}

std::int32_t query_restricted_caps(qzbiz::CSession& session) {
    return session.GetUserManager().QueryRestrictedcaps();
}

int async_http_get_user_info(qzbiz::CSession& session, const qzbiz::TAccountData& account,
                             qzbiz::AsyncCallback callback) {
    return session.GetUserManager().AsyncHttpGetUserInfo(account, std::move(callback));
}

}  // namespace qzlib
