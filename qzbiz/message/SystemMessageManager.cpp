/*
 * Turns a notice pushed by the service into a CSystemMessage, hands it to the subscribers of a
 * signal and remembers its id, so that later copies can be recognised. DoReceiveSystemMsg drives
 * the path: check the sender, parse the XML, build the sign-on link, load the ids shown earlier,
 * then let the notice's show-once value decide between delivery, history and silence. The list of
 * shown ids is the state that links these steps. It is kept in memory, read from the user's data
 * and written back whole, so it must be loaded before an id is looked up or added.
 */
#include "qzbiz/message/SystemMessageManager.h"

#include "qzbiz/core/Configuration.h"
#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/HistoryManager.h"
#include "qzbiz/core/OrvUri.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/message/SmsAnswer.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/XmlElement.h"

namespace qzbiz {

namespace pelq = qzprotocol::pelq;
namespace txtutil = qzsys::txtutil;
using qzsys::xml::CXmlElement;
using namespace sms_answer;

namespace {

// The per-user data category of the shown-id file.
constexpr int kShownIdCategory = 10;
// LoadShownIds steps over this text with a fixed 2, its length, so the two must change together.
const wchar_t kIdSeparator[] = L"\r\n";

std::wstring Lower(std::wstring text) {
    for (auto& c : text) c = txtutil::wcs_to_lower(c);
    return text;
}

// The host of an https link, lower-cased; empty for anything else.
std::wstring HttpsHost(const std::wstring& link) {
    static const std::wstring kScheme = L"https://";
    if (link.size() <= kScheme.size() || Lower(link.substr(0, kScheme.size())) != kScheme)
        return {};
    std::wstring rest = link.substr(kScheme.size());
    // The backslash is in the set because browsers read it as a slash in https links. Cutting here
    // first also means that an '@' in the path or query does not reject the link.
    rest = rest.substr(0, rest.find_first_of(L"/?#\\"));
    // A user part would let "https://service.example@elsewhere" pass.
    if (rest.find(L'@') != std::wstring::npos) return {};
    rest = rest.substr(0, rest.find(L':'));
    return Lower(rest);
}

// True for the domain itself and for its subdomains, ignoring the case of the domain; the host
// must already be lower-case, as HttpsHost returns it. For "example.com", "pay.example.com"
// matches, while "myexample.com" fails because the character before the suffix is not a dot.
bool HostInDomain(const std::wstring& host, const std::wstring& domain) {
    const std::wstring d = Lower(domain);
    if (host.empty() || d.empty()) return false;
    if (host == d) return true;
    return host.size() > d.size() && host.compare(host.size() - d.size(), d.size(), d) == 0 &&
           host[host.size() - d.size() - 1] == L'.';
}

}  // namespace

// ---------------------------------------------------------------------------
// CSystemMessage

CSystemMessage::CSystemMessage(const std::wstring& id, const std::wstring& content,
                               const std::wstring& link, const qzsys::CPcTime& endTime)
    : m_endTime(endTime), m_link(link), m_content(content) {
    m_id = RawIdOf(id);
    m_type = MESSAGE_TYPE_SYSTEM;
    m_status = MESSAGE_STATUS_SYSTEM_RECEIVED;
    // The time of a notice is the moment it is built here, on the local clock.
    m_time = qzsys::CPcTime::Now();
    auto sender = std::make_shared<CParticipant>();
    sender->SetType(PARTICIPANT_SYSTEM);
    sender->SetInternalId(L"0");
    m_sender = sender;
}

// Only the CMessage part is copied; link, style and end time keep their defaults. A null message
// still gives an object with system type and status. The id is cut back to its raw form because
// GetId puts the key in front again.
CSystemMessage::CSystemMessage(const std::shared_ptr<CMessage>& message) {
    if (message) CMessage::operator=(*message);
    m_id = RawIdOf(m_id);
    m_type = MESSAGE_TYPE_SYSTEM;
    m_status = MESSAGE_STATUS_SYSTEM_RECEIVED;
}

// The joined id is built on the first call and cached, so a later change of m_id would not show.
// Callers may keep the reference or its c_str() for as long as the message lives.
const std::wstring& CSystemMessage::GetId() const {
    if (m_fullId.empty()) m_fullId = kIdKey + m_id;
    return m_fullId;
}

// Text without the key is taken as a raw id already. With the key, the last 13 characters are the
// raw id; text of 13 characters or fewer is returned whole.
std::wstring CSystemMessage::RawIdOf(const std::wstring& attribute) {
    if (attribute.find(kIdKey) == std::wstring::npos) return attribute;
    return attribute.size() > 13 ? attribute.substr(attribute.size() - 13) : attribute;
}

// Reads parts separated by ';'. "mini:300,200;auto:1" asks for a mini window of 300 by 200 that
// pops up by itself. Parts of no known kind are skipped, and a kind given twice keeps its last
// value.
void CSystemMessage::ApplyLinkStyle(const std::wstring& style) {
    size_t start = 0;
    while (start <= style.size()) {
        const size_t end = std::min(style.find(L';', start), style.size());
        const std::wstring part = style.substr(start, end - start);
        start = end + 1;
        size_t at;
        if ((at = part.find(L"c:")) != std::wstring::npos) {
            m_signOn = part.substr(at + 2);
        } else if ((at = part.find(L"mini:")) != std::wstring::npos) {
            m_miniWindow = true;
            const std::wstring rest = part.substr(at + 5);
            const size_t comma = rest.find(L',');
            // An unreadable width becomes 0. A missing or unreadable height takes the width, so
            // "mini:300" and "mini:300,x" both give 300 by 300.
            int width = 0;
            if (!txtutil::try_parse_wcs_to_int(rest.substr(0, comma), width)) width = 0;
            int height = width;
            if (comma != std::wstring::npos &&
                !txtutil::try_parse_wcs_to_int(rest.substr(comma + 1), height))
                height = width;
            m_width = width;
            m_height = height;
        } else if ((at = part.find(L"auto:")) != std::wstring::npos) {
            int value = 0;
            m_autoPop = txtutil::try_parse_wcs_to_int(part.substr(at + 5), value) && value != 0;
        }
        // The last part ends at the end of the text, whether or not a ';' came before it; an empty
        // style makes one pass that changes nothing.
        if (end == style.size()) break;
    }
}

// ---------------------------------------------------------------------------
// The manager

class CSystemMessageManagerImpl : public biz_manager_impl_base<CSystemMessageManager> {
public:
    using biz_manager_impl_base::biz_manager_impl_base;
    using SystemMessagePtr = CSystemMessageManager::SystemMessagePtr;

    CSystemMessageManager::ReceiveSystemMessageSignal m_received;
    std::vector<SystemMessagePtr> m_messages;
    std::vector<std::wstring> m_shownIds;
    // Grows with each accepted notice and is not lowered by Clear, so it can exceed the size of
    // m_messages.
    int m_count = 0;

    // A notice counts only when the service itself sends it.
    bool FromService(const pelq::CPelqRequest& request) const {
        // The sender must be a bare domain, with or without "sip:": an address with a user part is
        // refused. It is compared first with the current user's domain, then with the configured
        // service domain. An empty value is refused early, so it cannot equal a domain that is not
        // set.
        auto from = request.From();
        if (!from) return false;
        std::wstring value = from->Value();
        if (value.compare(0, 4, L"sip:") == 0) value = value.substr(4);
        if (value.empty() || value.find(L'@') != std::wstring::npos) return false;
        const auto& user = m_session->GetUserManager().GetCurrentUser();
        if (user && user->GetUri() && Lower(user->GetUri()->GetDomain()) == Lower(value))
            return true;
        return Lower(CFramework::Instance()
                         .GetGlobalConfigManager()
                         .GetLocalConfiguration()
                         .GetServiceDomain()) == Lower(value);
    }

    void DoReceiveSystemMsg(const pelq::TDownlinkPelqPackage& package) {
        if (!package.request) return;
        const auto& request = *package.request;
        const auto& xml = request.GetXmlBody();
        const CXmlElement* root = xml ? xml->RootElement() : nullptr;
        if (!root) return;
        if (!FromService(request)) {
            qzsys::ClientLogger::BizInfo(L"SystemMessage", L"notice not from the service dropped",
                                         L"");
            return;
        }
        std::wstring showOnce;
        auto message = CSystemMessageManager::ParseNotice(*root, showOnce);
        if (!message) return;
        const auto& user = m_session->GetUserManager().GetCurrentUser();
        if (user) message->m_receivers.push_back(user);
        auto& login = m_session->GetLoginManager();
        // m_link keeps the plain link; the one with the sign-on part goes to m_extend, before the
        // signal, so that handlers find it ready.
        message->m_extend = CSystemMessageManager::SignOnLink(
            message->m_link, message->m_signOn,
            [&login](const std::wstring& text) { return login.ReplaceCredential(text); });
        // Must come before the lookup and the save. Otherwise a notice shown in an earlier session
        // would look new, and SaveShownIds would replace the stored list with the new id alone.
        LoadShownIds();
        const std::wstring& fullId = message->GetId();
        const bool shown = IsShown(fullId);
        // "1" delivers a notice once per id. "0" delivers every copy but saves history and id only
        // for the first. With any other value, or none, the notice is dropped without a trace.
        if (showOnce == L"1") {
            if (shown) return;
            Accept(message);
            // Added before the signal, so a handler that asks IsExistLocalSysMsg already gets true
            // for this notice.
            m_shownIds.push_back(fullId);
            m_received(message);
            SaveToHistory(*message);
            SaveShownIds();
        } else if (showOnce == L"0") {
            Accept(message);
            m_received(message);
            if (shown) return;
            SaveToHistory(*message);
            m_shownIds.push_back(fullId);
            SaveShownIds();
        }
    }

    void Accept(const SystemMessagePtr& message) {
        m_messages.push_back(message);
        ++m_count;
    }

    bool IsShown(const std::wstring& fullId) const {
        for (const auto& id : m_shownIds)
            if (id == fullId) return true;
        return false;
    }

    std::wstring UserId() const {
        const auto& user = m_session->GetUserManager().GetCurrentUser();
        return user ? user->GetInternalId() : std::wstring();
    }

    void LoadShownIds() {
        // A filled list is taken as loaded and not read again; while it is empty, each notice
        // reads the stored data anew.
        if (!m_shownIds.empty()) return;
        const std::wstring text =
            persistence::load_persistence_user_data(kShownIdCategory, UserId());
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find(kIdSeparator, start);
            if (end == std::wstring::npos) end = text.size();
            if (end > start) m_shownIds.push_back(text.substr(start, end - start));
            // Skips the separator. After the last id, end is the text's size, so this passes the
            // end and stops the loop.
            start = end + 2;
        }
    }

    void SaveShownIds() {
        if (m_shownIds.empty()) return;
        std::wstring text;
        for (const auto& id : m_shownIds) {
            if (!text.empty()) text += kIdSeparator;
            text += id;
        }
        m_session->SavePersistenceUserData(kShownIdCategory, text);
    }

    void SaveToHistory(const CSystemMessage& message) {
        // When the user keeps no messages, only the history record is left out; the caller still
        // stores the id as shown.
        if (!m_session->GetConfigurationManager()
                 .GetConfiguration()
                 .GetUserConfiguration()
                 .GetSaveMessage())
            return;
        _QhSystemHistoryMessage record{};
        // The record borrows its text from the message, which must outlive the save call. This
        // works for the id because GetId returns a reference to a cached member, not a temporary.
        record.messageId = message.GetId().c_str();
        record.time = CHistoryManager::ConvertToSimpleTime(message.m_time.ToLocalDateTime());
        record.body = message.m_body.c_str();
        // The sign-on link may hold credentials: it stays out of the file.
        record.extend = nullptr;
        record.status = static_cast<uint8_t>(message.m_status);
        m_session->GetHistoryManager().SaveSystemMessage(record);
    }
};

CSystemMessageManager::CSystemMessageManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

CSystemMessageManager::~CSystemMessageManager() = default;

void CSystemMessageManager::DoReceiveSystemMsg(const pelq::TDownlinkPelqPackage& package) {
    GetImpl()->DoReceiveSystemMsg(package);
}

CSystemMessageManager::ReceiveSystemMessageSignal&
CSystemMessageManager::GetReceiveSystemMessageSignal() {
    return GetImpl()->m_received;
}

const std::vector<CSystemMessageManager::SystemMessagePtr>& CSystemMessageManager::GetSysMsgList()
    const {
    return GetImpl()->m_messages;
}

int CSystemMessageManager::GetSysMsgCount() const { return GetImpl()->m_count; }

bool CSystemMessageManager::IsExistLocalSysMsg(const std::wstring& fullId) const {
    return GetImpl()->IsShown(fullId);
}

// Drops the notices held in memory only. The shown ids stay, so a show-once notice does not come
// back after a clear.
void CSystemMessageManager::Clear() { GetImpl()->m_messages.clear(); }

CSystemMessageManager::SystemMessagePtr CSystemMessageManager::ParseNotice(const CXmlElement& root,
                                                                           std::wstring& showOnce) {
    // Cleared first so that a notice without the attribute yields an empty value, not one left by
    // the caller.
    showOnce.clear();
    const CXmlElement* msg = Child(&root, L"msg");
    if (!msg) return nullptr;
    qzsys::CPcTime end;
    const std::wstring endText = Attribute(Child(msg, L"validity"), L"end");
    if (!endText.empty()) qzsys::CPcTime::FromString(endText, end);
    const CXmlElement* url = Child(msg, L"url");
    auto message = std::make_shared<CSystemMessage>(Attribute(msg, L"id"),
                                                    Text(Child(msg, L"content")), Text(url), end);
    message->m_msgType = Attribute(msg, L"type");
    // The body is the whole notice as XML, and this is what goes into the history; the readable
    // text is in the content.
    message->m_body = root.ToString();
    message->ApplyLinkStyle(Attribute(url, L"style"));
    msg->GetAttribute(L"show-once", showOnce);
    return message;
}

std::wstring CSystemMessageManager::SignOnLink(
    const std::wstring& link, const std::wstring& signOn,
    const std::function<std::wstring(const std::wstring&)>& replace) {
    if (link.empty() || signOn.empty()) return link;
    // Every credential the sign-on part names must belong to the link's host.
    const std::wstring host = HttpsHost(link);
    bool named = false;
    for (size_t at = signOn.find(L"[c:"); at != std::wstring::npos;
         at = signOn.find(L"[c:", at + 3)) {
        const size_t close = signOn.find(L']', at);
        if (close == std::wstring::npos) break;
        named = true;
        if (!HostInDomain(host, signOn.substr(at + 3, close - at - 3))) return link;
    }
    const std::wstring full = link + L"/c=" + signOn;
    // A sign-on part that names no credential is appended as it stands, without calling replace;
    // the same happens when no replace function was given.
    return named && replace ? replace(full) : full;
}

}  // namespace qzbiz
