/*
 * Turns the proxy variables of the environment into a checked host, port, login and exception
 * list, and tells whether a host bypasses the proxy. QuerySystemProxy picks the variables and
 * passes their text to ParseSystemProxy, which cuts the address down piece by piece: scheme, path,
 * login, then host and port. The result is filled in only after the last check, so a rejected
 * address gives a default, disabled proxy. SystemProxyExempts relies on the list having been
 * normalised by Exceptions.
 */
#include "platform/SystemProxy.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace platform {

namespace {

// A lower-case variable that is set but empty still wins over the upper-case one, because only a
// null result moves on.
std::string Env(const char* lower, const char* upper) {
    const char* value = std::getenv(lower);
    if (value == nullptr) value = std::getenv(upper);
    return value ? value : "";
}

std::string Lower(std::string text) {
    // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
    // above 127 would be as plain char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string PercentDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // An incomplete or non-hex sequence is copied as it stands. "p%40ss" becomes "p@ss" (4 *
        // 16 + 0 = 64), while "50%" stays "50%".
        if (text[i] == '%' && i + 2 < text.size() && Hex(text[i + 1]) >= 0 &&
            Hex(text[i + 2]) >= 0) {
            out += static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<std::string> Exceptions(const std::string& noProxy) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= noProxy.size()) {
        // Comma and space both separate, so "*.Example.com, .corp" yields "example.com", an empty
        // piece that is dropped, and "corp". A lone "*" has no dot after it and is kept.
        size_t end = noProxy.find_first_of(", ", start);
        if (end == std::string::npos) end = noProxy.size();
        std::string item = Lower(Trim(noProxy.substr(start, end - start)));
        if (item.rfind("*.", 0) == 0) item.erase(0, 2);
        while (!item.empty() && item.front() == '.') item.erase(0, 1);
        if (!item.empty()) out.push_back(item);
        start = end + 1;
    }
    return out;
}

}  // namespace

TSystemProxy ParseSystemProxy(const std::string& address, const std::string& noProxy) {
    TSystemProxy proxy;
    std::string rest = Trim(address);
    if (rest.empty()) return proxy;
    const auto scheme = rest.find("://");
    if (scheme != std::string::npos) {
        const std::string name = Lower(rest.substr(0, scheme));
        // The client speaks HTTP to its proxy only.
        if (name != "http" && name != "https") return proxy;
        rest.erase(0, scheme + 3);
    }
    // The path goes before the search for "@", so an "@" inside the path is not taken for the end
    // of a login.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    std::string user, password;
    // The last "@" ends the login, so "u:p@ss@host:3128" still gives the host "host".
    const auto at = rest.rfind('@');
    if (at != std::string::npos) {
        const std::string credentials = rest.substr(0, at);
        rest.erase(0, at + 1);
        // The first colon splits user from password, and decoding comes after the split, so an
        // encoded "%3A" in the user name does not split it.
        const auto colon = credentials.find(':');
        user = PercentDecoded(credentials.substr(0, colon));
        if (colon != std::string::npos) password = PercentDecoded(credentials.substr(colon + 1));
    }
    std::string host, port;
    // Brackets mark an IPv6 address, whose own colons would otherwise be read as the start of the
    // port: "[::1]:3128" gives "::1" and "3128".
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos) return proxy;
        host = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return proxy;
            port = after.substr(1);
        }
    } else {
        const auto colon = rest.find(':');
        host = rest.substr(0, colon);
        if (colon != std::string::npos) port = rest.substr(colon + 1);
    }
    if (host.empty()) return proxy;
    long number = 8080;  // Qt's and the desktop's usual default for an HTTP proxy
    if (!port.empty()) {
        // Five digits at most keep the number small enough for long; the range test then rejects 0
        // and values such as 65536. An empty port, as in "host:", keeps the default.
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(),
                                            [](unsigned char c) { return std::isdigit(c) != 0; }))
            return proxy;
        number = std::strtol(port.c_str(), nullptr, 10);
        if (number < 1 || number > 65535) return proxy;
    }
    proxy.enabled = true;
    proxy.host = host;
    proxy.port = static_cast<std::uint16_t>(number);
    proxy.user = user;
    proxy.password = password;
    proxy.exceptions = Exceptions(noProxy);
    return proxy;
}

TSystemProxy QuerySystemProxy(const std::string& scheme) {
    std::string address;
    if (Lower(scheme) == "https") address = Env("https_proxy", "HTTPS_PROXY");
    // Reached for https only when its variable is unset or empty. One that is set but unusable
    // means no proxy, not a fallback.
    if (address.empty()) address = Env("http_proxy", "HTTP_PROXY");
    return ParseSystemProxy(address, Env("no_proxy", "NO_PROXY"));
}

bool SystemProxyExempts(const TSystemProxy& proxy, const std::string& host) {
    std::string name = Lower(host);
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    for (const std::string& item : proxy.exceptions) {
        if (item == "*" || item == name) return true;
        if (name.size() > item.size() &&
            name.compare(name.size() - item.size(), item.size(), item) == 0 &&
            name[name.size() - item.size() - 1] == '.')
            return true;
    }
    return false;
}

}  // namespace platform
