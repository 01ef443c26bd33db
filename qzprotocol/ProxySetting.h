// One user HTTP proxy, copied by value (or shared read-only) by the Pelq
// connections, the web request queue and the client interface.
//
// The password is a secret: it is never logged, shown or stored in clear.
#pragma once

#include <string>

namespace qzprotocol {

struct TProxySetting {
    int m_useFlag = 0;    // non-zero: go through the proxy
    int m_proxyType = 0;  // 0 spoken to with "HTTP/1.1", 1 with "HTTP/1.0"
    std::wstring m_host;
    int m_port = 0;       // used as an unsigned 16-bit port
    std::wstring m_user;  // empty: no proxy authentication
    std::wstring m_password;
    std::wstring m_reserved;  // copied along, never read
};

}  // namespace qzprotocol
