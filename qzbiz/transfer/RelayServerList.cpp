/*
 * Converts the relay list text, braced groups of entries like "tag|address:port,port", into lists
 * for the engine and into host texts for the peer. MultipleServerInfo goes the other way:
 * InitFromStr fills its server list from a host text, RestrictToOwnList and SortPort work on that
 * list in place, and SortByISP hands it out and leaves it empty, so it has to come last.
 * ReadTransferOverride stands apart and reads the connection switches from a small local XML file.
 */
#include "qzbiz/transfer/RelayServerList.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cwchar>
#include <set>

#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"

namespace qzbiz {

namespace {

// The non-empty pieces between separators.
std::vector<std::wstring> Split(const std::wstring& text, const wchar_t* sep) {
    std::vector<std::wstring> parts;
    qzsys::txtutil::wcs_split(text, sep, parts);
    return parts;
}

int ReadPort(const std::wstring& text) {
    wchar_t* end = nullptr;
    // wcstol reports overflow only through errno and doesn't reset it on success, so an old ERANGE
    // would turn a good port into 0.
    errno = 0;
    const long v = std::wcstol(text.c_str(), &end, 10);
    // Text that doesn't start with a number, or a value outside 32 bits, gives 0. Characters after
    // the number are ignored, so "443x" gives 443.
    if (end == text.c_str() || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return 0;
    return static_cast<int>(v);
}

// The address of an entry "tag|address:ports".
std::wstring EntryAddress(const std::wstring& entry) {
    const std::size_t bar = entry.find(L'|');
    const std::size_t from = bar == std::wstring::npos ? 0 : bar + 1;
    const std::size_t colon = entry.find(L':', from);
    return entry.substr(from, colon == std::wstring::npos ? std::wstring::npos : colon - from);
}

bool UsableRelayAddress(const std::wstring& address) {
    in_addr a{};
    const std::string narrow = qzsys::txtutil::convert_wcs_to_utf8(address);
    // Only dotted IPv4 text passes; host names, IPv6 and empty text all stop here.
    if (inet_pton(AF_INET, narrow.c_str(), &a) != 1) return false;
    const std::uint32_t host = ntohl(a.s_addr);
    const std::uint8_t first = host >> 24;
    if (first == 127 || first == 0) return false;  // loopback, "this network"
    if (first >= 224) return false;                // multicast, reserved, broadcast
    return true;
}

}  // namespace

std::vector<std::wstring> SplitRelayGroups(const std::wstring& text) {
    std::vector<std::wstring> groups;
    // The piece still begins with its opening brace, which substr drops. Split returns no empty
    // pieces, so substr(1) can't throw; "{}" gives one empty group.
    for (const auto& piece : Split(text, L"}")) groups.push_back(piece.substr(1));
    return groups;
}

std::vector<std::wstring> SplitRelayEntries(const std::wstring& group) {
    return Split(group, L";");
}

// The entry "CTC|a:80,443" adds "a:80" and "a:443" to the tcp list and a single "a:80" to the http
// list. The tag before the bar is dropped.
TRelayLists BuildRelayLists(const std::wstring& text) {
    TRelayLists lists;
    for (const auto& group : SplitRelayGroups(text)) {
        for (const auto& entry : SplitRelayEntries(group)) {
            const std::size_t bar = entry.find(L'|');
            const std::size_t from = bar == std::wstring::npos ? 0 : bar + 1;
            const std::size_t colon = entry.find(L':', from);
            // The address part keeps its ":"; an entry without one is passed on as it is.
            const std::wstring address = colon == std::wstring::npos
                                             ? entry.substr(from)
                                             : entry.substr(from, colon + 1 - from);
            if (colon != std::wstring::npos)
                for (const auto& port : Split(entry.substr(colon + 1), L","))
                    lists.tcp.push_back(address + port);
            lists.http.push_back(address + L"80");
        }
    }
    return lists;
}

TRelayStartConfiguration BuildStartConfiguration(const std::wstring& text,
                                                 const qzprotocol::TProxySetting* proxy) {
    TRelayStartConfiguration config;
    config.lists = BuildRelayLists(text);
    // With no proxy setting, or one that is switched off, the proxy fields stay empty and the port
    // stays 0.
    if (proxy && proxy->m_useFlag) {
        config.proxyHost = proxy->m_host;
        config.proxyPort = static_cast<unsigned short>(proxy->m_port);
        config.proxyUser = proxy->m_user;
        config.proxyPassword = proxy->m_password;
    }
    return config;
}

// Flattens the groups into one list that InitFromStr can read: "{x;y}{z}" becomes "x;y;z;".
std::wstring CreateTcpRelayHost(const std::wstring& text) {
    std::wstring host;
    for (const auto& group : SplitRelayGroups(text)) host += group + L";";
    return host;
}

// Unlike BuildRelayLists this keeps the tag, which SortByISP needs after the text is read back:
// "CTC|a:81,443" becomes "CTC|a:80;".
std::wstring CreateHttpRelayHost(const std::wstring& text) {
    std::wstring host;
    for (const auto& group : SplitRelayGroups(text))
        for (const auto& entry : SplitRelayEntries(group)) {
            const std::size_t colon = entry.find(L':');
            host +=
                (colon == std::wstring::npos ? entry + L":" : entry.substr(0, colon + 1)) + L"80;";
        }
    return host;
}

// Appends to the servers already held. Only empty text returns false; a text of nothing but
// separators returns true and adds no server.
bool MultipleServerInfo::InitFromStr(const std::wstring& text) {
    if (text.empty()) return false;
    for (const auto& entry : Split(text, L";")) {
        ServerIPPoint point;
        const std::size_t bar = entry.find(L'|');
        point.isp = entry.substr(0, bar);
        // Without a bar the whole entry is taken as the tag and the address stays empty, so
        // RestrictToOwnList later drops that server.
        const std::size_t from = bar == std::wstring::npos ? entry.size() : bar + 1;
        const std::size_t colon = entry.find(L':', from);
        point.ip =
            entry.substr(from, colon == std::wstring::npos ? std::wstring::npos : colon - from);
        if (colon != std::wstring::npos) {
            const auto ports = Split(entry.substr(colon + 1), L",");
            // Only the first two ports are kept, and a missing one stays 0: "80,443,8080" gives 80
            // and 443.
            if (!ports.empty()) point.port1 = ReadPort(ports[0]);
            if (ports.size() > 1) point.port2 = ReadPort(ports[1]);
        }
        m_servers.push_back(point);
    }
    return true;
}

// Moves at most one server per tag to the front. The tags CUC, X, CTC, CTC come out as CTC, CUC,
// X, CTC. Results are added after whatever the caller's vector already holds, and the return value
// is false only if that vector is still empty at the end.
bool MultipleServerInfo::SortByISP(std::vector<ServerIPPoint>& out) {
    for (const wchar_t* tag : {L"Corvane", L"CTC", L"CUC"}) {
        for (auto it = m_servers.begin(); it != m_servers.end(); ++it) {
            if (it->IsSameISP(tag)) {
                out.push_back(*it);
                m_servers.erase(it);
                // The erase invalidates the iterator, so the loop has to end here.
                break;
            }
        }
    }
    out.insert(out.end(), m_servers.begin(), m_servers.end());
    m_servers.clear();
    return !out.empty();
}

// Puts the wanted port first where it is the second one: for 443, the ports 80 and 443 become 443
// and 80. Servers without it keep their order.
void MultipleServerInfo::SortPort(int port) {
    for (auto& s : m_servers)
        if (s.port2 == port) std::swap(s.port1, s.port2);
}

void MultipleServerInfo::RestrictToOwnList(const std::wstring& ownText) {
    std::set<std::wstring> own;
    // The tag and ports are stripped, so servers are matched by the exact text of the address
    // alone. An empty own list leaves no servers.
    for (const auto& group : SplitRelayGroups(ownText))
        for (const auto& entry : SplitRelayEntries(group)) own.insert(EntryAddress(entry));
    std::vector<ServerIPPoint> kept;
    for (const auto& s : m_servers)
        if (own.count(s.ip) && UsableRelayAddress(s.ip)) kept.push_back(s);
    m_servers.swap(kept);
}

TTransferOverride ReadTransferOverride(const std::string& path) {
    TTransferOverride result;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return result;  // no file: every method on
    char buffer[150];
    std::size_t got = 0;
    while (got < sizeof buffer) {
        const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // From here on the file exists, so every early return reports it as not valid with all methods
    // off, the opposite of the defaults used when it can't be opened.
    result = TTransferOverride{false, false, false, false};
    qzsys::xml::CXmlDocument doc;
    try {
        doc.LoadXml(qzsys::txtutil::convert_utf8_to_wcs_lenient(std::string_view(buffer, got)));
    } catch (...) {
        return result;  // cut or broken: the action is ignored
    }
    const qzsys::xml::CXmlNode* node = doc.FirstChild(L"FileTransferConfig");
    while (node && !node->ToElement()) node = node->NextSibling(L"FileTransferConfig");
    if (!node) return result;
    const auto* config = node->ToElement();
    // Only the exact text "true" switches a method on; a missing attribute, "True" or "1" leaves
    // it off.
    auto on = [&](const wchar_t* name) {
        const wchar_t* v = config->Attribute(name);
        return v && std::wcscmp(v, L"true") == 0;
    };
    result = TTransferOverride{true, on(L"p2pDirect"), on(L"tcpRelay"), on(L"httpRelay")};
    return result;
}

}  // namespace qzbiz
