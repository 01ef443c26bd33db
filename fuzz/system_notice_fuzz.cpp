// Notice bodies come from the network: any body must be taken or dropped
// without a crash, and a taken notice always has its full id.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "qzbiz/core/Session.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/message/SystemMessageManager.h"
#include "qzprotocol/PelqRequest.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlCommon.h"
#include "qzsys/XmlDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static qzbiz::CSession* session = [] {
        auto* s = new qzbiz::CSession();
        s->Initialize(1, qzbiz::TAccountData());
        // No internal id: the shown-id file is never touched.
        auto user = std::make_shared<qzbiz::CUser>();
        user->SetUri(L"sip:1@d.example");
        s->GetUserManager().SetCurrentUser(user);
        return s;
    }();
    static auto slot = session->GetSystemMessageManager().GetReceiveSystemMessageSignal().connect(
        [](const qzbiz::CSystemMessageManager::SystemMessagePtr& m) {
            if (m->GetId().rfind(qzbiz::CSystemMessage::kIdKey, 0) != 0) std::abort();
        });
    const std::wstring text = qzsys::txtutil::convert_utf8_to_wcs_lenient(
        std::string_view(reinterpret_cast<const char*>(data), size));
    auto request = std::make_shared<qzprotocol::pelq::CPelqRequest>(L"M", L"sip:1@d.example");
    request->AddHeader(std::make_shared<qzprotocol::pelq::CPelqHeader>(L"F", L"d.example"));
    request->AddHeader(std::make_shared<qzprotocol::pelq::CPelqHeader>(L"N", L"system-message"));
    request->SetBody(text);
    auto document = std::make_shared<qzsys::xml::CXmlDocument>();
    try {
        document->LoadXml(text);
        if (document->RootElement()) request->SetXmlBody(document);
    } catch (const qzsys::xml::CXmlException&) {
    }
    session->GetSystemMessageManager().DoReceiveSystemMsg(
        qzprotocol::pelq::TDownlinkPelqPackage{request});
    // The list only grows within a session: keep the fuzzer's memory flat.
    session->GetSystemMessageManager().Clear();
    return 0;
}
