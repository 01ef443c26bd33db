/*
 * Runs a sign-in as a chain of state objects and keeps the account and credentials that belong to
 * it. AsyncLogin starts a new generation and runs a Ready state; each state hands its successor to
 * the `next` it was given, and GainNewStatus makes that one current and runs it. Connection
 * losses, registration events, cancels, logouts and confirmations all go to whichever state is
 * current. The generation, together with the cancelled and stopped flags, decides whether a late
 * completion still counts. Initialize empties the credentials, so it has to come before the first
 * LoadCredentials.
 */
#include "qzbiz/login/LoginManager.h"

#include <exception>
#include <utility>

#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/Presence.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/LoginStatus.h"
#include "qzbiz/login/LoginSteps.h"
#include "qzbiz/login/SapManager.h"
#include "qzbiz/login/User.h"
#include "qzprotocol/PelqEventHeader.h"
#include "qzprotocol/PelqStack.h"
#include "qzsys/AesCrypto.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/XmlElement.h"

namespace qzbiz {

namespace pelq = qzprotocol::pelq;
namespace txtutil = qzsys::txtutil;

namespace {

// The deregistration event of the service.
constexpr wchar_t kRegistrationEvent[] = L"registration";
// How often a 430 to the second registration may start the sign-in over.
constexpr int kMaxNavRestarts = 2;
// Client tag whose sign-in goes in offline.
constexpr int kMusicClientTag = 3;

}  // namespace

// Holds the facade's data and switches the states. m_current is never null: the constructor fills
// it and GainNewStatus refuses a null state, so callers use it unchecked.
class CLoginManagerImpl : public biz_manager_impl_base<CLoginManager> {
public:
    // The attempt number 0 is passed explicitly because the one-argument state constructor would
    // ask the session's login manager for it, and that manager is still being built here.
    CLoginManagerImpl(int agentId, CSession* session, CLoginManager* facade)
        : biz_manager_impl_base(agentId, session, facade),
          m_current(std::make_shared<CReadyLoginStatus>(session, 0u)) {}

    void Initialize() {
        m_ssiCredential.clear();
        m_credentials.clear();
        CSapManager& sap = m_session->GetSapManager();
        // The slots capture a bare `this`; the scoped connections cut them off when this object is
        // destroyed, or when a repeated Initialize assigns new ones.
        m_packageSlot =
            sap.GetPackageSignal().connect([this](const pelq::TDownlinkPelqPackage& package) {
                OnDownlinkPackageReceived(package);
            });
        m_disconnectedSlot = sap.GetDisconnectedSignal().connect(
            [this](pelq::EPelqConnectionError error) { OnDisconnected(error); });
    }

    // Each sign-in has its own generation: completions of an older one
    // (superseded by a new AsyncLogin) find their `next` does nothing.
    LoginNextFunc MakeNext() {
        // The weak pointer guards against a completion that arrives after this object is gone:
        // m_alive dies with it, lock() then gives null and the call does nothing. Capturing `this`
        // alone would leave it dangling.
        std::weak_ptr<CLoginManagerImpl*> alive = m_alive;
        const unsigned generation = m_generation;
        return [alive, generation](LoginStatusPtr state) {
            if (auto self = alive.lock()) (*self)->GainNewStatus(generation, std::move(state));
        };
    }

    void BeginLoginOn() {
        m_cancelled = false;
        // Raised before the Ready state and its `next` are made, so that both carry the new number
        // and every earlier `next` is outdated from here on.
        ++m_generation;
        m_navRestarts = 0;
        m_current = std::make_shared<CReadyLoginStatus>(m_session, m_generation);
        // The local pointer keeps the state alive: its `next` may replace m_current while GoNext
        // is still running, and the Ready state holds no reference to itself.
        LoginStatusPtr current = m_current;
        current->GoNext(MakeNext());
    }

    void GainNewStatus(unsigned generation, LoginStatusPtr state) {
        // A state equal to the current one is refused as well. The completion state passes itself
        // to `next`, and running it again would raise its report and call `next` without end.
        if (m_cancelled || m_stopped || generation != m_generation || !state || state == m_current)
            return;
        m_current = state;
        state->GoNext(MakeNext());
    }

    void OnDownlinkPackageReceived(const pelq::TDownlinkPelqPackage& package) {
        if (m_stopped || !package.request) return;
        const pelq::CPelqRequest& request = *package.request;
        if (request.Method() != L"BN") return;
        auto event = request.Event();
        if (!event || event->Value() != kRegistrationEvent) return;
        const auto& body = request.GetXmlBody();
        const qzsys::xml::CXmlElement* events = body ? body->RootElement() : nullptr;
        if (!events || events->Value() != L"events") return;
        // Only the first "event" child is read; its type goes to the current state, which decides
        // whether it matters. Any other request, or a body of another shape, is ignored.
        const qzsys::xml::CXmlNode* node = events->FirstChild(L"event");
        const qzsys::xml::CXmlElement* element = node ? node->ToElement() : nullptr;
        std::wstring type;
        if (!element || !element->GetAttribute(L"type", type)) return;
        LoginStatusPtr current = m_current;
        current->Registration(type);
    }

    void OnDisconnected(pelq::EPelqConnectionError) {
        if (m_stopped) return;
        LoginStatusPtr current = m_current;
        current->OnDisconnected();
    }

    std::wstring& Credential(const std::wstring& domain) { return m_credentials[domain]; }

    std::shared_ptr<CLoginManagerImpl*> m_alive = std::make_shared<CLoginManagerImpl*>(this);
    LoginStatusPtr m_current;
    bool m_cancelled = false;
    bool m_stopped = false;
    unsigned m_generation = 0;
    // Counts the navigation restarts of one sign-in; BeginLoginOn sets it back to 0.
    int m_navRestarts = 0;
    bool m_loginFailNeedReGainNav = false;
    TAccountData m_account;
    std::wstring m_ssiCredential;
    std::map<std::wstring, std::wstring> m_credentials;
    boost::signals2::scoped_connection m_packageSlot;
    boost::signals2::scoped_connection m_disconnectedSlot;
};

CLoginManager::CLoginManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

CLoginManager::~CLoginManager() = default;

void CLoginManager::Initialize() { GetImpl()->Initialize(); }

// Final for this object: nothing clears m_stopped again, so a later AsyncLogin returns without
// doing anything.
void CLoginManager::UnInitialize() {
    GetImpl()->m_stopped = true;
    GetImpl()->m_cancelled = true;
}

bool CLoginManager::IsStopped() const { return GetImpl()->m_stopped; }

void CLoginManager::SetLoginAccount(const TAccountData& account) { GetImpl()->m_account = account; }

const TAccountData& CLoginManager::GetLoginAccount() const { return GetImpl()->m_account; }

TAccountData& CLoginManager::GetLoginAccount() { return GetImpl()->m_account; }

void CLoginManager::SetLoginAccountPassword(const std::wstring& digest) {
    GetImpl()->m_account.m_passwordDigest = digest;
}

// Also restarts a sign-in that is under way, since the new generation outdates the old one. The
// presence is overwritten before the Ready state runs, so for that client tag even a value given
// to AsyncLogin(int) becomes 0.
void CLoginManager::AsyncLogin() {
    if (GetImpl()->m_stopped) return;
    if (CFramework::Instance().GetGlobalConfigManager().GetClientTag() == kMusicClientTag)
        GetImpl()->m_account.m_presence = 0;
    GetImpl()->BeginLoginOn();
}

void CLoginManager::AsyncLogin(int presence) {
    GetImpl()->m_account.m_presence = presence;
    AsyncLogin();
}

void CLoginManager::CancelLogin() {
    if (GetImpl()->m_cancelled) return;
    // Set before the state is told, so a completion arriving from now on changes nothing. It stays
    // set until the next AsyncLogin, which makes a second cancel return above without a second
    // report.
    GetImpl()->m_cancelled = true;
    LoginStatusPtr current = GetImpl()->m_current;
    current->CanelLogon();
}

void CLoginManager::AsyncLogout() {
    LoginStatusPtr current = GetImpl()->m_current;
    current->DoLogout();
}

bool CLoginManager::HasLogon() const { return GetImpl()->m_current->HasLogon(); }

void CLoginManager::Confirmed(bool answer) {
    LoginStatusPtr current = GetImpl()->m_current;
    current->Confirmed(answer);
}

// The checks run from cheap to costly: the stored account is looked up by mobile number or account
// id, depending on the id type, and the digest is compared before the current user is touched.
// After that, a missing navigation configuration, user info, contact list or capability file gives
// 2, with the parts loaded so far left in place.
int CLoginManager::LoadUserCache() {
    CSession& session = *GetSession();
    const TAccountData& account = GetImpl()->m_account;
    TAccountData stored;
    const std::wstring& key =
        account.m_idType == ACCOUNT_ID_MOBILE_NO ? account.m_mobileNo : account.m_accountId;
    if (!login_steps::TryGetLoginAccountCache(key, stored)) return 2;
    if (stored.m_passwordDigest != account.m_passwordDigest) return 1;
    auto user = login_steps::CurrentUser(session);
    user->SetInternalId(account.m_internalId);
    login_steps::SetUserMainPresence(session, account.m_presence);
    CConfigurationManager& config = session.GetConfigurationManager();
    config.LoadCurrentUserConfig();
    if (!config.HasNavConfig() || !login_steps::LoadUserInfoFromLocal(session) ||
        !login_steps::LoadContactListFromLocal(session))
        return 2;
    return login_steps::LoadCapabilityFromLocal(session) ? 0 : 2;
}

// Adds to the credentials already held: a domain listed here is overwritten, one that is not
// listed keeps its value, and a missing or empty "kernel" leaves the single sign-in credential as
// it was. A value that cannot be decrypted is stored as empty.
void CLoginManager::LoadCredentials(const qzsys::xml::CXmlNode* node, bool decrypt) {
    const qzsys::xml::CXmlElement* element = node ? node->ToElement() : nullptr;
    if (!element) return;
    CSession& session = *GetSession();
    const bool ssiOnly = login_steps::IsSsiLogon(session);
    std::wstring kernel;
    if (element->GetAttribute(L"kernel", kernel) && !kernel.empty()) {
        GetImpl()->m_ssiCredential = decrypt ? DecrytCredentail(kernel) : kernel;
        login_steps::SetSsiCredential(session, GetImpl()->m_ssiCredential);
    }
    int lifetime = 0;
    for (const qzsys::xml::CXmlNode* child = element->FirstChild(); child;
         child = child->NextSibling()) {
        const qzsys::xml::CXmlElement* entry = child->ToElement();
        if (!entry) continue;
        std::wstring domain, value;
        if (!entry->GetAttribute(L"domain", domain) || !entry->GetAttribute(L"c", value)) continue;
        GetImpl()->Credential(domain) = decrypt ? DecrytCredentail(value) : value;
        if (!ssiOnly) continue;
        // Bytes 1 to 4 of the credential are its lifetime in seconds; a value
        // too short to hold them, or not positive, says nothing.
        const std::string raw = txtutil::convert_from_base64_wcs(value);
        if (raw.size() < 5) continue;
        const auto b = [&](int i) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(raw[i]));
        };
        // Lowest byte first: 0x80 0x51 0x01 0x00 gives 128 + 20736 + 65536 = 86400 seconds. With
        // the top bit of the last byte set the result is negative and is skipped below.
        const auto seconds =
            static_cast<std::int32_t>(b(1) | (b(2) << 8) | (b(3) << 16) | (b(4) << 24));
        if (seconds <= 0) continue;
        // Keeps the shortest lifetime, 0 meaning none found yet: 7200, then 3600, then 5000 leaves
        // 3600.
        if (lifetime == 0 || lifetime >= seconds) lifetime = seconds;
    }
    if (ssiOnly) login_steps::SetSsiKeepLogOnTime(session, CSapManager::KeepLogonSeconds(lifetime));
    // Has to follow the loop, so that the connection gets the credential just loaded; it is empty
    // when the service domain has none.
    session.GetSapManager().SetHttpCredential(GetTalvexCredential());
}

std::wstring CLoginManager::GetTalvexCredential() {
    return GetImpl()->Credential(GetServiceDomain());
}

const std::wstring& CLoginManager::GetSsiCredential() const { return GetImpl()->m_ssiCredential; }

void CLoginManager::SetSsiCredential(const std::wstring& credential) {
    GetImpl()->m_ssiCredential = credential;
}

std::wstring CLoginManager::GetThirdPartyCredential(const std::wstring& domain) {
    return GetImpl()->Credential(domain);
}

// Works on a copy, one pass per known domain. An entry that a lookup created empty counts as known
// too, so its placeholder is replaced instead of being left in the text.
std::wstring CLoginManager::ReplaceCredential(const std::wstring& text) const {
    std::wstring out = text;
    for (const auto& [domain, credential] : GetImpl()->m_credentials) {
        const std::wstring placeholder = L"[c:" + domain + L"]";
        txtutil::wcs_replace(out, placeholder, txtutil::url_encode(credential));
    }
    return out;
}

std::wstring CLoginManager::DecrytCredentail(const std::wstring& text) const {
    const std::string& key = GetSession()->GetSapManager().GetAesKey();
    if (key.empty() || text.empty()) return {};
    try {
        const std::string cipher = txtutil::convert_from_base64_wcs(text);
        // CBC ciphertext consists of whole 16-byte blocks: 32 bytes go on, 24 are refused. The IV
        // must likewise be exactly one block once its hexadecimal form is decoded.
        if (cipher.empty() || cipher.size() % 16 != 0) return {};
        const std::string iv = txtutil::convert_from_hex_wcs(CFramework::Instance()
                                                                 .GetGlobalConfigManager()
                                                                 .GetLocalConfiguration()
                                                                 .GetCredentialIv());
        if (iv.size() != 16) return {};
        qzsys::crypto::CAesCrypto aes;
        aes.SetKeyAndIv(key, iv);
        return txtutil::convert_utf8_to_wcs_lenient(aes.CbcDecrypt(cipher));
    } catch (const std::exception&) {
        // A decoding or decryption error ends as an empty string, so callers cannot tell it from a
        // missing key.
        return {};
    }
}

void CLoginManager::RaiseStatus(int oldStatus, int newStatus, int reason, int code,
                                const std::wstring* text, const std::wstring* referUrl) {
    _QzLogonStatusChangedArgs args;
    args.oldStatus = oldStatus;
    args.newStatus = newStatus;
    args.reason = reason;
    args.code = code;
    args.text = text ? text->c_str() : nullptr;
    args.referUrl = referUrl ? referUrl->c_str() : nullptr;
    // Both signals call their listeners before returning, so the borrowed text pointers stay valid
    // throughout. Listeners of the full record hear of a change before those that follow only the
    // status.
    m_logonStatusChanged(args);
    m_statusSignal(newStatus);
}

const std::wstring& CLoginManager::GetServiceDomain() const {
    return CFramework::Instance()
        .GetGlobalConfigManager()
        .GetLocalConfiguration()
        .GetServiceDomain();
}

void CLoginManager::SetLoginFailNeedReGainNav() { GetImpl()->m_loginFailNeedReGainNav = true; }

// Reading clears the flag, so one Set call yields true at most once.
bool CLoginManager::TakeLoginFailNeedReGainNav() {
    const bool set = GetImpl()->m_loginFailNeedReGainNav;
    GetImpl()->m_loginFailNeedReGainNav = false;
    return set;
}

// Counts first, then compares: with a limit of 2 the first two calls of a sign-in give true and
// the third gives false.
bool CLoginManager::TakeNavRestart() { return ++GetImpl()->m_navRestarts <= kMaxNavRestarts; }

unsigned CLoginManager::GetAttempt() const { return GetImpl()->m_generation; }

// Stopping the manager ends an attempt just as a cancel or a newer AsyncLogin does.
bool CLoginManager::IsAttemptLive(unsigned attempt) const {
    const CLoginManagerImpl& impl = *GetImpl();
    return !impl.m_cancelled && !impl.m_stopped && attempt == impl.m_generation;
}

const LoginStatusPtr& CLoginManager::GetCurrentStatus() const { return GetImpl()->m_current; }

}  // namespace qzbiz
