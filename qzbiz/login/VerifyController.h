// The verification picture codes that the service asks for during sign-in and
// some account operations. Owned by the session; main thread.
#pragma once

namespace qzbiz {

class CVerifyController {
public:
    CVerifyController() = default;
    CVerifyController(const CVerifyController&) = delete;
    CVerifyController& operator=(const CVerifyController&) = delete;
};

}  // namespace qzbiz
