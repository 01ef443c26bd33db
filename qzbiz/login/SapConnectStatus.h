// The connection race and the two registrations of a sign-in.
//
// Contract:
// - Main thread only; the two candidate connections (main and backup) race
//   only in the order their completions arrive there, so nothing is locked.
// - Every completion handed to the protocol stack holds the state and its
//   link, so both live until the last completion has run. The state hands
//   on exactly one following state; completions after that only close what
//   they opened (the losing link, or every link of a cancelled sign-in).
// - A first-registration challenge is used only after the service's
//   signature over it verifies; a challenge that does not verify fails its
//   link like any refusal.
// - The password digest and the session key are secrets: never logged.
#pragma once

#include <boost/signals2/connection.hpp>
#include <memory>
#include <string>

#include "qzbiz/login/LoginStatus.h"
#include "qzprotocol/PelqConnection.h"
#include "qzprotocol/PelqStack.h"

namespace qzbiz {

// One candidate connection.
struct SapLink {
    std::shared_ptr<qzprotocol::pelq::CPelqUserAgent> agent;
    bool retried = false;     // used its one fallback (or is on the tunnel)
    bool challenged = false;  // its first REGISTER got a verified challenge
    bool failed = false;      // out of the race
    int callId = 0;
    int cseq = 0;
    std::wstring clientNonce;
    std::string sessionKey;        // a secret
    bool tunnelCandidate = false;  // CONNECT through the proxy failed twice
    bool connecting = false;       // its CONNECT through the proxy is out
    boost::signals2::scoped_connection connectWatch;
};
using SapLinkPtr = std::shared_ptr<SapLink>;

// Splits "host:port" at its last colon. False (outputs untouched) without a
// colon, and for a port that is not a number from 1 to 65535.
bool TryToParseAddress(const std::wstring& text, std::wstring& host, int& port);

// The second registration's digest: RSA (PKCS #1 v1.5) under the challenge's
// key of nonce, password digest bytes and the 32-byte session key (made when
// empty), as 256 upper-case hex digits. False when an input is missing or
// malformed or the encryption fails.
bool GenerateDigestResponse(const std::wstring& passwordDigest, const std::wstring& nonce,
                            const std::wstring& key, std::wstring& response,
                            std::string& sessionKey);

// Maps a time-out, a failed send, and a 409 or 494 answer (with its reason
// text and reference URL) into the result; false for every other answer.
bool GeneralUplinkPelqProc1(const qzprotocol::pelq::TUplinkPelqPackage& package, int operation,
                            int kind, CAsyncResult& result);

class CSapConnectStatus : public ILoginStatus,
                          public std::enable_shared_from_this<CSapConnectStatus> {
public:
    explicit CSapConnectStatus(CSession* session);

    void AsyncExcute(LoginNextFunc next) override;

    // The second REGISTER's body.
    std::wstring GenerateRegisterBody();

    const SapLinkPtr& MainLink() const { return m_main; }
    const SapLinkPtr& BackupLink() const { return m_backup; }

private:
    void DoConnectCallback(const qzprotocol::pelq::TPelqConnectionResult& result,
                           const SapLinkPtr& link);
    void DoProxyConnectCallback(const qzprotocol::pelq::TPelqConnectionResult& result,
                                const SapLinkPtr& link);
    void OnProxyConnectServerCallback(qzprotocol::pelq::EPelqConnectionError error,
                                      const SapLinkPtr& link);
    void DoSoh(const SapLinkPtr& link);
    void DoReg1(const SapLinkPtr& link);
    void DoReg1Callback(const qzprotocol::pelq::TUplinkPelqPackage& package,
                        const SapLinkPtr& link);
    void DoReg2(const qzprotocol::pelq::CPelqResponse& answer, const SapLinkPtr& link);

    void ConnectDirect(const SapLinkPtr& link, qzprotocol::pelq::EPelqConnectionType type,
                       const std::wstring& address);
    void ConnectProxy(const SapLinkPtr& link);
    std::wstring SecureAddress(const SapLinkPtr& link) const;
    void DirectFinalCheck();
    void ProxyFinalCheck();
    void Reg1FinalCheck();
    void Fail();
    void Finish(LoginStatusPtr state);
    static void Drop(const SapLinkPtr& link);
    // The request's address and sender as both registrations fill them.
    void FillAddressAndFrom(qzprotocol::pelq::CPelqRequest& request);

    SapLinkPtr m_main;
    SapLinkPtr m_backup;
    LoginNextFunc m_next;
    bool m_proxyMode = false;
    bool m_finished = false;
};

class CSapReg2Status : public ILoginStatus, public std::enable_shared_from_this<CSapReg2Status> {
public:
    CSapReg2Status(CSession* session, SapLinkPtr link, qzprotocol::pelq::PelqRequestPtr request);

    void Confirmed(bool answer) override;
    void AsyncExcute(LoginNextFunc next) override;

    const qzprotocol::pelq::PelqRequestPtr& GetRequest() const { return m_request; }

private:
    void Send();
    void DoReg2Callback(const qzprotocol::pelq::TUplinkPelqPackage& package);
    // Loads the answer; the contact list in slices, after which OnContactListLoaded hands on
    // the completion.
    void ParseReg2Response(const qzprotocol::pelq::PelqResponsePtr& answer);
    void OnContactListLoaded(const qzprotocol::pelq::CPelqResponse& answer,
                             std::shared_ptr<void> hold);
    // Closes the winning connection of a sign-in that did not go through.
    void DropConnection();

    qzprotocol::pelq::PelqRequestPtr m_request;
    SapLinkPtr m_link;
    LoginNextFunc m_next;
    bool m_waitingForConfirm = false;
};

}  // namespace qzbiz
