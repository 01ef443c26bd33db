// The signed-in connection manager: the Pelq connection of a signed-in account,
// through which every manager sends its requests and hears the server's.
//
// Contract:
// - Main thread only. The sign-in flow hands over the user agent of the
//   signed-in connection (it exists once the first registration has answered)
//   and says when the account counts as signed in.
// - Every request given to SendPackage gets exactly one outcome, on the main
//   thread: through the user agent when signed in, otherwise at once as
//   failed (outcome 1, no response).
// - CreatePelqRequest gives null while there is no user agent; callers treat
//   that like a request that cannot be sent.
// - The server's requests and the loss of the connection are relayed to the
//   package and disconnected signals of this manager, so that listeners need
//   not know which connection is current.
#pragma once

#include <boost/signals2/signal.hpp>
#include <memory>
#include <string>

#include "qzbiz/core/BizManagerBase.h"
#include "qzprotocol/PelqConnection.h"

namespace qzprotocol::pelq {
class CPelqUserAgent;
}

namespace qzbiz {

class CSapManagerImpl;

class CSapManager : public biz_manager_base<CSapManager, CSapManagerImpl> {
public:
    using PackageSignal =
        boost::signals2::signal<void(const qzprotocol::pelq::TDownlinkPelqPackage&)>;
    using DisconnectedSignal =
        boost::signals2::signal<void(qzprotocol::pelq::EPelqConnectionError)>;

    CSapManager(int agentId, CSession* session);
    ~CSapManager() override;

    // The request line, From with the sender, the agent's next Call-ID and
    // CSeq 1 with the method; null without a user agent.
    qzprotocol::pelq::PelqRequestPtr CreatePelqRequest(const std::wstring& method,
                                                       const std::wstring& address,
                                                       const std::wstring& from);
    // Records the time of the last send either way.
    void SendPackage(qzprotocol::pelq::PelqRequestPtr request,
                     qzprotocol::pelq::PelqCallback callback);

    // The sign-in flow: the signed-in connection's agent (null to drop it).
    void SetUserAgent(std::shared_ptr<qzprotocol::pelq::CPelqUserAgent> agent);
    const std::shared_ptr<qzprotocol::pelq::CPelqUserAgent>& GetUserAgent() const;
    void SetSignedIn(bool signedIn);
    bool IsSignedIn() const;
    // The epoch of the steady clock until the first send.
    qzprotocol::pelq::PelqClock::time_point GetLastSendTime() const;

    PackageSignal& GetPackageSignal() { return m_packageSignal; }
    DisconnectedSignal& GetDisconnectedSignal() { return m_disconnectedSignal; }

private:
    PackageSignal m_packageSignal;
    DisconnectedSignal m_disconnectedSignal;
};

}  // namespace qzbiz
