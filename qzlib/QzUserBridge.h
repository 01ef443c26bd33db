// The own-user manager's operations that the interface's function files need.
//
// The user manager's header still declares its presence records under the names the
// interface's C headers give their own, so no file that includes the interface header may
// include it; these functions reach the manager from a file that includes nothing of the
// interface. Main thread only, like their callers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qzbiz/core/AsyncResult.h"

namespace qzbiz {
class CSession;
class CUser;
struct TAccountData;
}  // namespace qzbiz

namespace qzlib {

// Never null while the session's managers exist.
const std::shared_ptr<qzbiz::CUser>& current_user(qzbiz::CSession& session);
std::int32_t query_carrier_capability(qzbiz::CSession& session, const std::wstring& carrier);
std::int32_t query_restricted_caps(qzbiz::CSession& session);
int async_http_get_user_info(qzbiz::CSession& session, const qzbiz::TAccountData& account,
                             qzbiz::AsyncCallback callback);

}  // namespace qzlib
