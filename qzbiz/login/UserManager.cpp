/*
 * Keeps the session's own user up to date and changes the own presence on the service. Profile XML
 * from a caller, the local store or a downlink notification is written into the shared CUser, and
 * a mask collects what changed for one user-info-changed signal. A presence change is built on a
 * copy instead, which replaces the own presence when a 200 answer arrives. CUserManager is the
 * facade; CUserManagerImpl holds the state. Notifications are heard once Initialize has run, and
 * the local store can be used once the user has an id.
 */
#include "qzbiz/login/UserManager.h"

#include <boost/signals2/connection.hpp>
#include <list>
#include <map>
#include <utility>
#include <vector>

#include "qzbiz/core/BizXml.h"
#include "qzbiz/core/Configuration.h"
#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/FuncDispatcherWrapper.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/SapManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserText.h"
#include "qzprotocol/PelqEventHeader.h"
#include "qzprotocol/PelqRequest.h"
#include "qzprotocol/PelqResponse.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlCommon.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/XmlElement.h"
#include "qzsys/XmlTextWriter.h"

namespace qzbiz {

namespace pelq = qzprotocol::pelq;
namespace txt = qzsys::txtutil;
using qzsys::ClientLogger;
using qzsys::xml::CXmlDocument;
using qzsys::xml::CXmlElement;
using qzsys::xml::CXmlNode;

namespace {

// Client tags whose presence carries an extended part.
constexpr std::uint8_t kClientTagPcGame = 2;
constexpr std::uint8_t kClientTagPcMusic = 3;
constexpr size_t kMaxRecentMoodPhrases = 5;

using bizxml::first_child_element;

// Steps on until ToElement yields an element, so a sibling node of another kind does not end the
// walk. Null after the last one ends the callers' loops.
const CXmlElement* NextElement(const CXmlElement* element, std::wstring_view name) {
    for (CXmlNode* node = element->NextSibling(name); node != nullptr;
         node = node->NextSibling(name))
        if (const CXmlElement* next = node->ToElement()) return next;
    return nullptr;
}

bool ParseInt(std::wstring_view text, int& value) { return txt::try_parse_wcs_to_int(text, value); }

// A hexadecimal word as the capability list writes it; an absent or bad text is 0.
std::int32_t HexWord(const CXmlElement& element, const wchar_t* name) {
    const wchar_t* text = element.Attribute(name);
    if (text == nullptr) return 0;
    std::uint32_t value = 0;
    // Reading stops at the first character that is not a hex digit and keeps what came before it:
    // "1F" gives 31, "1Fz" also gives 31, and "0x1F" gives 0 because of the x.
    for (const wchar_t* p = text; *p; ++p) {
        int digit;
        if (*p >= L'0' && *p <= L'9')
            digit = *p - L'0';
        else if (*p >= L'a' && *p <= L'f')
            digit = *p - L'a' + 10;
        else if (*p >= L'A' && *p <= L'F')
            digit = *p - L'A' + 10;
        else
            break;
        // Each digit adds four bits. The value is unsigned so that "80000000", with its top bit
        // set, is built without signed overflow; beyond eight digits the earliest ones fall out at
        // the top.
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return static_cast<std::int32_t>(value);
}

// The letter goes into the game entries of AsyncChangePresence; a kind other than 1 to 3 becomes
// "t" rather than failing the change.
const wchar_t* GameKindLetter(std::uint8_t kind) {
    switch (kind) {
        case 1:
            return L"s";
        case 2:
            return L"p";
        case 3:
            return L"w";
        default:
            return L"t";
    }
}

// Turns a null pointer from the client interface's structures into empty text; constructing a
// std::wstring from null directly would be undefined.
std::wstring Text(const wchar_t* text) {
    return text != nullptr ? std::wstring(text) : std::wstring();
}

}  // namespace

// Holds the user and does the work behind CUserManager. m_user is never null, because the
// constructor makes it and SetCurrentUser ignores a null, so the methods use it without a check.
class CUserManagerImpl : public biz_manager_impl_base<CUserManager> {
public:
    CUserManagerImpl(int agentId, CSession* session, CUserManager* facade)
        : biz_manager_impl_base(agentId, session, facade),
          m_user(std::make_shared<CUser>()),
          m_globalPermission(MakeDefaultGlobalPermission()) {}

    void Initialize() {
        // The handler captures this, and the scoped connection cuts it off when the manager goes.
        // A second call leaves one handler, since assigning to the scoped connection disconnects
        // the earlier one.
        m_packageSlot = m_session->GetSapManager().GetPackageSignal().connect(
            [this](const pelq::TDownlinkPelqPackage& package) { OnReceivePackage(package); });
    }

    // ---- the own-profile XML ------------------------------------------------

    void LoadUserInfo(const CXmlElement* userInfo, bool save) {
        if (userInfo == nullptr) return;
        // Only the personal part can add to the mask; score, services and capabilities are taken
        // over without a signal of their own.
        std::uint8_t mask = 0;
        if (const CXmlElement* personal = first_child_element(userInfo, L"personal")) {
            LoadUserInfo_Personal(*personal, mask);
        }
        LoadUserInfo_Score(first_child_element(userInfo, L"score"));
        LoadUserInfo_Services(first_child_element(userInfo, L"services"));
        LoadUserInfo_CapablityList(first_child_element(userInfo, L"capability-list"));
        // Saved before the signal, so that a slot finds the new profile already handed to the
        // store. The save does not depend on the mask, since the score may have changed while the
        // personal part was skipped for its version.
        if (save) SaveUserInfo();
        if (mask != 0) RaiseUserInfoChangedEvent(mask);
    }

    // Applied only for a version other than the held one.
    void LoadUserInfo_Personal(const CXmlElement& personal, std::uint8_t& mask) {
        std::wstring version;
        // Without a version attribute the personal part is not applied. Versions are compared for
        // difference, not for order: with "12" held, "11" is applied and "12" is skipped.
        if (!personal.GetAttribute(L"version", version)) return;
        if (version == m_user->GetVersion()) return;
        m_user->SetVersion(version);
        Inner_LoadUserInfo_Personal(personal, mask);
    }

    // Writes the known attributes into the user in the order of the XML; absent ones leave their
    // members alone and unknown ones are ignored. It makes no version check itself, which is how a
    // SyncUserInfo notification gets its values in directly. Bits are only added to the mask, so
    // the caller has to start it at 0.
    void Inner_LoadUserInfo_Personal(const CXmlElement& personal, std::uint8_t& mask) {
        CUser& user = *m_user;
        for (const auto* a = personal.FirstAttribute(); a != nullptr; a = a->Next()) {
            const std::wstring_view name = a->Name();
            const std::wstring value(a->Value());
            int number = 0;
            if (name == L"register-email") {
                user.SetRegisterMail(value);
            } else if (name == L"user-id") {
                // The id is the key under which SaveUserInfo and LoadUserInfoFromLocal reach the
                // stored profile, so a value that fails the check is logged and the held id stays.
                if (IsSafeInternalId(value)) {
                    user.SetInternalId(value);
                } else {
                    ClientLogger::BizError(L"UserInfo", L"refused user-id", value);
                }
            } else if (name == L"sid") {
                user.SetSid(value);
            } else if (name == L"carrier") {
                user.SetCarrier(value);
            } else if (name == L"carrier-status") {
                // An empty text keeps the held status, whereas a text that is not a number sets it
                // to 0.
                if (!value.empty()) {
                    if (!ParseInt(value, number)) number = 0;
                    user.SetCarrierStatus(number);
                }
            } else if (name == L"carrier-region") {
                user.GetCarrierRegion().Read(value);
            } else if (name == L"user-region") {
                user.GetUserRegion().Read(value);
            } else if (name == L"sms-online-status") {
                user.GetPresence().SetSmsStatus(user_text::TextToSmsStatus(value));
                // A main presence of SMS-online becomes offline as soon as this attribute arrives,
                // whatever status it brings; other main presences stay.
                if (user.GetPresence().GetMainPresence() == PRESENCE_SMS_ONLINE) {
                    user.GetPresence().SetMainPresence(PRESENCE_OFFLINE);
                }
            } else if (name == L"email-binding-status") {
                // A text that does not parse keeps the held number. The conditions on ParseInt
                // further down work the same way, except for save-xeno-msg.
                if (ParseInt(value, number)) user.GetMobileMailInfo().m_bindingStatus = number;
            } else if (name == L"email-binding-alias") {
                user.GetMobileMailInfo().m_bindingAlias = value;
            } else if (name == L"set-pwd-question") {
                if (ParseInt(value, number)) user.SetPasswordQuestion(number);
            } else if (name == L"global-permission") {
                user.SetGlobalPermission(value);
            } else if (name == L"uri") {
                // An unchanged address is not set again, so the user keeps the address object that
                // its copies share.
                if (value != user.GetUri()->GetRaw()) user.SetUri(value);
            } else if (name == L"mobile-no") {
                user.SetMobileNo(value);
            } else if (name == L"name") {
                user.SetName(value);
            } else if (name == L"nickname") {
                if (user.SetNickName(value)) mask |= USERINFO_CHANGED_NICKNAME;
            } else if (name == L"gender") {
                if (ParseInt(value, number)) user.SetGender(number);
            } else if (name == L"impresa") {
                SetMoodPhrase(value, mask);
            } else if (name == L"portrait-crc") {
                if (ParseInt(value, number)) user.SetPortraitCrc(number);
            } else if (name == L"birth-date") {
                user.SetBirthDate(user_text::TextToBirthDate(value));
            } else if (name == L"birthday-valid") {
                user.SetBirthDateValid(value == L"1");
            } else if (name == L"nation") {
                user.SetUserNationality(value);
            } else if (name == L"province") {
                user.SetProvince(value);
            } else if (name == L"city") {
                user.SetCity(value);
            } else if (name == L"lunar-animal") {
                if (ParseInt(value, number)) user.SetLunarAnimal(number);
            } else if (name == L"horoscope") {
                if (ParseInt(value, number)) user.SetHoroscope(number);
            } else if (name == L"blood-type") {
                if (ParseInt(value, number)) user.SetBloodType(number);
            } else if (name == L"job-title") {
                user.SetJobTitle(value);
            } else if (name == L"work-phone") {
                user.SetWorkPhone(value);
            } else if (name == L"work-email") {
                user.SetWorkEmail(value);
            } else if (name == L"company") {
                user.SetCompany(value);
            } else if (name == L"company-website") {
                user.SetCompanyWebSite(value);
            } else if (name == L"save-xeno-msg") {
                if (!ParseInt(value, number)) number = 0;
                // Only the low byte is kept: 257 gives 1 and 256 gives 0, as does a text that is
                // not a number.
                user.SetSaveStrangerMessages(static_cast<std::uint8_t>(number & 0xFF));
            }
        }
    }

    // Used by the profile and by the V4 presence entry. The setter cuts the phrase and tells
    // whether the kept text changed; a repeated phrase neither sets the bit nor moves up in the
    // recent list. Clearing the phrase sets the bit but records nothing.
    void SetMoodPhrase(const std::wstring& phrase, std::uint8_t& mask) {
        if (!m_user->SetMoodPhrase(phrase)) return;
        mask |= USERINFO_CHANGED_MOOD_PHRASE;
        // Records the phrase as cut by the setter, so the list and the user hold the same text.
        if (!m_user->GetMoodPhrase().empty()) RecordMoodPhrase(m_user->GetMoodPhrase());
    }

    // Keeps the recent phrases newest first and without duplicates: with A, B, C held, B again
    // gives B, A, C, and a sixth distinct phrase pushes out the oldest. The argument must not
    // refer to an item of this list, because erase would destroy it before push_front copies it;
    // the caller passes the user's own string.
    void RecordMoodPhrase(const std::wstring& phrase) {
        std::list<std::wstring>& recent = m_session->GetConfigurationManager()
                                              .GetConfiguration()
                                              .GetUserConfiguration()
                                              .GetMoodPhrases();
        for (auto it = recent.begin(); it != recent.end(); ++it) {
            if (*it == phrase) {
                // The iterator is invalid after the erase, so the loop has to be left here. The
                // size does not change on this path and needs no check.
                recent.erase(it);
                recent.push_front(phrase);
                return;
            }
        }
        recent.push_front(phrase);
        if (recent.size() > kMaxRecentMoodPhrases) recent.pop_back();
    }

    // A number is taken over only when GetAttributeInt succeeds, so a partial element updates just
    // the part of the score that it names.
    void LoadUserInfo_Score(const CXmlElement* score) {
        if (score == nullptr) return;
        TScoreInfo& info = m_user->GetScoreInfo();
        int number = 0;
        if (score->GetAttributeInt(L"value", number)) info.m_value = number;
        if (score->GetAttributeInt(L"level", number)) info.m_level = number;
        if (score->GetAttributeInt(L"level-score", number)) info.m_levelScore = number;
    }

    void LoadUserInfo_Services(const CXmlElement* services) {
        if (services == nullptr) return;
        for (const CXmlElement* s = first_child_element(services, L"service"); s != nullptr;
             s = NextElement(s, L"service")) {
            int id = 0;
            // An entry without a readable id is passed over; the rest of the list still counts.
            if (!s->GetAttributeInt(L"id", id)) continue;
            m_user->GetServices().insert(id);
            // For these three ids the id itself is the level. When a list names several, the last
            // in document order stays: 50 and then 52 gives 52.
            if (id == 50 || id == 51 || id == 52) m_user->SetVipLevel(id);
        }
    }

    // A newer list is the service's current word: a carrier named again takes
    // its new word rather than keeping the one first seen.
    void LoadUserInfo_CapablityList(const CXmlElement* list) {
        if (list == nullptr) return;
        // These three words are replaced as a whole: an attribute missing from a newer list sets
        // its word to 0 instead of keeping the old one.
        m_basicCaps = HexWord(*list, L"basic-caps");
        m_extendedCaps = HexWord(*list, L"extended-caps");
        m_restrictedCaps = HexWord(*list, L"restricted-caps");
        const std::int32_t defaultContact = HexWord(*list, L"contact-caps");
        std::map<std::wstring, std::int32_t> seen;
        for (const CXmlElement* c = first_child_element(list, L"contact"); c != nullptr;
             c = NextElement(c, L"contact")) {
            const wchar_t* carrier = c->Attribute(L"carrier");
            const wchar_t* caps = c->Attribute(L"contact-caps");
            // An entry with a missing or empty word takes the list's default. A written "0" counts
            // as a word of its own and stays 0.
            const std::int32_t word =
                caps == nullptr || *caps == 0 ? defaultContact : HexWord(*c, L"contact-caps");
            // Within one list the first entry of a carrier counts.
            seen.emplace(Text(carrier), word);
        }
        // Here the words of earlier lists are overridden, while carriers that this list does not
        // name keep theirs. With A=3 held and a list saying A=5 and then A=7, seen keeps 5 and A
        // ends as 5.
        for (const auto& [carrier, word] : seen) m_carrierCaps[carrier] = word;
    }

    // Writes the profile in the form that LoadUserInfoFromLocal reads, so element and attribute
    // names have to match those of the loaders. The id is the storage key and is not part of the
    // text; without it the call does nothing. Services, capabilities and some personal values,
    // such as province, city and horoscope, are not written, so a local load leaves them as they
    // are.
    void SaveUserInfo() {
        const CUser& user = *m_user;
        if (user.GetInternalId().empty()) return;
        std::wstring xml;
        qzsys::xml::CXmlTextWriter writer(&xml);
        writer.WriteStartElement(L"results");
        writer.WriteStartElement(L"user-info");
        writer.WriteStartElement(L"personal");
        // Loading this text brings the version back too, so a later profile of the same version is
        // skipped by LoadUserInfo_Personal.
        writer.WriteAttributeString(L"version", user.GetVersion());
        writer.WriteAttributeString(L"register-email", user.GetRegisterMail());
        writer.WriteAttributeString(L"sid", user.GetSid());
        writer.WriteAttributeString(L"mobile-no", user.GetMobileNo());
        writer.WriteAttributeString(L"uri", user.GetUri()->GetRaw());
        writer.WriteAttributeString(L"name", user.GetName());
        writer.WriteAttributeString(L"nickname", user.GetNickName());
        writer.WriteAttributeString(L"gender", txt::int_to_wcs(user.GetGender()));
        writer.WriteAttributeString(L"impresa", user.GetMoodPhrase());
        writer.WriteAttributeString(L"portrait-crc", txt::int_to_wcs(user.GetPortraitCrc()));
        const _QzSimpleDate& birth = user.GetBirthDate();
        // Numbers are written without leading zeros: year 1990, month 5, day 3 gives "1990-5-3",
        // the form that TextToBirthDate meets on the next load.
        writer.WriteAttributeString(L"birth-date", txt::int_to_wcs(birth.year) + L"-" +
                                                       txt::int_to_wcs(birth.month) + L"-" +
                                                       txt::int_to_wcs(birth.day));
        writer.WriteAttributeString(L"birthday-valid", user.IsBirthDateValid() ? L"1" : L"0");
        writer.WriteAttributeString(L"carrier", user.GetCarrier());
        writer.WriteAttributeString(L"carrier-region", user.GetCarrierRegion().Text());
        writer.WriteAttributeString(L"user-region", user.GetUserRegion().Text());
        writer.WriteAttributeString(L"carrier-status", txt::int_to_wcs(user.GetCarrierStatus()));
        writer.WriteAttributeString(L"blood-type", txt::int_to_wcs(user.GetBloodType()));
        writer.WriteAttributeString(L"job-title", user.GetJobTitle());
        writer.WriteAttributeString(L"work-phone", user.GetWorkPhone());
        writer.WriteAttributeString(L"work-email", user.GetWorkEmail());
        writer.WriteAttributeString(L"company", user.GetCompany());
        writer.WriteAttributeString(L"company-website", user.GetCompanyHomePage());
        writer.WriteAttributeString(L"global-permission", user.GetGlobalPermission());
        writer.WriteAttributeString(L"sms-online-status",
                                    user_text::SmsStatusToText(user.GetPresence().GetSmsStatus()));
        writer.WriteAttributeString(L"save-xeno-msg",
                                    user.GetSaveStrangerMessages() != 0 ? L"1" : L"0");
        writer.WriteAttributeString(L"email-binding-status",
                                    txt::int_to_wcs(user.GetMobileMailInfo().m_bindingStatus));
        writer.WriteAttributeString(L"email-binding-alias",
                                    user.GetMobileMailInfo().m_bindingAlias);
        writer.WriteAttributeString(L"set-pwd-question",
                                    txt::int_to_wcs(user.GetPasswordQuestion()));
        writer.WriteEndElement();
        writer.WriteStartElement(L"score");
        writer.WriteAttributeString(L"value", txt::int_to_wcs(user.GetScoreInfo().m_value));
        writer.WriteAttributeString(L"level", txt::int_to_wcs(user.GetScoreInfo().m_level));
        writer.WriteAttributeString(L"level-score",
                                    txt::int_to_wcs(user.GetScoreInfo().m_levelScore));
        writer.WriteEndElement();
        writer.WriteEndElement();
        writer.WriteEndElement();
        // The end calls above have closed score, user-info and results by now; a text stored
        // before them would not parse on the next load.
        persistence::save_persistence_user_data(persistence::persistence_user_userinfo, xml,
                                                user.GetInternalId());
    }

    // False means that nothing was read: no id, no stored text, a text that does not parse or one
    // without results/user-info. True does not mean that the user changed, since the personal part
    // is still skipped when its version is the held one.
    bool LoadUserInfoFromLocal() {
        const std::wstring& id = m_user->GetInternalId();
        if (id.empty()) return false;
        const std::wstring text =
            persistence::load_persistence_user_data(persistence::persistence_user_userinfo, id);
        if (text.empty()) return false;
        CXmlDocument document;
        try {
            document.LoadXml(text);
        } catch (const qzsys::xml::CXmlException& e) {
            ClientLogger::BizError(L"UserInfo", L"LoadUserInfoFromLocal", e.ToErrorMessage());
            return false;
        }
        const CXmlElement* userInfo =
            first_child_element(first_child_element(&document, L"results"), L"user-info");
        if (userInfo == nullptr) return false;
        // Passes false for the save, which would only write back what has just been read; changes
        // still raise the signal.
        LoadUserInfo(userInfo, false);
        return true;
    }

    // Takes nickname, mood phrase and portrait from the "p" element and main presence and
    // description from "pr". A bit is set only where a comparison or a setter reports a change, so
    // an entry that repeats the held state raises no signal. Changes from both elements go out in
    // one mask, and the profile is not saved.
    void LoadUserInfoFromPresenceV4(const CXmlElement* entry) {
        if (entry == nullptr) return;
        std::uint8_t mask = 0;
        CUser& user = *m_user;
        if (const CXmlElement* p = first_child_element(entry, L"p")) {
            for (const auto* a = p->FirstAttribute(); a != nullptr; a = a->Next()) {
                const std::wstring value(a->Value());
                int number = 0;
                if (a->Name() == L"n") {
                    if (user.SetNickName(value)) mask |= USERINFO_CHANGED_NICKNAME;
                } else if (a->Name() == L"i") {
                    SetMoodPhrase(value, mask);
                } else if (a->Name() == L"p") {
                    if (ParseInt(value, number) && user.SetPortraitCrc(number))
                        mask |= USERINFO_CHANGED_PORTRAIT;
                }
            }
        }
        if (const CXmlElement* pr = first_child_element(entry, L"pr")) {
            for (const auto* a = pr->FirstAttribute(); a != nullptr; a = a->Next()) {
                const std::wstring value(a->Value());
                int number = 0;
                if (a->Name() == L"b") {
                    if (ParseInt(value, number) && number != user.GetPresence().GetMainPresence()) {
                        user.GetPresence().SetMainPresence(number);
                        mask |= USERINFO_CHANGED_PRESENCE;
                    }
                } else if (a->Name() == L"d") {
                    if (user.GetPresence().SetDescription(value)) mask |= USERINFO_CHANGED_PRESENCE;
                }
            }
        }
        if (mask != 0) m_facade->GetUserInfoChangedSignal()(mask);
    }

    // Acts on a BN request whose event header is SyncUserInfoV4 and leaves other packages alone.
    // Of the body it reads the first event element, whose type attribute then decides how the
    // profile is applied.
    void OnReceivePackage(const pelq::TDownlinkPelqPackage& package) {
        const auto& request = package.request;
        if (!request || request->Method() != L"BN") return;
        const auto event = request->Event();
        if (!event || event->Value() != L"SyncUserInfoV4") return;
        // The shared pointer keeps the document alive while the element pointers below point into
        // it. Without a parsed body the text is parsed here, and a text that is not XML drops the
        // notification.
        std::shared_ptr<CXmlDocument> body = request->GetXmlBody();
        if (!body && !request->GetBody().empty()) {
            body = std::make_shared<CXmlDocument>();
            try {
                body->LoadXml(request->GetBody());
            } catch (const qzsys::xml::CXmlException&) {
                return;
            }
        }
        if (!body) return;
        const CXmlElement* first =
            first_child_element(first_child_element(body.get(), L"events"), L"event");
        if (first == nullptr) return;
        std::wstring type;
        if (!first->GetAttribute(L"type", type)) return;
        if (type == L"SyncUserInfoV4") {
            LoadUserInfo(first_child_element(first, L"user-info"), true);
        } else if (type == L"SyncUserInfo") {
            // This form applies the personal part whatever its version and leaves the held
            // version, the services and the capabilities alone. Its profile element may have
            // either of two names.
            const CXmlElement* info = first_child_element(first, L"userinfo");
            if (info == nullptr) info = first_child_element(first, L"user-info");
            if (info == nullptr) return;
            std::uint8_t mask = 0;
            if (const CXmlElement* personal = first_child_element(info, L"personal"))
                Inner_LoadUserInfo_Personal(*personal, mask);
            LoadUserInfo_Score(first_child_element(info, L"score"));
            SaveUserInfo();
            if (mask != 0) RaiseUserInfoChangedEvent(mask);
        }
    }

    void RaiseUserInfoChangedEvent(std::uint8_t mask) {
        m_facade->GetUserInfoChangedSignal()(mask);
        ClientLogger::BizDebug(L"userinfochange_signal", mask == 1   ? L"presence"
                                                         : mask == 2 ? L"nicename"
                                                                     : L"impresa");
    }

    // ---- presence ---------------------------------------------------------------

    void AsyncChangePresence(const _QzUserPresence& presence, AsyncCallback callback) {
        // The copy owns its PC-music entry too, so that a refused change leaves
        // the own presence exactly as it was.
        auto copy = std::make_shared<CUserPresence>(m_user->GetPresence());
        if (copy->GetPcmusicPresence())
            copy->SetPcmusicPresence(
                std::make_shared<PCmusicPresence>(*copy->GetPcmusicPresence()));
        // The tag decides which extended part may be sent: games for tag 2, music for tag 3. A
        // part that does not fit the tag is left out without an error, and the copy keeps what it
        // had.
        const std::uint8_t tag = CFramework::Instance().GetGlobalConfigManager().GetClientTag();

        std::wstring body;
        qzsys::xml::CXmlTextWriter writer(&body);
        writer.WriteStartElement(L"args");
        writer.WriteStartElement(L"presence");
        if (presence.myPresence != nullptr) {
            // A null description counts as empty: it clears the text in the copy, and the request
            // then carries no desc attribute.
            const std::wstring description = Text(presence.myPresence->description);
            copy->SetMainPresence(presence.myPresence->presence);
            copy->SetDescription(description);
            writer.WriteStartElement(L"basic");
            writer.WriteAttributeString(L"value", txt::int_to_wcs(presence.myPresence->presence));
            if (!description.empty()) writer.WriteAttributeString(L"desc", description);
            writer.WriteEndElement();
        }
        if (presence.pcgame != nullptr && tag == kClientTagPcGame) {
            copy->GetPcgamePresenceList().clear();
            writer.WriteStartElement(L"extendeds-v2");
            writer.WriteStartElement(L"extended");
            writer.WriteAttributeString(L"type", L"PCGame");
            // A null item array counts as no games. The request then still carries the PCGame
            // element, without an "i" inside, and the copy's list stays cleared.
            const unsigned count = presence.pcgame->items != nullptr ? presence.pcgame->count : 0;
            if (count != 0) {
                writer.WriteStartElement(L"i");
                // The last game's name stands for the whole list here. The check for 0 above keeps
                // count - 1 from wrapping round.
                writer.WriteAttributeString(L"d", Text(presence.pcgame->items[count - 1].name));
                writer.WriteStartElement(L"gs");
                for (unsigned i = 0; i < count; ++i) {
                    const _QzPcgamePresenceItem& item = presence.pcgame->items[i];
                    writer.WriteStartElement(L"g");
                    // One game becomes six fields: id 7, name Chess, value 3, code 1, kind 2 and
                    // text hi give "7;Chess;3;1;p;hi".
                    writer.WriteString(txt::int_to_wcs(item.id) + L";" + Text(item.name) + L";" +
                                       txt::int_to_wcs(item.value) + L";" +
                                       txt::int_to_wcs(item.code) + L";" +
                                       GameKindLetter(item.kind) + L";" + Text(item.text));
                    writer.WriteEndElement();
                    PCgamePresence entry;
                    entry.m_entryId = item.id;
                    entry.m_name = Text(item.name);
                    entry.m_value = item.value;
                    entry.m_shortValue = item.code;
                    entry.m_text = Text(item.text);
                    entry.m_kind = item.kind;
                    copy->GetPcgamePresenceList().push_back(std::move(entry));
                }
                writer.WriteEndElement();
                writer.WriteEndElement();
            }
            writer.WriteEndElement();
            writer.WriteEndElement();
        }
        bool music = false;
        if (presence.pcmusic != nullptr && tag == kClientTagPcMusic) {
            if (!copy->GetPcmusicPresence())
                copy->SetPcmusicPresence(std::make_shared<PCmusicPresence>());
            PCmusicPresence& entry = *copy->GetPcmusicPresence();
            // A null pointer keeps the held text. Both texts are sent in either case, so a change
            // of the description alone repeats the current text in "p".
            if (presence.pcmusic->text != nullptr) entry.m_texts[3] = presence.pcmusic->text;
            if (presence.pcmusic->description != nullptr)
                entry.m_texts[1] = presence.pcmusic->description;
            writer.WriteStartElement(L"extendeds-v2");
            writer.WriteStartElement(L"extended");
            writer.WriteAttributeString(L"type", L"PCMusic");
            writer.WriteStartElement(L"i");
            writer.WriteAttributeString(L"d", entry.m_texts[1]);
            writer.WriteAttributeString(L"p", entry.m_texts[3]);
            writer.WriteEndElement();
            writer.WriteEndElement();
            writer.WriteEndElement();
            music = true;
        }
        writer.WriteEndElement();
        writer.WriteEndElement();

        CSapManager& sap = m_session->GetSapManager();
        auto request = sap.CreatePelqRequest(L"S", m_user->GetUri()->GetDomain(), m_user->GetSid());
        // Numbers the changes in the order they are made. The first gets 1, which is above the
        // initial m_adoptedPresence of 0, so its answer can be adopted.
        const std::uint64_t sequence = ++m_presenceRequests;
        std::weak_ptr<int> alive = m_alive;
        auto done = [this, alive, copy, music, sequence,
                     callback = std::move(callback)](const pelq::TUplinkPelqPackage& package) {
            // The lambda holds a plain this, so it must return before touching it once the manager
            // is gone; the caller's completion is not run in that case.
            if (alive.expired()) return;
            AsyncChangePresenceCallback(package, *copy, music, sequence, callback);
        };
        if (!request) {
            // Nothing to send on: fail on a later turn of the main thread, so that
            // the caller never hears its completion inside its own call.
            pelq::TUplinkPelqPackage failed;
            m_session->GetFuncDispatcher().QueueFunction(
                [done = std::move(done), failed]() { done(failed); });
            return;
        }
        request->AddHeader(std::make_shared<pelq::CPelqEventHeader>(L"SetPresenceV4"));
        request->SetBody(body);
        // The changed copy travels inside done, which keeps it alive until the answer; the own
        // presence stays as it was until then.
        sap.SendPackage(std::move(request), std::move(done));
    }

    void AsyncChangePresenceCallback(const pelq::TUplinkPelqPackage& package,
                                     const CUserPresence& copy, bool music, std::uint64_t sequence,
                                     const AsyncCallback& callback) {
        CAsyncResult result;
        if (package.type == pelq::eUplinkTimeOut) {
            // The code 2 marks a timeout and 1 any other end without a response. A response other
            // than 200 passes its own status on, so 404 arrives as 404.
            result.SetStatusCode(kOperationChangePresence, ASYNC_KIND_PELQ, 2);
        } else if (package.type != pelq::eUplinkReceive || !package.response) {
            result.SetStatusCode(kOperationChangePresence, ASYNC_KIND_PELQ, 1);
        } else if (package.response->StatusCode() == 200) {
            result.SetOk();
            // An answer to an older change that arrives after a newer one was
            // adopted must not put the older presence back.
            if (sequence > m_adoptedPresence) {
                // With changes 1 and 2 under way and 2 answered first, the mark becomes 2; the
                // answer to 1 then fails the test and the presence of 2 stays, though the
                // completion of 1 still gets OK.
                m_adoptedPresence = sequence;
                m_user->GetPresence() = copy;
            }
        } else {
            result.SetStatusCode(kOperationChangePresence, ASYNC_KIND_PELQ,
                                 package.response->StatusCode());
        }
        // Runs after the adoption and before the signal, so the completion already sees the
        // adopted presence when it reads the user.
        if (callback) callback(result);
        if (result.IsOK()) {
            RaiseUserInfoChangedEvent(USERINFO_CHANGED_PRESENCE | USERINFO_CHANGED_PRESENCE_SET |
                                      (music ? USERINFO_CHANGED_PCMUSIC : 0));
        }
    }

    // Resets the main presence and the description and keeps the rest of the user. Nothing is sent
    // from here, and the signal goes out even when the user was offline already.
    void DoAfterLogout() {
        m_user->GetPresence().SetMainPresence(PRESENCE_OFFLINE);
        m_user->GetPresence().SetDescription(L"");
        m_facade->GetUserInfoChangedSignal()(USERINFO_CHANGED_PRESENCE);
    }

    std::shared_ptr<CUser> m_user;
    // Working object for the permission text, refilled from the user by each GetGlobalPermission
    // call.
    CGlobalPermission m_globalPermission;
    std::int32_t m_basicCaps = 0;
    std::int32_t m_extendedCaps = 0;
    std::int32_t m_restrictedCaps = 0;
    // Contact words by carrier name, gathered over the lists received; an entry without a carrier
    // attribute sits under the empty name.
    std::map<std::wstring, std::int32_t> m_carrierCaps;
    std::uint64_t m_presenceRequests = 0;
    std::uint64_t m_adoptedPresence = 0;
    // Only its lifetime counts, not its value: pending answers watch it through weak pointers. A
    // strong reference kept elsewhere would hide the manager's end from them.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    // Declared last and so destroyed first: the handler is disconnected before the members it uses
    // go away.
    boost::signals2::scoped_connection m_packageSlot;
};

CUserManager::CUserManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

CUserManager::~CUserManager() = default;

void CUserManager::Initialize() { GetImpl()->Initialize(); }

// Refers to the manager's own pointer, which names another user after SetCurrentUser; a caller
// that needs the same user over time has to copy the shared pointer.
const std::shared_ptr<CUser>& CUserManager::GetCurrentUser() const { return GetImpl()->m_user; }

// Swaps the object without a save or a signal. Whoever still holds the former user keeps it alive
// but no longer sees updates made through the manager.
void CUserManager::SetCurrentUser(std::shared_ptr<CUser> user) {
    if (user) GetImpl()->m_user = std::move(user);
}

bool CUserManager::LoadUserInfoFromLocal() { return GetImpl()->LoadUserInfoFromLocal(); }

void CUserManager::LoadUserInfoFromReg(const CXmlElement* userInfo) {
    GetImpl()->LoadUserInfo(userInfo, true);
}

void CUserManager::LoadUserInfo(const CXmlElement* userInfo, bool save) {
    GetImpl()->LoadUserInfo(userInfo, save);
}

void CUserManager::LoadUserInfoFromPresenceV4(const CXmlElement* entry) {
    GetImpl()->LoadUserInfoFromPresenceV4(entry);
}

std::int32_t CUserManager::QueryBasicOperationCapability() const { return GetImpl()->m_basicCaps; }

std::int32_t CUserManager::QueryExtendOperationCapability() const {
    return GetImpl()->m_extendedCaps;
}

std::int32_t CUserManager::QueryRestrictedcaps() const { return GetImpl()->m_restrictedCaps; }

// An unknown carrier gives 0, the same as a carrier whose word is 0, and the query adds no entry
// to the map.
std::int32_t CUserManager::QueryCarrierOperationCapability(const std::wstring& carrier) const {
    const auto& map = GetImpl()->m_carrierCaps;
    auto it = map.find(carrier);
    return it != map.end() ? it->second : 0;
}

void CUserManager::DoAfterLogout() { GetImpl()->DoAfterLogout(); }

// The structure is passed by value, but the data behind its pointers stays the caller's and has to
// live until this returns. It is not needed later, since the request body and the copy hold their
// own text.
void CUserManager::AsyncChangePresence(_QzUserPresence presence, AsyncCallback callback) {
    GetImpl()->AsyncChangePresence(presence, std::move(callback));
}

// Reads the user's held text into the one shared object on each call, so a reference returned
// earlier shows the new content as well.
CGlobalPermission& CUserManager::GetGlobalPermission() {
    CUserManagerImpl& impl = *GetImpl();
    user_text::LoadGlobalPermission(impl.m_user->GetGlobalPermission(), impl.m_globalPermission);
    return impl.m_globalPermission;
}

// Reads another text into that same object without changing the one held by the user, which the
// next GetGlobalPermission goes back to.
bool CUserManager::LoadGlobalPermission(const std::wstring& text) {
    return user_text::LoadGlobalPermission(text, GetImpl()->m_globalPermission);
}

}  // namespace qzbiz
