/*
 * Registers the client with the service in two rounds. The first state races a main and a backup
 * link through connecting, one retry and a first registration; the first link with a verified 401
 * challenge wins, and in proxy mode an HTTP tunnel is the last resort. The winner's digest answer
 * goes into a second request, which the second state sends before it loads the answer and hands on
 * the completion state. Flags on each link decide when there is nothing left to wait for, and
 * callbacks check IsLive before they carry the sign-in further.
 */
#include "qzbiz/login/SapConnectStatus.h"

#include <utility>

#include "qzbiz/core/Configuration.h"
#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/FuncDispatcherWrapper.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/NavConfiguration.h"
#include "qzbiz/core/OrvUri.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/login/LoginSteps.h"
#include "qzbiz/login/SapManager.h"
#include "qzbiz/login/User.h"
#include "qzprotocol/PelqAuthorizationHeader.h"
#include "qzprotocol/PelqEventHeader.h"
#include "qzprotocol/PelqFromHeader.h"
#include "qzprotocol/PelqWWWAuthenticateHeader.h"
#include "qzsys/Random.h"
#include "qzsys/RsaCrypto.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/XmlElement.h"
#include "qzsys/XmlTextWriter.h"

namespace qzbiz {

namespace pelq = qzprotocol::pelq;
namespace txtutil = qzsys::txtutil;

namespace {

// The challenge key: a 1024-bit modulus, then the public exponent.
constexpr std::size_t kChallengeModulusBytes = 128;
// Length of the random key that travels inside the encrypted response and is later stored with the
// sign-in data.
constexpr std::size_t kSessionKeyBytes = 32;
// Four random bytes become eight upper-case hex digits in the CN header.
constexpr std::size_t kClientNonceBytes = 4;
// Client tag that answers the service's confirmation question.
constexpr int kConfirmingClientTag = 4;
// This tag selects the caps value 6400 in the register body; other tags send 5FF.
constexpr int kMusicClientTag = 3;
// Produced here for a server address that does not parse; no attempt is made.
constexpr auto kAddressUnusable = static_cast<pelq::EPelqConnectionError>(-7);

CGlobalConfigManager& Global() { return CFramework::Instance().GetGlobalConfigManager(); }

const CServersConfiguration& Servers(CSession& session) {
    return session.GetConfigurationManager()
        .GetConfiguration()
        .GetNavConfiguration()
        .GetServersConfiguration();
}

// Detail 1 stands for no usable answer, 2 for a timeout; otherwise it is the response status, such
// as 430.
CAsyncResult RegistrationResult(int detail) {
    CAsyncResult result;
    result.SetStatusCode(kRegistrationOperation, ASYNC_KIND_PELQ, detail);
    return result;
}

// A status below 200, such as 100, is interim. Callers return without touching their flags,
// because the final answer comes through the same callback.
bool IsProvisional(const pelq::TUplinkPelqPackage& package) {
    return package.type == pelq::eUplinkReceive && package.response &&
           package.response->StatusCode() < 200;
}

// Null when the message has no parsed body or the root has another name. The pointer leads into
// the message's own document, so the message has to outlast it.
const qzsys::xml::CXmlElement* ResultsOf(const pelq::CPelqMessage& message) {
    const auto& body = message.GetXmlBody();
    const qzsys::xml::CXmlElement* root = body ? body->RootElement() : nullptr;
    return root && root->Value() == L"results" ? root : nullptr;
}

// Accepts a null parent, so a lookup can be chained onto ResultsOf without a check in between.
const qzsys::xml::CXmlElement* ChildElement(const qzsys::xml::CXmlElement* parent,
                                            const wchar_t* name) {
    const qzsys::xml::CXmlNode* node = parent ? parent->FirstChild(name) : nullptr;
    return node ? node->ToElement() : nullptr;
}

}  // namespace

// Splits at the last colon and writes host and port only after the checks have passed. "proxy:443"
// gives "proxy" and 443, while "proxy:70000" or a text without a colon returns false and leaves
// both untouched.
bool TryToParseAddress(const std::wstring& text, std::wstring& host, int& port) {
    const auto colon = text.rfind(L':');
    if (colon == std::wstring::npos) return false;
    int value = 0;
    if (!txtutil::try_parse_wcs_to_int(text.substr(colon + 1), value)) return false;
    if (value < 1 || value > 65535) return false;
    host = text.substr(0, colon);
    port = value;
    return true;
}

// Joins the UTF-8 nonce, the raw password digest and the session key, encrypts them with the
// public key from the challenge and writes the result as upper-case hex. The key text decodes to
// 128 modulus bytes followed by the exponent, so 128 bytes or fewer are refused, while 131 leave
// three for the exponent.
bool GenerateDigestResponse(const std::wstring& passwordDigest, const std::wstring& nonce,
                            const std::wstring& key, std::wstring& response,
                            std::string& sessionKey) {
    if (passwordDigest.empty() || nonce.empty() || key.empty()) return false;
    const std::string keyBytes = txtutil::convert_from_hex_wcs(key);
    if (keyBytes.size() <= kChallengeModulusBytes) return false;
    const std::string digest = txtutil::convert_from_hex_wcs(passwordDigest);
    if (digest.empty()) return false;
    // A key that is already filled is used again. The caller gets the key back through the
    // parameter, because what it keeps must be the same bytes that went into the cipher.
    if (sessionKey.empty()) sessionKey = qzsys::util::generate_random_buf(kSessionKeyBytes);
    qzsys::crypto::CRsaCrypto rsa;
    rsa.SetRemoteOption(keyBytes.substr(0, kChallengeModulusBytes),
                        keyBytes.substr(kChallengeModulusBytes), 1);
    const std::string cipher =
        rsa.PublicEncrypt(txtutil::convert_wcs_to_utf8(nonce) + digest + sessionKey);
    if (cipher.empty()) return false;
    response = txtutil::convert_to_hex_wcs(cipher, txtutil::hex_case_upper);
    return true;
}

// Settles the outcomes that both need no closer look and end the request. True means result is
// filled; false promises that package.response is present, with a status other than 409 and 494,
// so the caller may dereference it.
bool GeneralUplinkPelqProc1(const pelq::TUplinkPelqPackage& package, int operation, int kind,
                            CAsyncResult& result) {
    if (package.type == pelq::eUplinkTimeOut) {
        result.SetStatusCode(operation, kind, 2);
        return true;
    }
    if (package.type != pelq::eUplinkReceive || !package.response) {
        result.SetStatusCode(operation, kind, 1);
        return true;
    }
    const int status = package.response->StatusCode();
    if (status != 409 && status != 494) return false;
    result.SetStatusCode(operation, kind, status);
    // The reason is optional: without that element the status alone is reported and the two texts
    // stay as they were.
    if (const auto* reason = ChildElement(ResultsOf(*package.response), L"reason")) {
        reason->GetAttribute(L"text", result.m_reasonText);
        reason->GetAttribute(L"refer-url", result.m_referenceUrl);
    }
    return true;
}

// ---- Connection race ----------------------------------------------------------

CSapConnectStatus::CSapConnectStatus(CSession* session)
    : ILoginStatus(session),
      m_main(std::make_shared<SapLink>()),
      m_backup(std::make_shared<SapLink>()) {}

// m_next is stored first because unusable addresses can finish the whole race inside the connect
// calls below. In direct mode both links start with plain TCP, and the secure address is left for
// the retry.
void CSapConnectStatus::AsyncExcute(LoginNextFunc next) {
    m_next = std::move(next);
    // Flag 0 goes direct, and so does flag 1 with an empty host. Flag 1 with a host, or another
    // flag value, takes the proxy.
    const qzprotocol::TProxySetting& proxy = Global().GetProxySetting();
    // Decided once: every retry of this sign-in goes the same way.
    m_proxyMode = !(proxy.m_useFlag == 0 || (proxy.m_useFlag == 1 && proxy.m_host.empty()));
    if (m_proxyMode) {
        ConnectProxy(m_main);
        ConnectProxy(m_backup);
        return;
    }
    const CServersConfiguration& servers = Servers(*m_session);
    ConnectDirect(m_main, pelq::ePelqConnectionTcp, servers.GetPelqProxy());
    ConnectDirect(m_backup, pelq::ePelqConnectionTcp, servers.GetPelqProxy_Backup());
}

// Serves the secure retry as well as the proxy's CONNECT. Links are told apart by pointer, and one
// that is not m_main counts as the backup.
std::wstring CSapConnectStatus::SecureAddress(const SapLinkPtr& link) const {
    const CServersConfiguration& servers = Servers(*m_session);
    return link == m_main ? servers.GetPelqSslProxy() : servers.GetPelqSslProxy_Backup();
}

void CSapConnectStatus::ConnectDirect(const SapLinkPtr& link, pelq::EPelqConnectionType type,
                                      const std::wstring& address) {
    pelq::TPelqConnectionConfig config;
    if (!TryToParseAddress(address, config.server, config.port)) {
        // A bad address is treated like a failed connection and uses up the retry: if the plain
        // address does not parse, the secure one is tried next, and if that does not parse either,
        // the link has failed. The retried flag ends this recursion.
        DoConnectCallback({kAddressUnusable, nullptr}, link);
        return;
    }
    config.type = type;
    // The completion shares ownership of the state, which therefore exists until the stack has
    // answered; whether the answer still matters is for IsLive to say.
    auto self = shared_from_this();
    m_session->GetPelqStack()->ConnectServer(
        config, [self, link](const pelq::TPelqConnectionResult& result) {
            self->DoConnectCallback(result, link);
        });
}

void CSapConnectStatus::ConnectProxy(const SapLinkPtr& link) {
    auto self = shared_from_this();
    m_session->GetPelqStack()->ConnectProxy(
        Global().GetProxySetting(),
        [self, link](const pelq::TPelqConnectionResult& result) {
            self->DoProxyConnectCallback(result, link);
        },
        true);
}

// The link's flags stay as they are, so a caller that gives the link up has to set failed itself.
void CSapConnectStatus::Drop(const SapLinkPtr& link) {
    if (link->agent) link->agent->Disconnect();
    link->agent.reset();
}

// Both links can reach an end on their own. The first call decides and later ones are ignored, so
// m_next runs at most once.
void CSapConnectStatus::Finish(LoginStatusPtr state) {
    if (m_finished) return;
    m_finished = true;
    m_next(std::move(state));
}

void CSapConnectStatus::Fail() {
    Finish(std::make_shared<CLoginCompleteStatus>(m_session, RegistrationResult(1)));
}

void CSapConnectStatus::DoConnectCallback(const pelq::TPelqConnectionResult& result,
                                          const SapLinkPtr& link) {
    // A connection that comes up after the state stopped being current would have no owner, so it
    // is closed here instead of being stored in the link.
    if (!IsLive()) {
        if (result.agent) result.agent->Disconnect();
        link->failed = true;
        return;
    }
    if (result.code == pelq::ePelqConnectionSuccess && result.agent) {
        link->agent = result.agent;
        DoReg1(link);
        return;
    }
    // Each link has one retry, made over the secure address. The HTTP tunnel arrives here with
    // retried already set, so its failure is final.
    if (link->retried) {
        link->failed = true;
    } else {
        link->retried = true;
        ConnectDirect(link, pelq::ePelqConnectionTcpSecure, SecureAddress(link));
        return;
    }
    DirectFinalCheck();
}

// The race is lost only when both links have failed and neither was challenged. A link that won
// also has failed set, by DoReg1Callback, so without the challenged flags a sign-in in progress
// could be ended here.
void CSapConnectStatus::DirectFinalCheck() {
    if (!(m_main->failed && m_backup->failed) || m_main->challenged || m_backup->challenged) return;
    if (Login().TakeLoginFailNeedReGainNav()) {
        Finish(std::make_shared<CGainNavStatus>(m_session));
        return;
    }
    Fail();
}

void CSapConnectStatus::DoProxyConnectCallback(const pelq::TPelqConnectionResult& result,
                                               const SapLinkPtr& link) {
    if (!IsLive()) {
        if (result.agent) result.agent->Disconnect();
        link->failed = true;
        return;
    }
    if (result.code == pelq::ePelqConnectionSuccess && result.agent) {
        // Each proxy connection belongs to the link that asked for it.
        link->agent = result.agent;
        // The proxy is reached but the service is not: the CONNECT still has to open the way to
        // the link's secure address.
        std::wstring host;
        int port = 0;
        if (!TryToParseAddress(SecureAddress(link), host, port)) {
            // Has to be set before the direct call, since OnProxyConnectServerCallback returns at
            // once while connecting is false.
            link->connecting = true;
            OnProxyConnectServerCallback(kAddressUnusable, link);
            return;
        }
        auto self = shared_from_this();
        link->connecting = true;
        // A proxy that refuses the CONNECT can end the connection without
        // answering the CONNECT's own completion: either ends the attempt.
        std::weak_ptr<CSapConnectStatus> weak = self;
        CFuncDispatcherWrapper* queue = &m_session->GetFuncDispatcher();
        link->connectWatch =
            link->agent->Disconnected().connect([weak, link, queue](pelq::EPelqConnectionError) {
                // Handled inside the signal, the callback would disconnect this watch and could
                // drop the agent that is still raising it, so the work goes through the queue.
                queue->QueueFunction([weak, link]() {
                    if (auto state = weak.lock())
                        state->OnProxyConnectServerCallback(pelq::ePelqConnectFailed, link);
                });
            });
        // The connection keeps this completion after it ran; holding the state
        // or the link (which holds the connection) here would keep all three
        // alive for good. The state is current while its CONNECT is out.
        std::weak_ptr<SapLink> weakLink = link;
        link->agent->ConnectRemoteServer(host, txtutil::int_to_wcs(port),
                                         [weak, weakLink](pelq::EPelqConnectionError error) {
                                             auto state = weak.lock();
                                             auto held = weakLink.lock();
                                             if (state && held)
                                                 state->OnProxyConnectServerCallback(error, held);
                                         });
        return;
    }
    // The check below also runs after a retry was started; it returns as long as this link is not
    // marked failed.
    if (link->retried) {
        link->failed = true;
    } else {
        link->retried = true;
        ConnectProxy(link);
    }
    ProxyFinalCheck();
}

// A tunnel candidate is a link that reached the proxy but was refused its CONNECT twice, or once
// after its retry was spent. The main link is preferred, and the sign-in fails only when there is
// neither a candidate nor a challenge.
void CSapConnectStatus::ProxyFinalCheck() {
    if (!(m_main->failed && m_backup->failed)) return;
    if (m_main->tunnelCandidate) {
        DoSoh(m_main);
    } else if (m_backup->tunnelCandidate) {
        DoSoh(m_backup);
    } else if (!m_main->challenged && !m_backup->challenged) {
        Fail();
    }
}

void CSapConnectStatus::OnProxyConnectServerCallback(pelq::EPelqConnectionError error,
                                                     const SapLinkPtr& link) {
    // The CONNECT's completion and the disconnect watch can both report the same attempt. The
    // first clears connecting, and the second ends here.
    if (!link->connecting) return;
    link->connecting = false;
    // The link holds the agent, whose signal holds the slot, which holds the link; disconnecting
    // the watch breaks that circle.
    link->connectWatch.disconnect();
    if (!IsLive()) {
        Drop(link);
        link->failed = true;
        return;
    }
    if (error == pelq::ePelqConnectionSuccess) {
        DoReg1(link);
        return;
    }
    Drop(link);
    // A refused CONNECT starts over with a new proxy connection, provided the link has not used
    // its retry yet.
    if (!link->retried) {
        link->retried = true;
        ConnectProxy(link);
        return;
    }
    link->failed = true;
    link->tunnelCandidate = true;
    // While the other link is still trying, the tunnel waits. When that link fails too, its own
    // final check finds the candidate flag set here.
    const SapLinkPtr& other = link == m_main ? m_backup : m_main;
    if (other->failed && !other->challenged) DoSoh(link);
}

// Clearing failed makes the final checks wait for this link again, and setting retried keeps
// DoConnectCallback from following up with a secure connection. Both candidate flags are cleared
// so that a failed tunnel leads to the end and not to another tunnel.
void CSapConnectStatus::DoSoh(const SapLinkPtr& link) {
    link->failed = false;
    link->retried = true;
    m_main->tunnelCandidate = false;
    m_backup->tunnelCandidate = false;
    pelq::TPelqConnectionConfig config;
    config.type = pelq::ePelqConnectionHttp;
    config.server = Servers(*m_session).GetHttpTunnel();
    config.credential = Login().GetTalvexCredential();
    config.proxy = Global().GetProxySetting();
    auto self = shared_from_this();
    m_session->GetPelqStack()->ConnectServer(
        config, [self, link](const pelq::TPelqConnectionResult& result) {
            self->DoConnectCallback(result, link);
        });
}

// Fills in only what is missing. An empty From header is removed before the new one is added, so
// the request does not carry two; a mobile account is named by its number, other accounts by their
// id.
void CSapConnectStatus::FillAddressAndFrom(pelq::CPelqRequest& request) {
    if (request.Uri().empty()) request.Uri(Login().GetServiceDomain());
    auto from = request.From();
    if (from && !from->Value().empty()) return;
    if (from) request.RemoveHeader(from);
    const TAccountData& account = Login().GetLoginAccount();
    request.AddHeader(std::make_shared<pelq::CPelqFromHeader>(
        account.m_idType == ACCOUNT_ID_MOBILE_NO ? account.m_mobileNo : account.m_accountId));
}

void CSapConnectStatus::DoReg1(const SapLinkPtr& link) {
    auto user = login_steps::CurrentUser(*m_session);
    // The own user may have no URI yet, which gives an empty domain; FillAddressAndFrom puts in
    // the service domain when the request's URI is empty.
    const std::wstring domain = user->GetUri() ? user->GetUri()->GetDomain() : std::wstring();
    pelq::PelqRequestPtr request = link->agent->CreatePelqRequest(
        qzprotocol::pelq_method_name::Register, domain, user->GetSid());
    FillAddressAndFrom(*request);
    // Both numbers are remembered so that the second registration continues the same call: if this
    // request went out with sequence number 1, the next one carries 2.
    link->callId = request->CallId() ? request->CallId()->CallId() : 0;
    link->cseq = request->CSeq() ? request->CSeq()->Number() : 1;
    link->clientNonce = txtutil::convert_to_hex_wcs(
        qzsys::util::generate_random_buf(kClientNonceBytes), txtutil::hex_case_upper);
    request->AddHeader(std::make_shared<pelq::CPelqHeader>(L"CN", link->clientNonce));
    request->AddHeader(std::make_shared<pelq::CPelqHeader>(
        L"CL", L"type=\"" + Global().GetClientTagType() + L"\",version=\"" +
                   Global().GetClientTagVersion() + L"\""));
    auto self = shared_from_this();
    link->agent->SendPackage(request, [self, link](const pelq::TUplinkPelqPackage& package) {
        self->DoReg1Callback(package, link);
    });
}

void CSapConnectStatus::DoReg1Callback(const pelq::TUplinkPelqPackage& package,
                                       const SapLinkPtr& link) {
    if (IsProvisional(package)) return;
    // Set ahead of the branches so that each final answer leaves the link finished; the retry
    // further down clears it again.
    link->failed = true;
    if (!IsLive()) {
        Drop(link);
        return;
    }
    CAsyncResult result;
    if (package.type == pelq::eUplinkTimeOut) {
        result = RegistrationResult(2);
    } else if (package.type != pelq::eUplinkReceive || !package.response) {
        result = RegistrationResult(1);
    } else {
        const pelq::CPelqResponse& answer = *package.response;
        const int status = answer.StatusCode();
        // Only a 401 that VerifyServerSin accepts counts as a challenge. One that is not accepted
        // falls through and fails the link like another status would.
        if (status == 401 && m_session->GetSapManager().VerifyServerSin(answer)) {
            link->challenged = true;
            const SapLinkPtr& other = link == m_main ? m_backup : m_main;
            if (other->challenged || m_finished) {
                Drop(link);  // lost the race
                return;
            }
            Login().RaiseStatus(LOGIN_STATUS_SIGNING_IN, LOGIN_STATUS_SIGNING_IN,
                                LOGIN_REASON_REG1_ANSWERED);
            // The manager gets the agent before DoReg2 runs, because DoReg2 takes it back again
            // when no digest can be built.
            m_session->GetSapManager().SetLogonUserAgent(link->agent);
            DoReg2(answer, link);
            return;
        }
        // A 200 here accepts nothing we could go on with: the link fails like
        // any other answer, so the sign-in never waits on it.
        result = RegistrationResult(status);
    }
    // Every failed link closes its connection, so nothing is left behind.
    Drop(link);
    // A retry is made only when no answer arrived, as after a timeout; a status such as 404 goes
    // straight to the final check. Clearing failed keeps the other link's end from closing the
    // race while this retry is out.
    if (package.type != pelq::eUplinkReceive && !link->retried) {
        link->retried = true;
        link->failed = false;
        if (m_proxyMode) {
            ConnectProxy(link);
        } else {
            ConnectDirect(link, pelq::ePelqConnectionTcpSecure, SecureAddress(link));
        }
        return;
    }
    Reg1FinalCheck();
}

// Looks for tunnel candidates, which DirectFinalCheck does not: in proxy mode the other link may
// have failed at its CONNECT and be waiting for this one to end.
void CSapConnectStatus::Reg1FinalCheck() {
    if (!(m_main->failed && m_backup->failed) || m_main->challenged || m_backup->challenged) return;
    if (Login().TakeLoginFailNeedReGainNav()) {
        Finish(std::make_shared<CGainNavStatus>(m_session));
    } else if (m_main->tunnelCandidate) {
        DoSoh(m_main);
    } else if (m_backup->tunnelCandidate) {
        DoSoh(m_backup);
    } else {
        Fail();
    }
}

void CSapConnectStatus::DoReg2(const pelq::CPelqResponse& answer, const SapLinkPtr& link) {
    auto challenge = answer.WWWAuthenticate();
    std::wstring response;
    // Works on a copy, so the link's stored key changes only when the digest was built.
    std::string sessionKey = link->sessionKey;
    if (!challenge ||
        !GenerateDigestResponse(Login().GetLoginAccount().m_passwordDigest, challenge->Nonce(),
                                challenge->Key(), response, sessionKey)) {
        // The manager lets go of the agent before the connection is closed. Fail then ends the
        // sign-in at once, without waiting for the other link.
        m_session->GetSapManager().SetLogonUserAgent(nullptr);
        Drop(link);
        Fail();
        return;
    }
    link->sessionKey = sessionKey;
    auto user = login_steps::CurrentUser(*m_session);
    const std::wstring domain = user->GetUri() ? user->GetUri()->GetDomain() : std::wstring();
    ++link->cseq;
    pelq::PelqRequestPtr request = link->agent->CreatePelqRequest(
        qzprotocol::pelq_method_name::Register, domain, user->GetSid(), link->callId, link->cseq);
    request->AddHeader(
        std::make_shared<pelq::CPelqAuthorizationHeader>(L"Digest", L"SHA1-sess-v4", response));
    request->SetBody(GenerateRegisterBody());
    FillAddressAndFrom(*request);
    // The request is complete but not sent yet. The link goes along because the next state needs
    // its agent, call numbers and session key.
    Finish(std::make_shared<CSapReg2Status>(m_session, link, request));
}

// The writer appends to body as it goes, and each WriteEndElement closes the innermost open
// element, so attributes have to come before child elements and the order of calls is the nesting.
// The body tells the service which versions of the profile, the custom configuration and the
// contact list the client holds.
std::wstring CSapConnectStatus::GenerateRegisterBody() {
    CSession& session = *m_session;
    CGlobalConfigManager& global = Global();
    auto user = login_steps::CurrentUser(session);
    std::wstring body;
    qzsys::xml::CXmlTextWriter writer(&body);
    writer.WriteStartElement(L"args");
    writer.WriteStartElement(L"device");
    writer.WriteAttributeString(L"accept-language",
                                global.GetLocalConfiguration().GetDefaultLanguage());
    const std::wstring& machineCode = global.GetMachineCode();
    writer.WriteAttributeString(L"machine-code",
                                machineCode.empty()
                                    ? global.GetLocalConfiguration().GetFallbackMachineCode()
                                    : machineCode);
    if (!global.GetOemTag().empty()) writer.WriteAttributeString(L"oem-tag", global.GetOemTag());
    writer.WriteEndElement();
    writer.WriteStartElement(L"caps");
    writer.WriteAttributeString(L"value",
                                global.GetClientTag() == kMusicClientTag ? L"6400" : L"5FF");
    writer.WriteEndElement();
    writer.WriteStartElement(L"events");
    writer.WriteAttributeString(L"value", L"7F");
    writer.WriteEndElement();
    writer.WriteStartElement(L"user-info");
    writer.WriteAttributeString(L"mobile-no", user->GetMobileNo());
    writer.WriteAttributeString(L"user-id", user->GetInternalId());
    writer.WriteStartElement(L"personal");
    writer.WriteAttributeString(L"version", user->GetVersion());
    writer.WriteAttributeString(L"attributes", L"v4default;restricted");
    writer.WriteEndElement();
    writer.WriteStartElement(L"custom-config");
    writer.WriteAttributeString(
        L"version",
        session.GetConfigurationManager().GetConfiguration().GetUserConfiguration().GetVersion());
    writer.WriteEndElement();
    writer.WriteStartElement(L"contact-list");
    writer.WriteAttributeString(L"version", login_steps::GetContactListVersion(session));
    writer.WriteAttributeString(L"buddy-attributes", L"v4default");
    writer.WriteEndElement();
    // Closes user-info, which stayed open around personal, custom-config and contact-list.
    writer.WriteEndElement();
    std::wstring domains = global.GetClientDomains();
    // Extra domains are joined on with semicolons: "a" with the applications "b" and "c" becomes
    // "a;b;c".
    for (const std::wstring& app : login_steps::GetThirdPartyApp(session)) domains += L";" + app;
    writer.WriteStartElement(L"credentials");
    writer.WriteAttributeString(L"domains", domains);
    writer.WriteEndElement();
    writer.WriteStartElement(L"presence");
    writer.WriteStartElement(L"basic");
    writer.WriteAttributeString(L"value",
                                txtutil::int_to_wcs(Login().GetLoginAccount().m_presence));
    writer.WriteAttributeString(L"desc", L"");
    writer.WriteEndElement();
    writer.WriteStartElement(L"extendeds");
    writer.WriteEndElement();
    // This closes presence, and the call after it closes args.
    writer.WriteEndElement();
    writer.WriteEndElement();
    return body;
}

// ---- Second registration --------------------------------------------------------

CSapReg2Status::CSapReg2Status(CSession* session, SapLinkPtr link, pelq::PelqRequestPtr request)
    : ILoginStatus(session), m_request(std::move(request)), m_link(std::move(link)) {}

void CSapReg2Status::AsyncExcute(LoginNextFunc next) {
    m_next = std::move(next);
    Send();
}

void CSapReg2Status::Send() {
    // Without an agent the callback gets a made-up failed package, so the sign-in ends with detail
    // 1 instead of waiting for an answer that cannot come.
    if (!m_link->agent) {
        DoReg2Callback({pelq::eUplinkFailed, m_request, nullptr});
        return;
    }
    auto self = shared_from_this();
    m_link->agent->SendPackage(m_request, [self](const pelq::TUplinkPelqPackage& package) {
        self->DoReg2Callback(package);
    });
}

void CSapReg2Status::DropConnection() {
    CSapManager& sap = m_session->GetSapManager();
    // The manager is cleared only while it still points to this link's agent, so another
    // connection set there is left alone.
    if (sap.GetUserAgent() == m_link->agent) sap.SetLogonUserAgent(nullptr);
    if (m_link->agent) m_link->agent->Disconnect();
}

void CSapReg2Status::DoReg2Callback(const pelq::TUplinkPelqPackage& package) {
    if (IsProvisional(package)) return;
    if (!IsLive()) {
        DropConnection();
        return;
    }
    CAsyncResult result;
    if (!GeneralUplinkPelqProc1(package, kRegistrationOperation, ASYNC_KIND_PELQ, result)) {
        const pelq::CPelqResponse& answer = *package.response;
        const int status = answer.StatusCode();
        // For the confirming client a 438 parks the state: the connection stays open and m_next is
        // not called until Confirmed brings the answer. The flag is set before the signal is
        // raised, since Confirmed ignores an answer while it is false. For other clients 438 is a
        // plain failure.
        if (status == 438 && Global().GetClientTag() == kConfirmingClientTag) {
            m_waitingForConfirm = true;
            Login().ConfirmNeeded()();
            return;
        }
        if (status == 430) {
            // When a restart is granted, the own user is emptied before the navigation step, so
            // the next attempt does not start from the old user's values. Otherwise 430 becomes
            // the final result.
            if (Login().TakeNavRestart()) {
                DropConnection();
                login_steps::ResetCurrentUser(*m_session);
                m_next(std::make_shared<CGainNavStatus>(m_session));
                return;
            }
            result = RegistrationResult(430);
        } else if (status == 200) {
            // A 200 counts only with a results root in its body. The call numbers and the session
            // key are stored before loading starts, and m_next is left to OnContactListLoaded.
            if (ResultsOf(answer)) {
                m_session->GetSapManager().SetLogonSucceedInfo(answer, m_link->callId, m_link->cseq,
                                                               m_link->sessionKey);
                // Hands on the completion once the answer is loaded.
                ParseReg2Response(package.response);
                return;
            }
            // Signed in with nothing loaded is no sign-in.
            result = RegistrationResult(1);
        } else {
            result = RegistrationResult(status);
        }
    }
    if (!result.IsOK()) DropConnection();
    m_next(std::make_shared<CLoginCompleteStatus>(m_session, result));
}

// An answer that was not asked for, or that comes after the state stopped being current, is
// ignored. The flag is cleared first, so a second answer does nothing. No ends the sign-in with
// 438; yes sends the same request again with a Confirmed event.
void CSapReg2Status::Confirmed(bool answer) {
    if (!m_waitingForConfirm || !IsLive()) return;
    m_waitingForConfirm = false;
    if (!answer) {
        DropConnection();
        m_next(std::make_shared<CLoginCompleteStatus>(m_session, RegistrationResult(438)));
        return;
    }
    m_request->AddHeader(std::make_shared<pelq::CPelqEventHeader>(L"Confirmed"));
    Send();
}

// Loads configuration and own user at once, then starts the contact list; capabilities, presence
// and credentials follow in OnContactListLoaded when the list is whole.
void CSapReg2Status::ParseReg2Response(const pelq::PelqResponsePtr& answer) {
    const qzsys::xml::CXmlElement* results = ResultsOf(*answer);
    if (!results) return;
    CSession& session = *m_session;
    session.GetConfigurationManager().LoadUserConfigFromReg(results);
    const qzsys::xml::CXmlElement* userInfo = ChildElement(results, L"user-info");
    if (userInfo) login_steps::LoadUserInfoFromReg(session, *userInfo);
    // A long contact list is merged in slices, between which the main thread runs on; what
    // the connection brings meanwhile waits, so nobody sees it against a list half merged.
    auto hold = session.GetSapManager().HoldServerRequests();
    auto self = shared_from_this();
    // The answer is passed twice: once to keep the XML alive during the merge, and once in the
    // lambda because OnContactListLoaded reads the same XML again. The lambda moves hold out,
    // since a copy left inside it would keep the server's requests waiting after the reset.
    login_steps::AsyncLoadContactListFromReg(
        session, *results, answer,
        [self, answer, hold]() mutable { self->OnContactListLoaded(*answer, std::move(hold)); });
}

void CSapReg2Status::OnContactListLoaded(const pelq::CPelqResponse& answer,
                                         std::shared_ptr<void> hold) {
    // The main thread ran on between the slices, so the sign-in may have ended meanwhile and has
    // to be checked again. Returning releases the hold as well.
    if (!IsLive()) {
        DropConnection();
        return;
    }
    const qzsys::xml::CXmlElement* results = ResultsOf(answer);
    CSession& session = *m_session;
    const qzsys::xml::CXmlElement* userInfo = ChildElement(results, L"user-info");
    if (userInfo) login_steps::LoodCapability(session, *userInfo);
    // The presence chosen for this account is stored before the change is raised, so listeners
    // that read the own user find the new value.
    login_steps::SetUserMainPresence(session, Login().GetLoginAccount().m_presence);
    login_steps::RaiseUserInfoChanged(session, login_steps::kUserInfoPresence);
    if (const qzsys::xml::CXmlNode* credentials = results->FirstChild(L"credentials"))
        Login().LoadCredentials(credentials, true);
    // Let go before the completion runs: what waited is relayed right after it, as it came.
    hold.reset();
    CAsyncResult result;
    result.SetOk();
    m_next(std::make_shared<CLoginCompleteStatus>(m_session, result));
}

}  // namespace qzbiz
