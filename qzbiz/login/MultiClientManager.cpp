/*
 * Keeps the list of endpoints signed in with the account and asks the service for temporary
 * passwords. Initialize connects to two signals of the connection manager; a downlink package then
 * passes a chain of filters, and only an endpoint announcement reaches the stored name and list
 * that the getters return by reference. GetTempPwd sends its own request, and answer, timeout and
 * failure all meet in one function that turns them into a result and a password. The public class
 * forwards to the implementation object, which holds the state.
 */
#include "qzbiz/login/MultiClientManager.h"

#include <boost/signals2/connection.hpp>
#include <memory>

#include "qzbiz/core/BizXml.h"
#include "qzbiz/core/FuncDispatcherWrapper.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/PelqBody.h"
#include "qzbiz/login/SapManager.h"
#include "qzprotocol/PelqEventHeader.h"
#include "qzprotocol/PelqRequest.h"
#include "qzprotocol/PelqResponse.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/XmlCommon.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/XmlElement.h"

namespace qzbiz {

namespace pelq = qzprotocol::pelq;
using qzsys::xml::CXmlDocument;
using qzsys::xml::CXmlElement;
using qzsys::xml::CXmlNode;

namespace {

using bizxml::first_child_element;

using loginxml::BodyOf;

}  // namespace

class CMultiClientManagerImpl : public biz_manager_impl_base<CMultiClientManager> {
public:
    using biz_manager_impl_base::biz_manager_impl_base;

    void Initialize() {
        CSapManager& sap = m_session->GetSapManager();
        m_packageSlot =
            sap.GetPackageSignal().connect([this](const pelq::TDownlinkPelqPackage& package) {
                OnDownlinkPackageReceived(package);
            });
        m_disconnectedSlot = sap.GetDisconnectedSignal().connect(
            [this](pelq::EPelqConnectionError error) { OnDisconnected(error); });
    }

    void OnDownlinkPackageReceived(const pelq::TDownlinkPelqPackage& package) {
        const pelq::CPelqRequest* request = package.request.get();
        if (request == nullptr || request->Method() != L"BN") return;
        auto event = request->Event();
        if (!event || event->Value() != L"UpdateEndpoint") return;
        std::shared_ptr<const CXmlDocument> body = BodyOf(*request);
        if (!body) return;
        const CXmlElement* events = first_child_element(body.get(), L"events");
        const CXmlElement* first = first_child_element(events, L"event");
        std::wstring type;
        std::wstring self;
        // These checks stand before the first write, so a missing event, another type or an absent
        // self attribute leaves the former name and list in place.
        if (first == nullptr || !first->GetAttribute(L"type", type) || type != L"EndpointChanged" ||
            !first->GetAttribute(L"self", self)) {
            return;
        }
        m_self = self;
        // From here on the old list is gone: an event without an endpoints element leaves the list
        // empty, not unchanged.
        m_endpoints.clear();
        const CXmlElement* endpoints = first_child_element(first, L"endpoints");
        if (endpoints == nullptr) return;
        for (CXmlNode* node = endpoints->FirstChild(L"endpoint"); node != nullptr;
             node = node->NextSibling(L"endpoint")) {
            const CXmlElement* endpoint = node->ToElement();
            if (endpoint == nullptr) continue;
            TEndpointInfo info;
            // An endpoint counts only with all three attributes. Of two entries where one lacks
            // device-caps, a single one is stored.
            if (endpoint->GetAttribute(L"device-id", info.m_deviceId) &&
                endpoint->GetAttribute(L"device-type", info.m_deviceType) &&
                endpoint->GetAttribute(L"device-caps", info.m_deviceCaps)) {
                m_endpoints.push_back(std::move(info));
            }
        }
    }

    // Nothing is cleared, so the name and list of the last announcement stay readable after a
    // disconnect.
    void OnDisconnected(pelq::EPelqConnectionError) {}

    void GetTempPwd(CMultiClientManager::TempPwdCallback callback) {
        CSapManager& sap = m_session->GetSapManager();
        auto request = sap.CreatePelqRequest(L"S");
        // The completion can outlive this object. Once the object is gone the weak reference has
        // expired, and the completion returns before it touches the dangling pointer; the caller's
        // callback is then not run.
        std::weak_ptr<int> alive = m_alive;
        auto done = [this, alive,
                     callback = std::move(callback)](const pelq::TUplinkPelqPackage& package) {
            if (alive.expired()) return;
            AsyncPelqGetTempPwdCallback(package, callback);
        };
        // With no request to send, a made-up failed package goes through the queue into the same
        // completion, so the caller sees operation 2001 with detail 1.
        if (!request) {
            pelq::TUplinkPelqPackage failed;
            failed.type = pelq::eUplinkFailed;
            m_session->GetFuncDispatcher().QueueFunction(
                [done = std::move(done), failed]() { done(failed); });
            return;
        }
        request->AddHeader(std::make_shared<pelq::CPelqEventHeader>(L"GetTempPwd"));
        sap.SendPackage(std::move(request), std::move(done));
    }

    // The detail is 2 for a timeout, 1 when no response came or a 200 has no readable XML body,
    // and otherwise the response status, so a 404 is reported as 404.
    void AsyncPelqGetTempPwdCallback(const pelq::TUplinkPelqPackage& package,
                                     const CMultiClientManager::TempPwdCallback& callback) {
        CAsyncResult result;
        std::wstring password;
        if (package.type == pelq::eUplinkTimeOut) {
            result.SetStatusCode(kOperationTempPassword, ASYNC_KIND_PELQ, 2);
        } else if (package.type != pelq::eUplinkReceive || !package.response) {
            result.SetStatusCode(kOperationTempPassword, ASYNC_KIND_PELQ, 1);
        } else if (package.response->StatusCode() == 200) {
            std::shared_ptr<const CXmlDocument> body = BodyOf(*package.response);
            if (body && body->RootElement() != nullptr) {
                // A body with a root element is enough for success. When the password element is
                // missing, the callback gets an OK result with an empty password.
                result.SetOk();
                const CXmlElement* node =
                    first_child_element(first_child_element(body.get(), L"results"), L"password");
                if (node != nullptr) password = node->GetElementText();
            } else {
                result.SetStatusCode(kOperationTempPassword, ASYNC_KIND_PELQ, 1);
            }
        } else {
            result.SetStatusCode(kOperationTempPassword, ASYNC_KIND_PELQ,
                                 package.response->StatusCode());
        }
        if (callback) callback(result, password);
    }

    std::wstring m_self;
    std::vector<TEndpointInfo> m_endpoints;
    // Only the lifetime of this pointer counts; the number in it is not read.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    // The slots capture a bare this pointer. Members are destroyed in reverse order, so declaring
    // the connections last cuts them off before the list and the name go away.
    boost::signals2::scoped_connection m_packageSlot;
    boost::signals2::scoped_connection m_disconnectedSlot;
};

CMultiClientManager::CMultiClientManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

CMultiClientManager::~CMultiClientManager() = default;

void CMultiClientManager::Initialize() { GetImpl()->Initialize(); }

void CMultiClientManager::OnDownlinkPackageReceived(const pelq::TDownlinkPelqPackage& package) {
    GetImpl()->OnDownlinkPackageReceived(package);
}

void CMultiClientManager::GetTempPwd(TempPwdCallback callback) {
    GetImpl()->GetTempPwd(std::move(callback));
}

const std::wstring& CMultiClientManager::GetSelfEndpoint() const { return GetImpl()->m_self; }

const std::vector<TEndpointInfo>& CMultiClientManager::GetEndpoints() const {
    return GetImpl()->m_endpoints;
}

}  // namespace qzbiz
