// A TransferV4 INFO body comes from a peer: whatever it holds, the transfer
// manager answers it, acts only on what it may, never writes outside its
// folder and never crashes.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/core/Contact.h"
#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/message/ImConversation.h"
#include "qzbiz/transfer/FileTransferManager.h"
#include "qzbiz/transfer/TransferEngine.h"
#include "qzprotocol/PelqRequest.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"

namespace {

// One setup serves every input, because the entry point holds it in a function static. The
// session, user, contact and dialog therefore live for the whole process, and anything an input
// leaves in them is seen by the next.
struct Fixture {
    Fixture() {
        char folder[] = "/tmp/talvex-transfer-fuzz-XXXXXX";
        // mkdtemp fills in the X characters in place, which is why folder is a writable array and
        // not a pointer to a literal.
        if (!mkdtemp(folder)) std::abort();
        qzbiz::persistence::init_cache_path(qzsys::txtutil::convert_utf8_to_wcs(folder) + L"/");
        qzbiz::SetTransferEngine(std::make_shared<qzbiz::CRecordingTransferEngine>());
        session = new qzbiz::CSession();
        qzbiz::TAccountData account;
        account.m_internalId = L"9001";
        session->Initialize(1, account);
        auto user = std::make_shared<qzbiz::CUser>();
        user->SetUri(L"sip:900@d.example");
        user->SetInternalId(L"9001");
        user->GetPresence().SetMainPresence(400);
        session->GetUserManager().SetCurrentUser(user);
        contact = session->GetContactManager().GetContactList()->FindOrCreateContact(
            L"sip:501@d.example");
        conversation = std::make_shared<qzbiz::CImConversation>(8193, 7);
        dialog = std::make_shared<qzbiz::CImDialog>(4097, conversation);
        // The participant is the same contact object that is later passed as the sender of each
        // request, so the INFO comes from a member of the dialog.
        dialog->GetParticipants().push_back(contact);
        conversation->AddDialog(dialog);
    }
    qzbiz::CSession* session;
    std::shared_ptr<qzbiz::CContact> contact;
    std::shared_ptr<qzbiz::CImConversation> conversation;
    std::shared_ptr<qzbiz::CImDialog> dialog;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture f;
    auto request = std::make_shared<qzprotocol::pelq::CPelqRequest>(L"IN", L"sip:900@d.example");
    const std::wstring body = qzsys::txtutil::convert_utf8_to_wcs_lenient(
        std::string_view(reinterpret_cast<const char*>(data), size));
    request->SetBody(body);
    auto doc = std::make_shared<qzsys::xml::CXmlDocument>();
    // A body that fails to parse, or parses without a root element, still goes to the manager, but
    // as text only with no XML body set.
    try {
        doc->LoadXml(body);
        if (doc->RootElement()) request->SetXmlBody(doc);
    } catch (const std::exception&) {
    }
    auto& transfers = f.session->GetFileTransferManager();
    transfers.DoReceiveCSInfoPackage(request, f.dialog, f.contact);
    // Every offer is accepted into the same folder once, then everything ends.
    std::vector<std::wstring> ids;
    // The ids are copied out first, so the loop below does not walk the manager's records while
    // AcceptFile works on them.
    for (const auto& r : transfers.GetRecords()) ids.push_back(r.transferId);
    for (const auto& id : ids) transfers.AcceptFile(L"/tmp/talvex-transfer-fuzz-in", id, true);
    // The session outlives this input, so transfers still open here would carry over into the next
    // one.
    transfers.CancelTransfer({}, qzbiz::TransferCancelCode_OffLine);
    return 0;
}
