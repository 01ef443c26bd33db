// The verification codes the service asks for on the signed-in connection: a
// request answered 420 or 421 with a challenge is parked under a handle until
// the user types the code (the request goes out again with it) or cancels.
//
// Contract:
// - Owned by the session; main thread only.
// - Every parked request's original completion runs exactly once: with the
//   answer that finally went through, with the outcome of a re-send that
//   failed or timed out, or, on a cancel, with the 420 or 421 it was parked
//   with. Its handle (and any handle chained to it) is then forgotten, so a
//   later code or cancel for it does nothing.
// - Handles come from one counter per session, shared with single sign-in,
//   and never repeat.
// - A typed code or picture id that is not plain text of the code alphabet is
//   refused before anything is sent: it can never add a header parameter or a
//   header. The handle stays parked, so the user can type again.
#pragma once

#include <boost/signals2/signal.hpp>
#include <map>
#include <memory>
#include <string>

#include "qzprotocol/PelqConnection.h"

namespace qzprotocol::pelq {
class CPelqUserAgent;
}

namespace qzbiz {

struct TVerifyEventArgs {
    std::wstring algorithm;
    std::wstring type;
    std::wstring text;
    std::wstring tips;
    std::wstring referUrl;
    unsigned int handle = 0;
    bool is420 = false;
};

class CVerifyController {
public:
    using VerifySignal = boost::signals2::signal<void(const TVerifyEventArgs&)>;

    CVerifyController() = default;
    virtual ~CVerifyController() = default;
    CVerifyController(const CVerifyController&) = delete;
    CVerifyController& operator=(const CVerifyController&) = delete;

    void SetLogonUserAgent(std::shared_ptr<qzprotocol::pelq::CPelqUserAgent> agent);
    // An answer the outcome hook routed here with the request's completion.
    void OnReceiveVerifyPackage(const qzprotocol::pelq::TUplinkPelqPackage& package,
                                const qzprotocol::pelq::PelqCallback& completion);
    int GetCertificateHandle() { return ++m_handleCounter; }
    bool IsSapCertificateHandle(unsigned int handle) const;
    // False when the code or picture id was refused, or nothing is parked
    // under the handle; nothing is sent then.
    bool SendVerifyPackage(const std::wstring& code, const std::wstring& pictureId,
                           unsigned int handle);
    void CancelSendVerifyPackage(const std::wstring& text, unsigned int handle);

    VerifySignal& GetVerifySignal() { return m_verifySignal; }
    const TVerifyEventArgs& GetCurrentEvent() const { return m_current; }
    std::size_t GetParkedCount() const { return m_parkedPackages.size(); }

    // What a typed code and a picture id may hold.
    static bool IsValidCode(const std::wstring& code);
    static bool IsValidPictureId(const std::wstring& pictureId);

private:
    void OnVerifyCallBack(const qzprotocol::pelq::TUplinkPelqPackage& package, unsigned int handle);
    // Runs the completion parked under the handle once, forgetting the handle first.
    void Complete(unsigned int handle, const qzprotocol::pelq::TUplinkPelqPackage& package);

    std::shared_ptr<qzprotocol::pelq::CPelqUserAgent> m_agent;
    VerifySignal m_verifySignal;
    TVerifyEventArgs m_current;
    int m_handleCounter = 0;
    std::map<unsigned int, qzprotocol::pelq::TUplinkPelqPackage> m_parkedPackages;
    std::map<unsigned int, qzprotocol::pelq::PelqCallback> m_parkedCompletions;
    // Lets completions of re-sent requests find this controller gone.
    std::shared_ptr<CVerifyController*> m_alive = std::make_shared<CVerifyController*>(this);
};

}  // namespace qzbiz
