// The requests the user makes: details and permissions, address lookup and
// invitations, buddies, buddy lists, the blacklist, chat friends, deletion and
// contact settings. Each changes the local model only once the service's
// answer confirms the change.
#include <algorithm>
#include <initializer_list>
#include <utility>

#include "qzbiz/contact/ContactAnswer.h"
#include "qzbiz/contact/ContactManagerImpl.h"
#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/core/WebRequestFactoryWrapper.h"
#include "qzbiz/login/User.h"
#include "qzbiz/message/Message.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/HashCrypto.h"
#include "qzsys/HttpRequest.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/XmlTextWriter.h"

namespace qzbiz {

using namespace contactxml;
namespace pelq = qzprotocol::pelq;
using qzsys::ClientLogger;
using qzsys::xml::CXmlDocument;
using qzsys::xml::CXmlTextWriter;

namespace {

// `args`/`contacts`/<list>/<item> with the attributes given, in order: the
// body of every request that names a single entry.
std::wstring SingleEntryBody(const wchar_t* list, const wchar_t* item,
                             std::initializer_list<std::pair<const wchar_t*, std::wstring>> attrs) {
    // Four elements are opened and four closed, so the fragment is balanced before it is returned.
    // For the list buddy-lists, the item buddy-list and the pair id and 7, the result is a
    // buddy-list element with id set to 7, nested in buddy-lists, contacts and args. The
    // attributes belong to the innermost element and must be written before it is closed.
    std::wstring body;
    CXmlTextWriter w(&body);
    w.WriteStartElement(L"args");
    w.WriteStartElement(L"contacts");
    w.WriteStartElement(list);
    w.WriteStartElement(item);
    for (const auto& [name, value] : attrs) w.WriteAttributeString(name, value);
    w.WriteEndElement();
    w.WriteEndElement();
    w.WriteEndElement();
    w.WriteEndElement();
    return body;
}

// The add-buddy refusal reasons by the buddy's status and error text.
_QzReasonResult AddBuddyRefusal(int status, const std::wstring& reason) {
    // The status passed in is first wrapped as it stands. The branches below then add a reason
    // number, and in one case replace the status. A text that matches none of the known ones
    // leaves the reason as the result was constructed.
    _QzReasonResult r;
    r.status_code = Code(2222, ASYNC_KIND_PELQ, status);
    if (status == 486) {
        static const std::pair<const wchar_t*, int> kReasons[] = {{L"daily-limit", 1},
                                                                  {L"monthly-limit", 2},
                                                                  {L"frequently-limit", 3},
                                                                  {L"same-user-daily-limit", 4},
                                                                  {L"same-user-monthly-limit", 5},
                                                                  {L"monthly-sms-confirm", 6}};
        // The match is on the whole text. With status 486 and the text monthly-limit the caller
        // gets reason 2 and keeps 486.
        for (const auto& [text, number] : kReasons)
            if (reason == text) r.reason = number;
        // A request for confirmation by SMS arrives as a 486 but is passed on with detail 492, so
        // callers can tell it from a real limit by the status alone. This must follow the loop,
        // which sets the reason it tests.
        if (r.reason == 6) r.status_code = Code(2222, ASYNC_KIND_PELQ, 492);
    } else if (status == 495) {
        if (reason == L"forbidden-addbuddy-tamrel") r.reason = 7;
        if (reason == L"forbidden-addbuddy-liteuser") r.reason = 8;
        if (reason == L"forbidden-addmobilebuddy") r.reason = 9;
    }
    return r;
}

// The buddy's own verdict; status 0 when it was accepted (no usable status
// counts as accepted, as 0 and 200 do).
_QzReasonResult BuddyVerdict(const CXmlElement& buddy) {
    int status = 0;
    // TryInt has to come first, because status is only worth comparing once it has been read.
    if (!TryInt(Attr(buddy, L"status-code"), status) || status == 0 || status == 200)
        return _QzReasonResult{0, 0};
    // Just these two statuses carry a reason text that is looked up. Any other refusal keeps its
    // own status as the detail, with reason 0.
    if (status == 486 || status == 495)
        return AddBuddyRefusal(status, Attr(buddy, L"error-reason"));
    return _QzReasonResult{Code(2222, ASYNC_KIND_PELQ, status), 0};
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
    // Searching backwards from position 0 can match at the very start and nowhere else, so this is
    // a prefix test that does not scan the rest of the text.
    return text.rfind(prefix, 0) == 0;
}

// The buddy's user id, presence notice and permissions as the answer gives
// them; an attribute it leaves out keeps the contact's own value.
void TakeBuddySettings(CContact& contact, const CXmlElement& buddy) {
    // This has to run before LinkBlockedEntry, which looks up the blacklist by the internal id
    // that may be set here.
    if (HasAttr(buddy, L"user-id") && Attr(buddy, L"user-id") != contact.GetInternalId())
        contact.SetInternalId(Attr(buddy, L"user-id"));
    // Just the text 1 turns the notice on; any other value that is present turns it off.
    if (HasAttr(buddy, L"online-notify"))
        contact.SetOnlineNotify(Attr(buddy, L"online-notify") == L"1");
    if (HasAttr(buddy, L"permission-values"))
        contact.SetContactPermission(Attr(buddy, L"permission-values"));
}

}  // namespace

// ---------------------------------------------------------------------------
// Details and permissions

void CContactManagerImpl::AsyncGetContactInfoImpl(const ContactPtr& contact,
                                                  AsyncCallback callback) {
    // Asks the service for the details of one contact and hands the answer's contact node to
    // ParseContactInfoNode. The body always names the address; the user id and the version are
    // added when the conditions below hold.
    const std::wstring& uri = contact->GetUri()->GetRaw();
    std::wstring body;
    CXmlTextWriter w(&body);
    w.WriteStartElement(L"args");
    w.WriteStartElement(L"contact");
    w.WriteAttributeString(L"uri", uri);
    // The user id is sent along only for a contact whose address is not among the strangers and
    // whose internal id is filled.
    if (!m_contacts.FindStrangerByUri(uri) && !contact->GetInternalId().empty())
        w.WriteAttributeString(L"user-id", contact->GetInternalId());
    // Version 0 is left out of the request, so the service is not told of a version in that case.
    if (contact->GetVersion() != L"0") w.WriteAttributeString(L"version", contact->GetVersion());
    w.WriteEndElement();
    w.WriteEndElement();
    Send(MakeRequest(L"S", L"GetContactInfoV4"), body, [this, callback](const Package& package) {
        const int code = Outcome(package, 3003, 1);
        if (code == 0) {
            // The element pointers lead into the document, so it has to stay in scope until the
            // node has been parsed.
            auto document = XmlBodyOf(*package.response);
            if (const CXmlElement* results = Child(document.get(), L"results"))
                ParseContactInfoNode(Child(results, L"contact"), false);
        }
        Complete(callback, code);
    });
}

// Reads the contact's permission text, such as birthday=1;email=0, into an object. It is the
// counterpart of GetContactPermissionStringImpl. A key the text leaves out keeps the value
// CContactPermission is constructed with, and if a key occurs twice the later one wins.
std::shared_ptr<CContactPermission> CContactManagerImpl::GetContactPermissionImpl(
    const ContactPtr& contact) const {
    auto permission = std::make_shared<CContactPermission>();
    std::vector<std::wstring> pieces;
    qzsys::txtutil::wcs_split(contact->GetContactPermission(), L";", pieces);
    for (const auto& piece : pieces) {
        std::vector<std::wstring> pair;
        qzsys::txtutil::wcs_split(piece, L"=", pair);
        // A piece without a key and a value is passed over. This covers the empty piece that a
        // closing semicolon may leave behind.
        if (pair.size() < 2) continue;
        std::wstring key = pair[0];
        std::wstring text = pair[1];
        // Blanks around the key and the value are removed, so " email = 1" is read like email=1.
        // The comparisons below are exact and would miss a key with a blank in it.
        qzsys::txtutil::wcs_trim(key, L" ");
        qzsys::txtutil::wcs_trim(text, L" ");
        const int value = ToInt(text);
        if (key == L"birthday")
            permission->SetBirthdayPermission(value);
        else if (key == L"business")
            permission->SetBusinessPermission(value);
        else if (key == L"contact")
            permission->SetContactPermission(value);
        else if (key == L"email")
            permission->SetEmailPermission(value);
        else if (key == L"identity")
            permission->SetIdentityPermission(value);
        else if (key == L"ivr")
            permission->SetIvrPermission(value);
        else if (key == L"phone")
            permission->SetPhonePermission(value);
        else if (key == L"presence")
            permission->SetPresencePermission(value);
    }
    return permission;
}

// Writes the permissions as text that GetContactPermissionImpl can read back. With birthday 1,
// presence 2 and all others at -1 the result is birthday=1;presence=2, and with all of them at -1
// it is empty.
std::wstring CContactManagerImpl::GetContactPermissionStringImpl(const CContactPermission& p) {
    std::wstring text;
    const std::pair<const wchar_t*, int> entries[] = {
        {L"birthday", p.GetBirthdayPermission()}, {L"business", p.GetBusinessPermission()},
        {L"contact", p.GetContactPermission()},   {L"email", p.GetEmailPermission()},
        {L"identity", p.GetIdentityPermission()}, {L"ivr", p.GetIvrPermission()},
        {L"phone", p.GetPhonePermission()}};
    for (const auto& [key, value] : entries) {
        // The value -1 means that nothing is set for this key, so the key is left out rather than
        // written as a number.
        if (value == -1) continue;
        text += key;
        text += L'=';
        text += qzsys::txtutil::int_to_wcs(value);
        text += L';';
    }
    // Presence comes last and has no semicolon after it. Without it the text ends in the semicolon
    // of the entry before, as in birthday=1; which the reader accepts as well.
    if (p.GetPresencePermission() != -1)
        text += L"presence=" + qzsys::txtutil::int_to_wcs(p.GetPresencePermission());
    return text;
}

// ---------------------------------------------------------------------------
// Address lookup and invitations

void CContactManagerImpl::AsyncGetUriImpl(const std::wstring& id,
                                          CContactManager::GetUriCallback callback) {
    // Failures found on this side, before any answer arrives, are reported through this one
    // function. It holds its own copy of the callback and accepts an empty one.
    auto fail = [callback](int detail) {
        CAsyncGetUriResult result;
        result.SetStatusCode(2255, ASYNC_KIND_HTTP, detail);
        if (callback) callback(result);
    };
    const std::wstring url = m_session->GetConfigurationManager()
                                 .GetConfiguration()
                                 .GetNavConfiguration()
                                 .GetServersConfiguration()
                                 .GetGetUri();
    if (url.empty()) {
        ClientLogger::BizError(L"Get Uri", L"Failed", L"Url is Empty");
        // The callback runs here before the method returns, so a caller must be ready for it
        // during its own call.
        fail(1);
        return;
    }
    // The id goes into the body as it would in a form field: encoded, so that
    // it cannot add fields of its own.
    const std::wstring body =
        id.empty() ? std::wstring() : L"Sid=" + qzsys::txtutil::url_encode(id);
    auto request = m_session->GetWebRequestFactory().CreateWebRequest(
        [callback](const qzprotocol::THttpResponseResult& answer) {
            // Progress reports arrive through the same handler and are not final. Without this
            // line the user's callback would run once for each of them, with a failure as the
            // result.
            if (answer.m_result == qzprotocol::kWebResultProgress) return;
            CAsyncGetUriResult result;
            // The results node decides between the first two branches below. A response that
            // succeeded over HTTP but has no such node is reported as detail 1.
            const CXmlElement* results = Child(answer.m_xml.get(), L"results");
            if (answer.m_result == qzprotocol::kWebResultSuccess && results) {
                result.SetOk();
                // Both nodes are optional. One that is absent leaves its field unset, and the
                // result still counts as a success.
                if (const CXmlElement* uri = Child(results, L"uri"))
                    result.SetUri(Attr(*uri, L"value"));
                if (const CXmlElement* mobile = Child(results, L"mobile-no"))
                    result.SetMobileNo(Attr(*mobile, L"value"));
            } else if (answer.m_result == qzprotocol::kWebResultSuccess) {
                result.SetStatusCode(2255, ASYNC_KIND_HTTP, 1);
            } else if (answer.m_result == qzprotocol::kWebResultTimedOut) {
                // A timeout gets the fixed detail 2. Other failures hand on the HTTP status code
                // of the answer.
                result.SetStatusCode(2255, ASYNC_KIND_HTTP, 2);
            } else {
                result.SetStatusCode(2255, ASYNC_KIND_HTTP, answer.m_statusCode);
            }
            if (callback) callback(result);
        },
        qzprotocol::WEB_RESPONSE_XML, false, false);
    if (!request) {
        fail(1);
        return;
    }
    request->SetPostMessageBody(body, L"text/xml");
    // A request that cannot be started is reported with detail 1, like an empty address or a
    // request that could not be created.
    if (!request->Request(url, qzsys::comm::REQUEST_METHOD_POST)) fail(1);
}

// Invites one person by e-mail or by phone number and reports a status with a reason. The answer
// handler captures nothing but the callback, so an invitation leaves the contact model untouched
// whatever the service says.
void CContactManagerImpl::AsyncInviteUserImpl(const std::wstring& invitee, const wchar_t* desc,
                                              int kind, CContactManager::ReasonCallback callback) {
    std::wstring body;
    CXmlTextWriter w(&body);
    w.WriteStartElement(L"args");
    w.WriteStartElement(L"contacts");
    // A null description leaves the attribute out, while an empty one is still written as an empty
    // attribute.
    if (desc) w.WriteAttributeString(L"invite-desc", desc);
    w.WriteStartElement(L"contact");
    // Kind 1 takes the invitee as an e-mail address. Any other kind takes it as a phone number and
    // puts tel: in front, so 100 becomes tel:100; the caller must therefore pass the bare number.
    if (kind == 1) {
        w.WriteAttributeString(L"email", invitee);
    } else {
        w.WriteAttributeString(L"uri", L"tel:" + invitee);
    }
    w.WriteEndElement();
    w.WriteEndElement();
    w.WriteEndElement();
    Send(MakeRequest(L"S", L"InviteUserV4"), body, [callback](const Package& package) {
        ClientLogger::BizInfo(L"Contact.InviteUser", L"Callback begin",
                              L"InviteUser Callback begin");
        _QzReasonResult result{0, 0};
        // The request as a whole is judged first. The answer body is read only if that gives 0,
        // since the contact inside has a status of its own.
        result.status_code = Outcome(package, 2251, 1);
        if (result.status_code == 0) {
            bool malformed = false;
            auto document = XmlBodyOf(*package.response, &malformed);
            const CXmlElement* contact =
                Child(Child(Child(document.get(), L"results"), L"contacts"), L"contact");
            int status = 0;
            // The document is tested before the contact because the contact is null in both cases.
            // In this order an unreadable body gives detail 2, and a readable one without a
            // contact gives detail 1.
            if (!document || !document->RootElement()) {
                result.status_code = Code(2251, ASYNC_KIND_PELQ, 2);
            } else if (!contact) {
                result.status_code = Code(2251, ASYNC_KIND_PELQ, 1);
            } else if (!TryInt(Attr(*contact, L"status-code"), status) || status == 0 ||
                       status == 200) {
                result.status_code = 0;
            } else {
                result.status_code = Code(2251, ASYNC_KIND_PELQ, status);
                // The numbers here belong to invitations and differ from those in AddBuddyRefusal:
                // daily-limit is 2 here but 1 there. The two tables cannot be merged without
                // changing what callers receive.
                if (status == 486) {
                    const std::wstring reason = Attr(*contact, L"error-reason");
                    static const std::pair<const wchar_t*, int> kReasons[] = {
                        {L"hourly-limit", 1},
                        {L"daily-limit", 2},
                        {L"monthly-limit", 3},
                        {L"same-user-daily-limit", 4},
                        {L"same-user-monthly-limit", 5}};
                    for (const auto& [text, number] : kReasons)
                        if (reason == text) result.reason = number;
                }
            }
        }
        if (callback) callback(result);
    });
}

// ---------------------------------------------------------------------------
// Buddies

void CContactManagerImpl::AddContactToContactCollection(const ContactPtr& contact) {
    // Puts a contact into the list in place of an entry that stands for the same person. The
    // address is compared first, and the user id is consulted only if no entry has that address.
    // The entry found may be this very contact, which is then taken out and added again.
    const std::wstring raw = contact->GetUri()->GetRaw();
    if (auto old = m_contacts.FindContactByUri(raw)) {
        m_contacts.Remove(old);
    } else if (!contact->GetInternalId().empty()) {
        if (auto same = m_contacts.FindContactByUserId(contact->GetInternalId()))
            m_contacts.Remove(same);
    }
    // A person in the list is no stranger any more; a stale stranger entry
    // would be found first by the lookups that consult strangers.
    if (!raw.empty() && m_contacts.FindStrangerByUri(raw)) m_contacts.RemoveStranger(raw);
    m_contacts.Add(contact);
}

// Asks the service to add one buddy. The group and the address are checked before anything is
// sent, and such a failure reaches the callback before the method returns. The answer is worked
// into the model by AsyncAddBuddyCallback.
void CContactManagerImpl::AsyncAddBuddyImpl(const std::wstring& uri, const std::wstring& mobileNo,
                                            std::wstring localName, const std::wstring& desc,
                                            int groupId, int phraseId,
                                            CContactManager::ReasonCallback callback) {
    // The name is taken by value, so shortening it does not affect the caller's string. A name of
    // 64 characters is sent as it is; from 65 on it is cut at the length that wcs_cut_length gives
    // for 63.
    if (localName.size() > 64) localName.resize(qzsys::txtutil::wcs_cut_length(localName, 63));
    // Only a positive group number is looked up. Zero and negative numbers pass, because they do
    // not name a group.
    if (groupId > 0 && !m_groups.FindContactGroup(groupId)) {
        if (callback) callback(_QzReasonResult{Code(2222, ASYNC_KIND_LOCAL, 57), 0});
        return;
    }
    if (uri.empty()) {
        if (callback) callback(_QzReasonResult{1, 0});
        return;
    }
    std::wstring body;
    CXmlTextWriter w(&body);
    w.WriteStartElement(L"args");
    w.WriteStartElement(L"contacts");
    w.WriteStartElement(L"buddies");
    w.WriteStartElement(L"buddy");
    w.WriteAttributeString(L"uri", uri);
    if (!localName.empty()) w.WriteAttributeString(L"local-name", localName);
    // Three cases are kept apart: a positive group is sent by number, 0 sends an empty attribute,
    // and a negative one sends no attribute at all.
    if (groupId > 0) w.WriteAttributeString(L"buddy-lists", groupId);
    if (groupId == 0) w.WriteAttributeString(L"buddy-lists", L"");
    if (!desc.empty()) w.WriteAttributeString(L"desc", desc);
    if (StartsWith(uri, L"tel")) {
        w.WriteAttributeString(L"expose-mobile-no", L"1");
        w.WriteAttributeString(L"expose-name", L"1");
    }
    w.WriteAttributeString(L"addbuddy-phrase-id", phraseId);
    w.WriteEndElement();
    w.WriteEndElement();
    w.WriteEndElement();
    w.WriteEndElement();
    // The address and the number are captured by value because they are needed when the answer
    // arrives. The answer may name another address than the one asked for, and the callback needs
    // both to find an existing stranger.
    Send(MakeRequest(L"S", L"AddBuddyV4"), body,
         [this, callback, uri, mobileNo](const Package& package) {
             _QzReasonResult result = AsyncAddBuddyCallback(package, uri, mobileNo);
             ClientLogger::BizInfo(L"Contact.Buddy.Add", L"Callback end",
                                   L"Add Buddy Callback end");
             if (callback) callback(result);
         });
}

// Applies the answer to a single add request. It checks the request's outcome and the buddy's
// verdict, finds or creates the contact, copies the answer's settings into it, and then adds,
// saves and announces it. All returns above the lookup leave the model as it was.
_QzReasonResult CContactManagerImpl::AsyncAddBuddyCallback(const Package& package,
                                                           const std::wstring& requestUri,
                                                           const std::wstring& mobileNo) {
    ClientLogger::BizInfo(L"Contact.Buddy.Add", L"Callback begin", L"Add Buddy Callback begin");
    if (int code = Outcome(package, 2222, 2)) return _QzReasonResult{code, 0};
    std::shared_ptr<const CXmlDocument> document;
    // The document is handed out along with the node because the nodes point into it; it must
    // outlive contacts and buddy. A null contacts is passed on through the nested Child calls and
    // ends up as the missing buddy below.
    const CXmlElement* contacts = AnswerContacts(package, document);
    const CXmlElement* buddy = Child(Child(contacts, L"buddies"), L"buddy");
    if (!buddy) return _QzReasonResult{Code(2222, ASYNC_KIND_PELQ, 1), 0};
    if (!HasAttr(*buddy, L"uri")) return _QzReasonResult{1, 0};
    // The buddy's verdict first: a refused buddy leaves the model as it was.
    const _QzReasonResult verdict = BuddyVerdict(*buddy);
    if (verdict.status_code != 0) return verdict;

    const std::wstring answerUri = Attr(*buddy, L"uri");
    const bool hasUserId = HasAttr(*buddy, L"user-id");
    const std::wstring userId = Attr(*buddy, L"user-id");
    bool isNew = false;
    // The lookup goes from the strongest match to the weakest: list contact by address, list
    // contact by user id, stranger, and finally a newly created contact.
    ContactPtr contact = m_contacts.FindContactByUri(answerUri);
    if (!contact && hasUserId) {
        contact = m_contacts.FindContactById(userId);
        if (contact) {
            const int type = contact->GetContactType();
            // This contact was found by user id, under another address than the answer's. A chat
            // friend may become a buddy, and a buddy whose relation is not yet established may be
            // updated. For any other contact the call ends as a success without touching the
            // model.
            const bool updatable = type == CONTACT_TYPE_CHAT_FRIEND ||
                                   (type == CONTACT_TYPE_BUDDY &&
                                    contact->GetRelationStatus() != RELATION_ESTABLISHED);
            if (!updatable) return _QzReasonResult{0, 0};
        }
    }
    if (!contact) {
        // Strangers are tried under the requested address, then under the answered one, then by
        // user id. The flag remembers that the first try matched, because that decides which key
        // has to be removed below.
        bool underRequest = false;
        if ((contact = m_contacts.FindStrangerByUri(requestUri))) {
            underRequest = true;
        } else if (!(contact = m_contacts.FindStrangerByUri(answerUri)) && hasUserId) {
            contact = m_contacts.FindStrangerById(userId);
        }
        // Strangers are filed by address, so a changed address means taking the entry out,
        // changing it and putting it back. If tel:100 was requested and the answer says sip:200,
        // the stranger leaves tel:100 and is found under sip:200 from then on.
        if (contact && answerUri != requestUri) {
            m_contacts.RemoveStranger(underRequest ? requestUri : contact->GetUri()->GetRaw());
            contact->SetUri(answerUri);
            m_contacts.AddStranger(contact);
        }
        if (!contact) contact = m_contacts.FindOrCreateContact(answerUri);
        // A stranger or a freshly created contact is not in the list yet. Just these are added and
        // announced further down; a contact already listed is only updated.
        isNew = !m_contacts.Contains(contact);
    }

    if (!mobileNo.empty()) contact->SetMobileNo(mobileNo);
    // The type follows from the contact's address, not from the answer. The service status below
    // may still override it.
    contact->SetContactType(contact->GetUri()->GetType() == URI_TYPE_ROBOT ? CONTACT_TYPE_ROBOT
                                                                           : CONTACT_TYPE_BUDDY);
    contact->GetPresence().SetCount();
    if (HasAttr(*buddy, L"basic-service-status")) {
        const std::wstring status = Attr(*buddy, L"basic-service-status");
        contact->SetProvision(ToInt(status));
        // With status 0 and a known mobile number the contact becomes a buddy, even if the address
        // made it a robot above. ParseAddBuddy tests in the opposite order, so there the robot
        // type wins.
        if (status == L"0" && !mobileNo.empty()) {
            contact->SetContactType(CONTACT_TYPE_BUDDY);
            contact->SetProvision(0);
        }
    }
    // An empty or missing name keeps the name the contact already has.
    if (const std::wstring name = Attr(*buddy, L"local-name");
        !name.empty() && name != contact->GetUserSetName())
        contact->SetUserSetName(name);
    // An attribute that is present but empty still counts as a value and is applied if it differs.
    // Only a missing one leaves the groups alone.
    if (HasAttr(*buddy, L"buddy-lists") &&
        Attr(*buddy, L"buddy-lists") != contact->GetBelongToGroupsToString())
        contact->SetBelongToGroups(Attr(*buddy, L"buddy-lists"));
    TakeBuddySettings(*contact, *buddy);
    // Both addresses are tried, since the blacklist may know the person under the one requested or
    // the one answered.
    LinkBlockedEntry(contact, {requestUri, answerUri});

    if (HasAttr(*contacts, L"version")) UpdateListVersion(Attr(*contacts, L"version"));
    // The contact has to be in the list before listeners hear of it and before SettleBuddyChange
    // saves the list; otherwise the saved list would lack it.
    if (isNew) {
        AddContactToContactCollection(contact);
        RaiseContactAdded(contact->GetHandle());
    }
    SettleBuddyChange(contact, *buddy, CONTACT_CHANGED_GENERAL);
    return _QzReasonResult{0, 0};
}

// Joins a contact to its blacklist entry in both directions: the contact gets the entry's handle
// and the entry gets the contact. The internal id is tried first, then the addresses in the order
// given, and the first hit is used. Without a hit the contact's blocked handle stays as it is.
void CContactManagerImpl::LinkBlockedEntry(const ContactPtr& contact,
                                           std::initializer_list<std::wstring> uris) {
    std::shared_ptr<CBlockContact> blocked;
    if (!contact->GetInternalId().empty())
        blocked = m_contacts.FindBlackById(contact->GetInternalId());
    for (const std::wstring& uri : uris)
        if (!blocked) blocked = m_contacts.FindBlackByUri(uri);
    if (blocked) {
        contact->SetBlockedHandle(blocked->m_handle);
        blocked->m_contact = contact;
    }
}

// Finishes a buddy change for both the single and the batch path: takes the relation status, saves
// the list and sends the change notice. The list is saved before the notice, so listeners run when
// the change is already stored.
void CContactManagerImpl::SettleBuddyChange(const ContactPtr& contact, const CXmlElement& buddy,
                                            uint32_t mask) {
    int relation = 0;
    // When SetRelationStatus returns true, the caller's mask is replaced, not extended. A caller
    // that passed 0 therefore still sends a general and a relation change in that case.
    if (TryInt(Attr(buddy, L"relation-status"), relation) && contact->SetRelationStatus(relation))
        mask = CONTACT_CHANGED_GENERAL | CONTACT_CHANGED_RELATION;
    SaveContactListToLocalImpl();
    RaiseInfoChanged(contact, mask);
}

// Asks for several buddies in one request, using the same request name as the single add. Names
// are matched to addresses by position. The group is not checked against the known lists here, as
// AsyncAddBuddyImpl does.
void CContactManagerImpl::AsyncBatchAddBuddyImpl(const std::vector<std::wstring>& uris,
                                                 const std::vector<std::wstring>& localNames,
                                                 const std::wstring& desc, int phraseId,
                                                 int groupId,
                                                 CContactManager::BatchAddCallback callback) {
    std::wstring body;
    CXmlTextWriter w(&body);
    w.WriteStartElement(L"args");
    w.WriteStartElement(L"contacts");
    w.WriteStartElement(L"buddies");
    for (size_t i = 0; i < uris.size(); ++i) {
        w.WriteStartElement(L"buddy");
        w.WriteAttributeString(L"uri", uris[i]);
        if (!desc.empty()) w.WriteAttributeString(L"desc", desc);
        w.WriteAttributeString(L"addbuddy-phrase-id", phraseId);
        // Zero and negative groups both send an empty attribute, unlike the single add, where a
        // negative group leaves it out.
        if (groupId < 1) {
            w.WriteAttributeString(L"buddy-lists", L"");
        } else {
            w.WriteAttributeString(L"buddy-lists", groupId);
        }
        // The list of names may be shorter than the list of addresses. With three addresses and
        // one name, the second and third buddies are sent without a name.
        if (i < localNames.size() && !localNames[i].empty())
            w.WriteAttributeString(L"local-name", localNames[i]);
        if (StartsWith(uris[i], L"tel:")) {
            w.WriteAttributeString(L"expose-mobile-no", L"1");
            w.WriteAttributeString(L"expose-name", L"1");
        }
        w.WriteEndElement();
    }
    w.WriteEndElement();
    w.WriteEndElement();
    w.WriteEndElement();
    Send(MakeRequest(L"S", L"AddBuddyV4"), body, [this, callback](const Package& package) {
        // The map holds the verdict for each buddy, while code tells only whether the request
        // itself worked. A code of 0 can thus come with refused buddies, and a failed request
        // comes with an empty map.
        std::map<int, _QzReasonResult> results;
        int code = Outcome(package, 2256, 2);
        if (code == 0) {
            std::shared_ptr<const CXmlDocument> document;
            const CXmlElement* contacts = AnswerContacts(package, document);
            if (!contacts) {
                code = Code(2256, ASYNC_KIND_PELQ, 1);
            } else {
                if (HasAttr(*contacts, L"version")) UpdateListVersion(Attr(*contacts, L"version"));
                for (const CXmlElement* buddies : Children(contacts)) {
                    if (buddies->Value() != L"buddies") continue;
                    for (const CXmlElement* buddy : SiblingsFrom(buddies, L"buddy")) {
                        // The mobile number is taken from the answered address, since no separate
                        // number is passed in for a batch. For an address that does not parse or
                        // is not a mobile one it stays empty, which matters for the service status
                        // in ParseAddBuddy.
                        COrvUri uri;
                        std::wstring mobileNo;
                        if (uri.Parse(Attr(*buddy, L"uri")) && uri.GetType() == URI_TYPE_MOBILE)
                            mobileNo = uri.GetId();
                        // The size before the insertion serves as the key, so the buddies get 0,
                        // 1, 2 and so on in the order of the answer.
                        const int key = static_cast<int>(results.size());
                        results[key] = ParseAddBuddy(*buddy, mobileNo);
                    }
                }
            }
        }
        if (callback) callback(results, ResultOf(code));
    });
}

// Applies one buddy of a batch answer. It follows the steps of AsyncAddBuddyCallback, but works
// without a requested address, keeps track of whether anything visible changed, and writes a
// history record at the end.
_QzReasonResult CContactManagerImpl::ParseAddBuddy(const CXmlElement& buddy,
                                                   const std::wstring& mobileNo) {
    const _QzReasonResult verdict = BuddyVerdict(buddy);
    if (verdict.status_code != 0) return verdict;
    // An accepted buddy without an address cannot be looked up, so it is reported as accepted and
    // the model is left alone.
    if (!HasAttr(buddy, L"uri")) return verdict;
    const std::wstring uri = Attr(buddy, L"uri");
    const bool hasUserId = HasAttr(buddy, L"user-id");
    const std::wstring userId = Attr(buddy, L"user-id");
    ContactPtr contact = m_contacts.FindContactByUri(uri);
    // An empty user id is never searched for, so it cannot lead to a contact that merely has no
    // id.
    if (!contact && hasUserId && !userId.empty()) contact = m_contacts.FindContactById(userId);
    bool isNew = false;
    if (!contact) {
        contact = m_contacts.FindStrangerByUri(uri);
        if (!contact && hasUserId && !userId.empty()) contact = m_contacts.FindStrangerById(userId);
        if (!contact) contact = m_contacts.FindOrCreateContact(uri);
        isNew = !m_contacts.Contains(contact);
    }
    // The key must be moved before SetUri, because the old address is read from the contact itself
    // and would be gone afterwards.
    if (contact->GetUri()->GetRaw() != uri) {
        m_contacts.UpdateKey(contact->GetUri()->GetRaw(), uri);
        contact->SetUri(uri);
    }
    bool changed = false;
    if (HasAttr(buddy, L"basic-service-status")) {
        const std::wstring status = Attr(buddy, L"basic-service-status");
        contact->SetProvision(ToInt(status));
        // Status 0 with a mobile number makes the contact a buddy and marks a change. Any other
        // status makes it a buddy without marking one. Status 0 without a number leaves the type
        // as it was.
        if (status == L"0" && !mobileNo.empty()) {
            contact->SetContactType(CONTACT_TYPE_BUDDY);
            changed = true;
        } else if (status != L"0") {
            contact->SetContactType(CONTACT_TYPE_BUDDY);
        }
    }
    // This comes after the service status so that a robot address has the last word on the type.
    if (contact->GetUri()->GetType() == URI_TYPE_ROBOT) contact->SetContactType(CONTACT_TYPE_ROBOT);
    if (const std::wstring name = Attr(buddy, L"local-name");
        !name.empty() && name != contact->GetUserSetName()) {
        contact->SetUserSetName(name);
        changed = true;
    }
    if (HasAttr(buddy, L"buddy-lists") &&
        Attr(buddy, L"buddy-lists") != contact->GetBelongToGroupsToString()) {
        contact->SetBelongToGroups(Attr(buddy, L"buddy-lists"));
        changed = true;
    }
    TakeBuddySettings(*contact, buddy);
    LinkBlockedEntry(contact, {uri});
    if (isNew) {
        AddContactToContactCollection(contact);
        RaiseContactAdded(contact->GetHandle());
    }
    // Without a visible change the mask is 0, and then only a new relation status puts a change
    // into the notice.
    SettleBuddyChange(contact, buddy, changed ? uint32_t{CONTACT_CHANGED_GENERAL} : 0u);
    // The record is written after the answer's values have been taken over, so it carries the
    // contact's display name as it now stands. A refused buddy has returned long before and leaves
    // no record.
    SaveAddBuddyHistory(CurrentUser(), contact, 1, 1, contact->GetDisplayName(),
                        contact->GetUri()->GetId());
    return _QzReasonResult{0, 0};
}

// Builds an add-buddy message and hands a record of it to the history sink. The message itself is
// just a carrier for the id, the time and the participants, and is gone when the method returns.
void CContactManagerImpl::SaveAddBuddyHistory(const std::shared_ptr<CParticipant>& sender,
                                              const std::shared_ptr<CParticipant>& receiver,
                                              uint8_t flag, uint8_t status,
                                              const std::wstring& body,
                                              const std::wstring& extend) {
    CMessage message;
    message.m_type = MESSAGE_TYPE_ADD_BUDDY;
    message.m_body = body;
    message.m_extend = extend;
    message.m_sender = sender;
    // A null receiver is left out, so the list of receivers is then empty instead of holding a
    // null.
    if (receiver) message.m_receivers.push_back(receiver);
    // The id is the MD5 of the UTF-8 body followed directly by the time in digits. The body abc
    // with the time value 42 is hashed as abc42, so the same text at another time gets another id.
    const std::string digest = qzsys::crypto::simple_md5_buf(
        qzsys::txtutil::convert_wcs_to_utf8(body) + std::to_string(message.m_time.ToInt64Value()));
    message.m_id = qzsys::txtutil::convert_to_hex_wcs(digest, qzsys::txtutil::hex_case_lower);
    // With no sink set there is nobody to take the record, and the call ends without effect.
    if (!m_historySink) return;
    TAddBuddyHistoryRecord record;
    record.m_messageId = message.m_id;
    record.m_time = message.m_time.ToLocalDateTime();
    record.m_flag = flag;
    record.m_sender = message.m_sender;
    record.m_receivers = message.m_receivers;
    record.m_status = status;
    m_historySink(record);
}

// ---------------------------------------------------------------------------
// Buddy lists

namespace {}  // namespace

// Creates a buddy list on the service and adds it locally from the answer. The number and the name
// both come from the service, so the local group carries the name as the service returned it.
void CContactManagerImpl::AsyncAddContactGroupImpl(const std::wstring& name,
                                                   AsyncCallback callback) {
    Send(MakeRequest(L"S", L"CreateBuddyList"),
         SingleEntryBody(L"buddy-lists", L"buddy-list", {{L"name", name}}),
         [this, callback](const Package& package) {
             int code = Outcome(package, 2221, 1);
             if (code == 0) {
                 std::shared_ptr<const CXmlDocument> document;
                 int id = 0;
                 std::wstring version;
                 const CXmlElement* list = AnswerBuddyList(package, document, id, version);
                 // A number that is already in use is treated like a missing list. The existing
                 // group is not replaced and the version is not moved.
                 if (!list || m_groups.FindContactGroup(id)) {
                     code = Code(2221, ASYNC_KIND_PELQ, 54);
                 } else {
                     auto group = std::make_shared<CContactGroup>(Attr(*list, L"name"), id);
                     m_groups.Add(group);
                     m_groups.SetVersion(version);
                     // The signal comes after the group is stored, so a listener that looks the
                     // group up will find it.
                     RaiseGroup(m_facade->m_groupAddedSignal, group);
                 }
             }
             Complete(callback, code);
         });
}

// Deletes an empty buddy list. The checks on this side run first and may complete the call before
// it returns; a request is sent only if all of them pass.
void CContactManagerImpl::AsyncDeleteContactGroupImpl(const GroupPtr& group,
                                                      AsyncCallback callback) {
    // The chat friend group is not deleted on request. The call is reported as done, and neither
    // the service nor the model is touched.
    if (group->GetId() == CContactGroup::kChatFriendGroupId) {
        Complete(callback, 0);
        return;
    }
    // The last ordinary list must stay. The chat friend group is part of the count, so the limit
    // is 2 when it exists and 1 when it does not: with one ordinary list and the chat friend
    // group, GetCount gives 2 and the deletion is refused with 55.
    const bool hasChatFriends =
        m_groups.FindContactGroup(CContactGroup::kChatFriendGroupId) != nullptr;
    if (m_groups.GetCount() == (hasChatFriends ? 2u : 1u)) {
        Complete(callback, Code(2231, ASYNC_KIND_PELQ, 55));
        return;
    }
    // A list that still has a contact in it is refused with 56. The caller has to move its
    // contacts elsewhere first.
    for (const auto& c : m_contacts.GetContacts()) {
        if (c->GetBelongToGroups().count(group->GetId())) {
            Complete(callback, Code(2231, ASYNC_KIND_PELQ, 56));
            return;
        }
    }
    const std::wstring id = qzsys::txtutil::int_to_wcs(group->GetId());
    Send(MakeRequest(L"S", L"DeleteBuddyList"),
         SingleEntryBody(L"buddy-lists", L"buddy-list", {{L"id", id}}),
         [this, callback, group](const Package& package) {
             int code = Outcome(package, 2231, 1);
             if (code == 0) {
                 std::shared_ptr<const CXmlDocument> document;
                 int id = 0;
                 std::wstring version;
                 // The answer must name the same list that was asked for. Otherwise nothing is
                 // removed and the call fails with 58.
                 if (!AnswerBuddyList(package, document, id, version) || id != group->GetId()) {
                     code = Code(2231, ASYNC_KIND_PELQ, 58);
                 } else {
                     // The captured pointer keeps the group alive after its removal, so the signal
                     // can still hand it to listeners.
                     m_groups.Remove(group);
                     m_groups.SetVersion(version);
                     RaiseGroup(m_facade->m_groupRemovedSignal, group);
                 }
             }
             Complete(callback, code);
         });
}

// Renames a buddy list. The group passed in supplies just the number for the request; the change
// is applied to the group that the answer names.
void CContactManagerImpl::AsyncUpdateContactGroupInfoImpl(const GroupPtr& group,
                                                          const std::wstring& name,
                                                          AsyncCallback callback) {
    const std::wstring id = qzsys::txtutil::int_to_wcs(group->GetId());
    Send(MakeRequest(L"S", L"SetBuddyListInfo"),
         SingleEntryBody(L"buddy-lists", L"buddy-list", {{L"id", id}, {L"name", name}}),
         [this, callback](const Package& package) {
             int code = Outcome(package, 2242, 1);
             if (code == 0) {
                 std::shared_ptr<const CXmlDocument> document = XmlBodyOf(*package.response);
                 if (!document || !document->RootElement()) {
                     code = Code(2242, ASYNC_KIND_PELQ, 200);
                 } else {
                     const CXmlElement* contacts =
                         Child(Child(document.get(), L"results"), L"contacts");
                     const CXmlElement* list =
                         Child(Child(contacts, L"buddy-lists"), L"buddy-list");
                     int listId = 0;
                     GroupPtr target;
                     // An answer that names no list, or one that is not known here, changes
                     // nothing and still completes with 0.
                     if (list && list->GetAttributeInt(L"id", listId))
                         target = m_groups.FindContactGroup(listId);
                     if (target) {
                         target->SetName(Attr(*list, L"name"));
                         // A target exists only if the list was found beneath contacts, so
                         // contacts cannot be null at this point.
                         UpdateListVersion(Attr(*contacts, L"version"));
                         RaiseGroup(m_facade->m_groupChangedSignal, target);
                     }
                 }
             }
             Complete(callback, code);
         });
}

// ---------------------------------------------------------------------------
// Blacklist

void CContactManagerImpl::AsyncAddToBlackListImpl(
    const std::vector<CContactManager::AddressAndName>& entries, AsyncCallback callback) {
    // Sends all entries in one request and then builds the local entries from the answer, not from
    // what was sent. An entry the answer does not repeat is therefore not added.
    std::wstring body;
    CXmlTextWriter w(&body);
    w.WriteStartElement(L"args");
    w.WriteStartElement(L"contacts");
    w.WriteStartElement(L"blacklist");
    for (const auto& [uri, localName] : entries) {
        w.WriteStartElement(L"blocked");
        w.WriteAttributeString(L"uri", uri);
        w.WriteAttributeString(L"local-name", localName);
        w.WriteEndElement();
    }
    w.WriteEndElement();
    w.WriteEndElement();
    w.WriteEndElement();
    Send(MakeRequest(L"S", L"AddToBlacklist"), body, [this, callback](const Package& package) {
        int code = Outcome(package, 2252, 1);
        if (code != 0) return Complete(callback, code);
        std::shared_ptr<const CXmlDocument> document;
        const CXmlElement* contacts = AnswerContacts(package, document);
        const CXmlElement* list = Child(contacts, L"blacklist");
        // An answer without a blacklist gives detail 1 and one with an empty blacklist gives
        // detail 2. In both cases the version and the model stay as they are.
        if (!list) return Complete(callback, Code(2252, ASYNC_KIND_PELQ, 1));
        if (!list->FirstChild()) return Complete(callback, Code(2252, ASYNC_KIND_PELQ, 2));
        // The version moves with the entries it stands for, never before them.
        UpdateListVersion(Attr(*contacts, L"version"));
        for (const CXmlElement* blocked : SiblingsFrom(list, L"blocked")) {
            // An entry is filed under its address, so one without an address is passed over and
            // the loop goes on with the next.
            if (!HasAttr(*blocked, L"uri")) continue;
            const std::wstring uri = Attr(*blocked, L"uri");
            const std::wstring userId = Attr(*blocked, L"user-id");
            // Without a user id only the address can tell two entries apart.
            if (m_contacts.IsInBlackList(uri) ||
                (!userId.empty() && m_contacts.FindBlackById(userId)))
                continue;
            auto entry = std::make_shared<CBlockContact>();
            entry->m_uri = uri;
            entry->m_userId = userId;
            entry->m_localName = Attr(*blocked, L"local-name");
            // The contact is searched by address first and by user id second. It may be missing,
            // since a blocked person need not be in the contact list.
            entry->m_contact = m_contacts.FindContactByUri(uri);
            if (!entry->m_contact && !userId.empty())
                entry->m_contact = m_contacts.FindContactById(userId);
            const int32_t handle = m_contacts.AddToBlackList(entry);
            // The link is needed in both directions: the contact learns the handle here, and
            // AsyncRemoveFromBlackListImpl clears it again through the entry.
            if (entry->m_contact) entry->m_contact->SetBlockedHandle(handle);
            RaiseBlacklist(BLACKLIST_ADDED, entry);
        }
        // One save covers the whole answer. With two new entries there are two notices but a
        // single save.
        SaveContactListToLocalImpl();
        Complete(callback, 0);
    });
}

// Takes one person off the blacklist by user id. The entry to remove is the one the answer names,
// and the contact linked to it is unblocked along with it.
void CContactManagerImpl::AsyncRemoveFromBlackListImpl(const std::wstring& userId,
                                                       AsyncCallback callback) {
    const std::wstring body = SingleEntryBody(L"blacklist", L"blocked", {{L"user-id", userId}});
    Send(
        MakeRequest(L"S", L"RemoveFromBlacklistV4"), body,
        [this, callback](const Package& package) {
            int code = Outcome(package, 2253, 1);
            if (code != 0) return Complete(callback, code);
            bool malformed = false;
            auto document = XmlBodyOf(*package.response, &malformed);
            if (!document) {
                // The log gets at most the first 2048 characters of the body, so a large answer
                // cannot flood it.
                ClientLogger::BizError(L"Xml Exception", L"RemoveFromBlacklistV4 answer unreadable",
                                       package.response->GetBody().substr(0, 2048));
                return Complete(callback, Code(2253, ASYNC_KIND_PELQ, 1));
            }
            const CXmlElement* contacts = Child(Child(document.get(), L"results"), L"contacts");
            const CXmlElement* list = Child(contacts, L"blacklist");
            if (!list) return Complete(callback, Code(2253, ASYNC_KIND_PELQ, 1));
            UpdateListVersion(Attr(*contacts, L"version"));
            // An answer without an entry, or with one that has no user id, still moves the
            // version, saves the list and completes with 0.
            const CXmlElement* blocked = Child(list, L"blocked");
            if (blocked && HasAttr(*blocked, L"user-id")) {
                // An id that is not on the local blacklist yields no entry, and then no notice is
                // sent.
                if (auto removed = m_contacts.RemoveFromBlackListById(Attr(*blocked, L"user-id"))) {
                    // The contact holds just a handle to the removed entry. Setting it to 0 keeps
                    // it from pointing at something that no longer exists.
                    if (removed->m_contact) removed->m_contact->SetBlockedHandle(0);
                    RaiseBlacklist(BLACKLIST_REMOVED, removed);
                }
            }
            SaveContactListToLocalImpl();
            Complete(callback, 0);
        });
}

// ---------------------------------------------------------------------------
// Chat friends, deletion and contact settings

void CContactManagerImpl::AsyncAddChatFriendImpl(const std::wstring& uri, AsyncCallback callback) {
    const std::wstring body = SingleEntryBody(L"chat-friends", L"chat-friend", {{L"uri", uri}});
    Send(MakeRequest(L"S", L"AddChatFriend"), body, [this, callback, uri](const Package& package) {
        // The requested address is the starting value. It is replaced only when the answer gives
        // one of its own.
        std::wstring address = uri;
        int code = Outcome(package, 2224, 2);
        // Detail 521 is taken as a success. There is no entry to read in that case, so the contact
        // is set up under the requested address.
        if (code == Code(2224, ASYNC_KIND_PELQ, 521)) {
            code = 0;
        } else if (code == 0) {
            std::shared_ptr<const CXmlDocument> document;
            const CXmlElement* contacts = AnswerContacts(package, document);
            const CXmlElement* friendElement =
                Child(Child(contacts, L"chat-friends"), L"chat-friend");
            if (!friendElement) return Complete(callback, Code(2224, ASYNC_KIND_PELQ, 1));
            if (!HasAttr(*friendElement, L"uri")) return Complete(callback, 1);
            address = Attr(*friendElement, L"uri");
        }
        if (code != 0) return Complete(callback, code);
        // A list contact is preferred, then a stranger. A new contact is made only if neither
        // exists, so what is already known about the person is kept.
        ContactPtr contact = m_contacts.FindContactByUri(address);
        if (!contact) contact = m_contacts.FindStrangerByUri(address);
        if (!contact) contact = std::make_shared<CContact>();
        // Contains is asked first because a newly made contact has no address to compare yet. The
        // key is moved before SetUri overwrites the old address.
        if (m_contacts.Contains(contact) && contact->GetUri()->GetRaw() != address)
            m_contacts.UpdateKey(contact->GetUri()->GetRaw(), address);
        contact->SetUri(address);
        contact->SetContactType(CONTACT_TYPE_CHAT_FRIEND);
        // The contact's groups are replaced as a whole: afterwards it belongs to the chat friend
        // group and to no other.
        contact->SetBelongToGroups(std::set<int32_t>{CContactGroup::kChatFriendGroupId});
        // The group is provided before the contact is added and announced, so a listener never
        // meets a chat friend whose group does not exist.
        EnsureChatFriendGroup(false);
        // This also drops the stranger entry and any list entry with the same address, so adding a
        // known person does not leave a second entry.
        AddContactToContactCollection(contact);
        SaveContactListToLocalImpl();
        RaiseContactAdded(contact->GetHandle());
        Complete(callback, 0);
    });
}

// Shared by the two deletions, which differ in the operation number and the element names. It
// returns 0 and fills userId on success; on failure it returns the code and leaves both userId and
// the list version untouched.
int CContactManagerImpl::ReadDeletionAnswer(const Package& package, int operation,
                                            const wchar_t* list, const wchar_t* item,
                                            std::wstring& userId) {
    if (int code = Outcome(package, operation, 2)) return code;
    std::shared_ptr<const CXmlDocument> document;
    const CXmlElement* contacts = AnswerContacts(package, document);
    const CXmlElement* entry = Child(Child(contacts, list), item);
    if (!entry || !HasAttr(*entry, L"user-id")) return Code(operation, ASYNC_KIND_PELQ, 1);
    // The version moves as soon as the answer is complete, even if the user turns out not to be in
    // the local list.
    UpdateListVersion(Attr(*contacts, L"version"));
    userId = Attr(*entry, L"user-id");
    return 0;
}

// Deletes a buddy by user id. The contact is not destroyed: DeleteContactFromContactCollection
// moves it to the strangers.
void CContactManagerImpl::AsyncDeleteBuddy(const std::wstring& userId, AsyncCallback callback) {
    const std::wstring body = SingleEntryBody(L"buddies", L"buddy", {{L"user-id", userId}});
    Send(MakeRequest(L"S", L"DeleteBuddyV4"), body, [this, callback](const Package& package) {
        std::wstring deletedId;
        if (int code = ReadDeletionAnswer(package, 2232, L"buddies", L"buddy", deletedId))
            return Complete(callback, code);
        // A user the list no longer holds is deleted already.
        if (auto contact = m_contacts.FindContactById(deletedId)) {
            const int32_t handle = contact->GetHandle();
            DeleteContactFromContactCollection(contact);
            SaveContactListToLocalImpl();
            RaiseContactRemoved(handle);
        }
        Complete(callback, 0);
    });
}

// Deletes a chat friend by user id. Beyond what AsyncDeleteBuddy does, it also removes the chat
// friend group once its last member is gone.
void CContactManagerImpl::AsyncDeleteChatFriend(const std::wstring& userId,
                                                AsyncCallback callback) {
    const std::wstring body =
        SingleEntryBody(L"chat-friends", L"chat-friend", {{L"user-id", userId}});
    Send(MakeRequest(L"S", L"DeleteChatFriendV4"), body, [this, callback](const Package& package) {
        std::wstring deletedId;
        if (int code =
                ReadDeletionAnswer(package, 2234, L"chat-friends", L"chat-friend", deletedId))
            return Complete(callback, code);
        if (auto contact = m_contacts.FindContactById(deletedId)) {
            DeleteContactFromContactCollection(contact);
            RaiseContactRemoved(contact->GetHandle());
            if (auto list = m_groups.FindContactGroup(CContactGroup::kChatFriendGroupId)) {
                // This scan must follow the deletion, or the deleted contact would still be
                // counted and the group would never go. It goes by the contact's type, not by its
                // groups.
                const auto& all = m_contacts.GetContacts();
                const bool anyLeft = std::any_of(all.begin(), all.end(), [](const ContactPtr& c) {
                    return c->GetContactType() == CONTACT_TYPE_CHAT_FRIEND;
                });
                if (!anyLeft) m_groups.Remove(list);
            }
            SaveContactListToLocalImpl();
        }
        Complete(callback, 0);
    });
}

// Turns a list contact into a stranger. A contact that is not in the list is left alone and no
// notice is sent, so calling this twice does no harm.
void CContactManagerImpl::DeleteContactFromContactCollection(const ContactPtr& contact) {
    if (!m_contacts.Contains(contact)) return;
    m_contacts.Remove(contact);
    m_contacts.RemoveFromRecent(contact);
    // A stranger already filed under this address is dropped first, so that later lookups by
    // address return this very object with the details it has gathered.
    m_contacts.RemoveStranger(contact->GetUri()->GetRaw());
    m_contacts.AddStranger(contact);
    ClearContactFrequency(contact);
    RaiseInfoChanged(contact, CONTACT_CHANGED_GENERAL);
}

// Sends the settings in which the edited contact differs from the stored one. The caller must
// therefore edit a separate copy: changes made on the stored object itself would show no
// difference and would not be sent.
void CContactManagerImpl::AsyncSetContactInfoImpl(const CContact& edited, AsyncCallback callback) {
    auto stored = m_contacts.FindContactByUri(edited.GetUri()->GetRaw());
    if (!stored || !m_contacts.Contains(stored)) {
        // Only list contacts have settings on the service.
        Complete(callback, Code(2241, ASYNC_KIND_LOCAL, 1));
        return;
    }
    std::wstring body;
    CXmlTextWriter w(&body);
    w.WriteStartElement(L"args");
    w.WriteStartElement(L"contacts");
    w.WriteStartElement(L"contact");
    w.WriteAttributeString(L"user-id", edited.GetId());
    // From here on an attribute is written only if its value differs. If just the name was edited,
    // the request holds the user id and the name; if nothing was edited, it holds the user id
    // alone and is sent all the same.
    if (edited.GetUserSetName() != stored->GetUserSetName())
        w.WriteAttributeString(L"local-name", edited.GetUserSetName());
    if (edited.GetOnlineNotify() != stored->GetOnlineNotify())
        w.WriteAttributeString(L"online-notify", edited.GetOnlineNotify() ? L"1" : L"0");
    if (edited.GetBlogReadVersion() != stored->GetBlogReadVersion())
        w.WriteAttributeString(L"mivra-read-version", edited.GetBlogReadVersion());
    if (edited.GetBelongToGroups() != stored->GetBelongToGroups())
        w.WriteAttributeString(L"buddy-lists", edited.GetBelongToGroupsToString());
    if (edited.GetContactPermission() != stored->GetContactPermission())
        w.WriteAttributeString(L"permission", edited.GetContactPermission());
    w.WriteEndElement();
    w.WriteEndElement();
    w.WriteEndElement();
    // The reference passed in need not be valid any more when the answer arrives, so the handler
    // works on a copy of its own.
    auto copy = std::make_shared<CContact>(edited);
    Send(MakeRequest(L"S", L"SetContactInfoV4"), body,
         [this, callback, copy](const Package& package) {
             int code = Outcome(package, 2241, 1);
             if (code != 0) return Complete(callback, code);
             auto document = XmlBodyOf(*package.response);
             if (!document || !document->RootElement())
                 return Complete(callback, Code(2241, ASYNC_KIND_PELQ, 1));
             const CXmlElement* contacts = Child(Child(document.get(), L"results"), L"contacts");
             // Without a contacts node the call is reported as done, and nothing is applied
             // locally.
             if (!contacts) return Complete(callback, 0);
             // The contact is looked up again instead of being kept from before, since it may have
             // left the list while the request was on its way.
             auto target = m_contacts.FindContactByUri(copy->GetUri()->GetRaw());
             if (!target) return Complete(callback, Code(2241, ASYNC_KIND_PELQ, 1));
             // The service took the change: apply it whether or not the version moved.
             UpdateListVersion(Attr(*contacts, L"contact-list-version"));
             // The old display name must be read before the setters run, because the comparison at
             // the end needs it.
             const std::wstring displayBefore = target->GetDisplayName();
             bool replaced = false;
             if (target->GetUserSetName() != copy->GetUserSetName()) {
                 target->SetDisplayName(copy->GetUserSetName());
                 replaced = true;
             }
             target->SetOnlineNotify(copy->GetOnlineNotify());
             target->SetBlogReadVersion(copy->GetBlogReadVersion());
             // A new name or new groups lead to a change notice. A change of just the presence
             // notice, the read version or the permissions is stored and saved, but not announced.
             if (target->SetBelongToGroups(copy->GetBelongToGroups())) replaced = true;
             if (target->GetContactPermission() != copy->GetContactPermission())
                 target->SetContactPermission(copy->GetContactPermission());
             if (replaced || target->GetDisplayName() != displayBefore)
                 RaiseInfoChanged(target, CONTACT_CHANGED_GENERAL);
             SaveContactListToLocalImpl();
             Complete(callback, 0);
         });
}

}  // namespace qzbiz
