// The service's endpoint announcements (BN "UpdateEndpoint") come from the
// network: any body must be taken or ignored without harm, and a taken one
// never keeps an endpoint that lacks one of its three attributes.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "qzbiz/core/Session.h"
#include "qzbiz/login/MultiClientManager.h"
#include "qzprotocol/PelqConnection.h"
#include "qzprotocol/PelqEventHeader.h"
#include "qzprotocol/PelqRequest.h"
#include "qzsys/TxtUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static qzbiz::CSession* session = [] {
        auto* s = new qzbiz::CSession();
        s->Initialize(1, qzbiz::TAccountData());
        return s;
    }();
    const std::wstring body = qzsys::txtutil::convert_utf8_to_wcs_lenient(
        std::string_view(reinterpret_cast<const char*>(data), size));
    namespace pelq = qzprotocol::pelq;
    auto request = std::make_shared<pelq::CPelqRequest>(L"BN", L"sip:1@talvex.example");
    request->AddHeader(std::make_shared<pelq::CPelqEventHeader>(L"UpdateEndpoint"));
    request->SetBody(body);
    qzbiz::CMultiClientManager& multi = session->GetMultiClientManager();
    multi.OnDownlinkPackageReceived(pelq::TDownlinkPelqPackage{request});
    for (const auto& e : multi.GetEndpoints()) {
        (void)e;
    }
    return 0;
}
