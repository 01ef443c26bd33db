// The account being signed in; also the record of the stored accounts.
// A plain value, copied freely; main thread.
#pragma once

#include <cstdint>
#include <string>

namespace qzbiz {

// How the user entered the account.
enum EAccountIdType : std::uint16_t {
    ACCOUNT_ID_TALVEX_NO = 1,  // the account id (Talvex number) is the key and the sender
    ACCOUNT_ID_MOBILE_NO = 2,  // the mobile number is
};

struct TAccountData {
    std::wstring m_accountId;  // the Talvex number
    std::wstring m_mobileNo;
    std::wstring m_internalId;  // names the user's data files
    // A secret: never logged, shown or stored in clear.
    std::wstring m_passwordDigest;
    std::wstring m_domain;  // of the service address; not kept by the account cache
    std::wstring m_serviceAddress;
    int m_presence = 0;
    bool m_autoLogin = false;
    bool m_rememberPassword = false;
    std::uint16_t m_idType = 0;
};

}  // namespace qzbiz
