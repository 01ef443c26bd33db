// The facade's tests against the loopback service: the client settings pointing at it, agents
// made and signed in through the interface with the whole flow, and their contacts' handles.
#pragma once

#include <gtest/gtest.h>

#include <boost/signals2/connection.hpp>
#include <string>
#include <vector>

#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/core/Contact.h"
#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/login/LoginManager.h"
#include "qzlib/QzCoreInternal.h"
#include "qzlib/QzLib.h"
#include "qzlib/tests/FacadeFixture.h"
#include "qzsys/HashCrypto.h"
#include "qzsys/HttpRequest.h"
#include "qzsys/TxtUtil.h"
#include "testing/service/LoginService.h"

namespace qzlib_test {

class ServiceFacadeTest : public FacadeTest {
protected:
    void SetUp() override {
        FacadeTest::SetUp();
        Global().ClientConstantAbility().SetClientConstantAbility(0x2000000 | 0x1 | 0x2);
        Global().GetLocalConfiguration().Load(
            L"<ImpsConfiguration><AppSettings><NavigatorUrl>" + Wide(m_service.NavigationUrl()) +
                L"</NavigatorUrl><ServicePublicKey>" + Wide(m_service.PublicKeyHex()) +
                L"</ServicePublicKey><CredentialIv>" + Wide(m_service.CredentialIv()) +
                L"</CredentialIv><ServiceDomain>" + Wide(m_service.ServiceDomain()) +
                L"</ServiceDomain><PwdDomain>" + Wide(m_service.PwdDomain()) +
                L"</PwdDomain></AppSettings></ImpsConfiguration>",
            L"");
        qzsys::http::CHttpRequest::SetCaBundle(m_service.CaPath());
    }
    void TearDown() override {
        SignOutAll();
        FacadeTest::TearDown();
        EXPECT_EQ(m_service.Failures(), "[]");
    }
    // Deletes the signed-in agents and lets their last work run; drops the service's CA.
    void SignOutAll() {
        for (int agent : m_signedIn) QzDeleteAgent(agent);
        Pump([] { return true; });
        Pump([] { return true; });
        qzsys::http::CHttpRequest::SetCaBundle("");
    }

    // An agent made and initialised through the interface, signed in with the whole flow; 0
    // when it did not sign in.
    int SignIn(const std::string& sid, const std::string& password) {
        const int agent = QzCreateAgent();
        const std::wstring id = Wide(sid);
        const std::wstring digest = qzsys::txtutil::convert_to_hex_wcs(
            qzsys::crypto::simple_sha1_buf(m_service.PwdDomain() + ":" + password),
            qzsys::txtutil::hex_case_lower);
        _QzLoginAccountData account{id.c_str(), nullptr, nullptr, nullptr, digest.c_str(), 1, 400};
        EXPECT_EQ(QzAgentInit(agent, account), 0);
        m_signedIn.push_back(agent);
        auto session = qzlib::find_session(agent);
        if (!session) return 0;
        int status = -1;
        boost::signals2::scoped_connection watch =
            session->GetLoginManager().LogonStatusChanged().connect(
                [&status](const qzbiz::_QzLogonStatusChangedArgs& a) { status = a.newStatus; });
        session->GetLoginManager().AsyncLogin();
        EXPECT_TRUE(Pump([&] { return status == qzbiz::LOGIN_STATUS_ONLINE || status == 0; }));
        EXPECT_EQ(status, qzbiz::LOGIN_STATUS_ONLINE) << sid << " signs in";
        return status == qzbiz::LOGIN_STATUS_ONLINE ? agent : 0;
    }

    // The catalog of the contact with the local name, through the list query; the handle.
    static int32_t HandleOf(int agent, const std::wstring& localName) {
        int32_t handle = 0;
        _QzContactList* list = QzQueryContactList(agent);
        if (!list) return 0;
        for (int32_t i = 0; i < list->count; ++i)
            if (localName == list->contacts[i].localName) handle = list->contacts[i].handle;
        QzFreeContactList(list);
        return handle;
    }

    // Waits until the agent has heard that its contact with the local name is online: a
    // conversation opened before then never starts its dialog.
    bool PumpUntilOnline(int agent, const std::wstring& localName) {
        const int32_t handle = HandleOf(agent, localName);
        auto session = qzlib::find_session(agent);
        if (!handle || !session) return false;
        return Pump([&] {
            auto contact = session->GetContactManager().GetContactList()->FindContactByHandle(handle);
            return contact && contact->EnableInvite();
        });
    }

    talvex::testing::CLoginService m_service;
    std::vector<int> m_signedIn;

private:
    static std::wstring Wide(const std::string& s) {
        return qzsys::txtutil::convert_utf8_to_wcs(s);
    }
};

}  // namespace qzlib_test
