// The system's proxy settings, as a Linux desktop hands them to its programs: the
// variables http_proxy, https_proxy and no_proxy of the environment (the upper-case
// forms when the lower-case ones are unset). They are what Qt's own system proxy query
// and libcurl read on a desktop without a proxy configuration service, so the client,
// the desktop's browser and its tools agree on one proxy.
//
// Contract: stateless; the environment is read at each call, from any thread. A value
// that is no HTTP proxy (a SOCKS address, an unparsable text, a port outside 1..65535)
// counts as no proxy. Nothing here is logged: a proxy address may carry a password.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct TSystemProxy {
    bool enabled = false;  // an HTTP proxy is set
    std::string host;      // a name, a dotted address, or an IPv6 address without brackets
    std::uint16_t port = 0;
    std::string user, password;  // percent-decoded; empty when the address names none
    // The hosts and domains of no_proxy, lower case, without a leading "." or "*.";
    // "*" alone means every host.
    std::vector<std::string> exceptions;
};

// The proxy for requests of the scheme: "https" reads https_proxy and falls back to
// http_proxy; every other scheme reads http_proxy.
TSystemProxy QuerySystemProxy(const std::string& scheme = "http");

// The same for a given value of a proxy variable and of no_proxy (the parser behind
// QuerySystemProxy).
TSystemProxy ParseSystemProxy(const std::string& address, const std::string& noProxy);

// True when no_proxy's list exempts the host (a name matches itself and its sub-domains).
bool SystemProxyExempts(const TSystemProxy& proxy, const std::string& host);

}  // namespace platform
