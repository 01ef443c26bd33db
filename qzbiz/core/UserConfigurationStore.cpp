/*
 * Moves one user-configuration record between the per-user settings file, the registration answer
 * and the service's stored copy. Text from these sources is parsed here, and CUserConfigurationXml
 * applies it to the record that Held returns, so a later source overwrites an earlier one. An
 * upload leaves the held record alone; its answer comes to UpdateUserConfigCallback, which applies
 * it through the same LoadUserConfig overload as the registration answer and then saves.
 */
#include "qzbiz/core/UserConfigurationStore.h"

#include <iterator>
#include <utility>

#include "qzbiz/core/BizXml.h"
#include "qzbiz/core/Configuration.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/core/UserConfigurationXml.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/login/SapManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/login/WeatherReportManager.h"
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

namespace {

namespace pelq = qzprotocol::pelq;
using qzsys::ClientLogger;
using qzsys::xml::CXmlDocument;
using qzsys::xml::CXmlElement;
using qzsys::xml::CXmlException;

const wchar_t kLoadSubCategory[] = L"Config.LoadUserConfig";
const wchar_t kUploadSubCategory[] = L"Config.AsyncUpdateUserConf";
const wchar_t kUploadEvent[] = L"SetUserInfoV4";
// Decoded service text that begins with exactly this tag is taken for the old grouped form; other
// text is parsed as the current one.
const wchar_t kOldFormStart[] = L"<ConversationSetting>";
constexpr int kStatusOk = 200;

// Gives null for a null parent, a missing child or a child that is not an element, so lookups can
// be nested and tested once at the end.
const CXmlElement* Child(const CXmlElement* parent, const wchar_t* name) {
    if (parent == nullptr) return nullptr;
    auto* node = parent->FirstChild(name);
    return node ? node->ToElement() : nullptr;
}

// Parses the text into the document; false (logged) on an XML error, with
// what was parsed before it kept.
bool Parse(CXmlDocument& document, const std::wstring& text, const wchar_t* subCategory,
           const std::wstring& detail) {
    try {
        document.LoadXml(text);
        return true;
    } catch (const CXmlException& error) {
        ClientLogger::BizError(subCategory, error.get_msg(), ClientLogger::Excerpt(detail));
        return false;
    }
}

int AttributeOrZero(const CXmlElement& element, const wchar_t* name) {
    int value = 0;
    element.GetAttributeInt(name, value);
    return value;
}

CAsyncResult Failed(int detail) {
    CAsyncResult result;
    result.SetStatusCode(kUserConfigOperation, ASYNC_KIND_PELQ, detail);
    return result;
}

void Complete(const AsyncCallback& completion, const CAsyncResult& result) {
    if (completion) completion(result);
}

}  // namespace

// m_alive is the lasting owner of a small cell that points to this store, so the weak copy in a
// pending upload expires when the store is destroyed. It keeps the cell alive, not the store.
CUserConfigurationStore::CUserConfigurationStore(CSession* session,
                                                 ConfigurationAccess configuration,
                                                 ConfigsReader loadConfigsNode)
    : m_session(session),
      m_configuration(std::move(configuration)),
      m_loadConfigsNode(std::move(loadConfigsNode)),
      m_alive(std::make_shared<CUserConfigurationStore*>(this)) {}

// Decides whether per-user settings may be read: without a current user, or with an empty id, they
// are skipped and the old form is refused altogether.
bool CUserConfigurationStore::HasCurrentUserId() const {
    const auto& user = m_session->GetUserManager().GetCurrentUser();
    return user && !user->GetId().empty();
}

const std::wstring& CUserConfigurationStore::LoginInternalId() const {
    return m_session->GetLoginManager().GetLoginAccount().m_internalId;
}

CUserConfiguration& CUserConfigurationStore::Held() {
    return m_configuration().GetUserConfiguration();
}

bool CUserConfigurationStore::LoadUserConfig() {
    ClientLogger::BizInfo(kLoadSubCategory, L"开始加载用户配置", std::wstring());
    const std::wstring userText = persistence::load_persistence_user_data(
        persistence::persistence_user_setting, LoginInternalId());
    const std::wstring globalText =
        persistence::load_persistence_data(persistence::persistence_setting);

    CXmlDocument document;
    if (!userText.empty()) Parse(document, userText, kLoadSubCategory, userText);
    if (!globalText.empty()) {
        CXmlDocument global;
        Parse(global, globalText, kLoadSubCategory, globalText);
        merge_xml(&document, &global);
    }

    auto* node = document.FirstChild(CUserConfigurationXml::kRootName);
    const CXmlElement* root = node ? node->ToElement() : nullptr;
    // Nothing stored, or no usable root element, counts as success and leaves the record as it
    // was.
    if (root == nullptr) return true;
    CUserConfiguration& record = Held();
    std::wstring version;
    // The mere presence of the version attribute marks the current flat form; UpdateUserConfig
    // writes it even when the version is empty. Without it the file is read as the old form, with
    // its settings under server-config.
    if (root->GetAttribute(L"version", version)) {
        record.SetVersion(version);
        return CUserConfigurationXml::LoadNewUserConfigFromXml(record, root, HasCurrentUserId(),
                                                               USER_CONFIG_LOCAL);
    }
    return CUserConfigurationXml::LoadUserConfigFromXml(record, &document, HasCurrentUserId(),
                                                        USER_CONFIG_LOCAL);
}

// Applies configs, custom-config and quotas in that order, each of them optional. The result of
// LoadUserConfig is not checked, so an unreadable custom-config does not keep the quotas from
// being applied.
void CUserConfigurationStore::LoadUserConfigFromReg(const CXmlElement* results) {
    if (results == nullptr || results->Value() != L"results") return;
    const CXmlElement* userInfo = Child(results, L"user-info");
    if (userInfo == nullptr) return;
    if (const CXmlElement* configs = Child(userInfo, L"configs")) m_loadConfigsNode(*configs);
    LoadUserConfig(Child(userInfo, L"custom-config"));

    auto& parameters = m_configuration().GetNavConfiguration().GetParametersConfiguration();
    const CXmlElement* quotas = Child(userInfo, L"quotas");
    if (const CXmlElement* limits = Child(quotas, L"quota-limit")) {
        for (auto* node = limits->FirstChild(L"limit"); node; node = node->NextSibling(L"limit")) {
            const CXmlElement* limit = node->ToElement();
            int value = 0;
            // A limit of -1 or 0, or one without a readable value, leaves the parameter alone:
            // max-buddies with value 0 keeps the earlier maximum, while 500 replaces it.
            if (!limit || !limit->GetAttributeInt(L"value", value) || value == -1 || value == 0)
                continue;
            std::wstring name;
            limit->GetAttribute(L"name", name);
            if (name == L"max-buddies") {
                parameters.SetMaxBuddies(value);
            } else if (name == L"max-groupadmin-count") {
                parameters.SetMaxGroupadminCount(value);
            } else if (name == L"max-joingroup-count") {
                parameters.SetMaxJoingroupCount(value);
            }
        }
    }
    const CXmlElement* frequency = Child(Child(quotas, L"quota-frequency"), L"frequency");
    std::wstring name;
    if (frequency && frequency->GetAttribute(L"name", name) && name == L"send-sms") {
        const int dayLimit = AttributeOrZero(*frequency, L"day-limit");
        const int dayCount = AttributeOrZero(*frequency, L"day-count");
        const int monthLimit = AttributeOrZero(*frequency, L"month-limit");
        const int monthCount = AttributeOrZero(*frequency, L"month-count");
        // Unlike in the limits above, 0 is stored here and only a negative value is passed over.
        // As AttributeOrZero turns a missing attribute into 0, a day-limit of 5 with no day-count
        // stores 5 and 0.
        if (dayLimit >= 0) parameters.SetDayLimitSmsCnt(dayLimit);
        if (dayCount >= 0) parameters.SetSmsDayCount(dayCount);
        if (monthLimit >= 0) parameters.SetMonthlimitCnt(monthLimit);
        if (monthCount >= 0) parameters.SetSmsMonthCnt(monthCount);
    }
}

// Unpacks the element's text, applies it to the held record and saves. Returns false for a wrong
// element name, text that cannot be decoded or settings that do not load; in the last case the
// record may already hold the local file's values, which are read first.
bool CUserConfigurationStore::LoadUserConfig(const CXmlElement* customConfig) {
    if (customConfig == nullptr) return true;
    if (customConfig->Value() != L"custom-config") return false;
    std::wstring version;
    customConfig->GetAttribute(L"version", version);

    std::wstring encoded;
    std::string utf8;
    if (!customConfig->GetElementText(encoded) ||
        !CUserConfigurationXml::DecodeCustomConfig(encoded, utf8)) {
        return false;
    }
    const std::wstring decoded = qzsys::txtutil::convert_utf8_to_wcs_lenient(utf8);
    CUserConfiguration& record = Held();
    const bool forUser = HasCurrentUserId();

    // The subtraction drops the terminating null: the array has 22 elements, the tag 21
    // characters. Shorter decoded text simply compares unequal.
    if (decoded.compare(0, std::size(kOldFormStart) - 1, kOldFormStart) == 0) {
        // A copy an older client stored: read it, keep it, and give the service
        // the current form.
        std::wstring text;
        // The old text starts directly with a group, so it is wrapped in the root and
        // server-config elements LoadUserConfigFromXml looks for. It is written raw because it is
        // markup itself; escaping would turn the groups into plain text.
        qzsys::xml::CXmlTextWriter writer(&text);
        writer.WriteStartElement(CUserConfigurationXml::kRootName);
        writer.WriteStartElement(L"server-config");
        writer.WriteAttributeString(L"version", version);
        writer.WriteRawText(decoded.c_str());
        writer.WriteEndElement();
        writer.WriteEndElement();
        CXmlDocument document;
        if (!Parse(document, text, kLoadSubCategory, std::wstring())) return false;
        if (!CUserConfigurationXml::LoadUserConfigFromXml(record, &document, forUser,
                                                          USER_CONFIG_SERVICE)) {
            return false;
        }
        SaveUserConfig();
        // Forced, because the record sent is the held one: NeedUpdateServer would compare it with
        // itself, find no difference and skip the upload.
        AsyncUpdateUserConfig(Held(), empty_callback, true);
        return true;
    }

    const std::wstring local = persistence::load_persistence_user_data(
        persistence::persistence_user_setting, LoginInternalId());
    // The local file goes in first so that the service's values overwrite it, while a setting the
    // service leaves out, or a local path it may not set, keeps the local value. The results are
    // ignored, so a damaged file does not stop the service's copy.
    if (!local.empty()) {
        CXmlDocument document;
        Parse(document, local, kLoadSubCategory, local);
        CUserConfigurationXml::LoadNewUserConfigFromXml(record, document.RootElement(), forUser,
                                                        USER_CONFIG_LOCAL);
    }
    CXmlDocument document;
    if (!Parse(document, decoded, kLoadSubCategory, std::wstring())) return false;
    if (!CUserConfigurationXml::LoadNewUserConfigFromXml(record, document.RootElement(), forUser,
                                                         USER_CONFIG_SERVICE)) {
        return false;
    }
    // The version is the service's, whatever the local file said.
    record.SetVersion(version);
    SaveUserConfig();
    return true;
}

void CUserConfigurationStore::SaveUserConfig() {
    CXmlDocument document;
    CUserConfigurationXml::UpdateUserConfig(Held(), &document);
    m_session->SavePersistenceUserData(persistence::persistence_user_setting,
                                       document.InnerXmlToString());
}

// The record is read completely before this returns, so the caller's reference need not outlive
// the call. The completion can run before the return, when nothing needs uploading or no request
// can be made.
void CUserConfigurationStore::AsyncUpdateUserConfig(const CUserConfiguration& record,
                                                    AsyncCallback completion, bool force) {
    if (!force && !CUserConfigurationXml::NeedUpdateServer(record, Held())) {
        m_configuration().SetUserConfiguration(record);
        SaveUserConfig();
        CAsyncResult ok;
        ok.SetOk();
        Complete(completion, ok);
        return;
    }

    CXmlDocument document;
    CUserConfigurationXml::UpdateRemoteUserConfig(record, &document);
    const std::wstring body = CUserConfigurationXml::BuildUploadBody(
        record.GetWeatherRegion(),
        CUserConfigurationXml::EncodeCustomConfig(document.InnerXmlToString()));

    CSapManager& sap = m_session->GetSapManager();
    const auto& user = m_session->GetUserManager().GetCurrentUser();
    pelq::PelqRequestPtr request;
    if (user) {
        request = sap.CreatePelqRequest(qzprotocol::pelq_method_name::Service,
                                        user->GetUri()->GetDomain(), user->GetSid());
    }
    if (!request) {
        // No signed-in connection yet: as for a request that cannot be sent.
        Complete(completion, Failed(1));
        return;
    }
    request->AddHeader(std::make_shared<pelq::CPelqEventHeader>(kUploadEvent));
    request->SetBody(body);
    std::weak_ptr<CUserConfigurationStore*> alive = m_alive;
    // The completion moves into the handler, which looks the store up again when the answer
    // arrives. If the lock fails, the completion is not called either.
    sap.SendPackage(std::move(request), [alive, completion = std::move(completion)](
                                            const pelq::TUplinkPelqPackage& outcome) {
        if (auto self = alive.lock()) {
            (*self)->UpdateUserConfigCallback(outcome, completion);
        }
    });
}

void CUserConfigurationStore::UpdateUserConfigCallback(const pelq::TUplinkPelqPackage& outcome,
                                                       const AsyncCallback& completion) {
    if (outcome.type == pelq::eUplinkTimeOut) {
        ClientLogger::BizError(kUploadSubCategory, L"请求超时", L"Timeout");
        Complete(completion, Failed(2));
        return;
    }
    // The code below dereferences outcome.response and relies on this test.
    if (outcome.type != pelq::eUplinkReceive || !outcome.response) {
        ClientLogger::BizError(kUploadSubCategory, L"请求失败", L"SEND_FAILED");
        Complete(completion, Failed(1));
        return;
    }
    const auto& response = *outcome.response;
    if (response.StatusCode() != kStatusOk) {
        Complete(completion, Failed(response.StatusCode()));
        return;
    }
    CXmlDocument document;
    if (response.GetBody().empty()) {
        ClientLogger::BizError(kUploadSubCategory, L"empty answer body", std::wstring());
        Complete(completion, Failed(1));
        return;
    }
    if (!Parse(document, response.GetBody(), kUploadSubCategory, response.GetBody())) {
        Complete(completion, Failed(1));
        return;
    }
    auto* node = document.FirstChild(L"results");
    const CXmlElement* results = node ? node->ToElement() : nullptr;
    const CXmlElement* userInfo = Child(results, L"userinfo");

    // Taken before anything is applied, and region as a copy, because the loads below overwrite
    // the held record and the comparison needs the old values.
    const bool useDefault = Held().GetWeatherUseDefault();
    const std::wstring region = Held().GetWeatherRegion();
    LoadUserConfig(Child(userInfo, L"custom-config"));
    const CXmlElement* configs = Child(userInfo, L"configs");
    if (configs == nullptr) configs = Child(results, L"configs");
    if (configs != nullptr) m_loadConfigsNode(*configs);
    // A new report is requested only when the default flag or the region really changed; an answer
    // that repeats both asks for nothing.
    if (Held().GetWeatherUseDefault() != useDefault || Held().GetWeatherRegion() != region) {
        m_session->GetWeatherReportManager().AsyncGetWeatherReport();
    }
    // LoadUserConfig saves only when it had a custom-config to apply, and before the configs
    // reader runs, so this save catches what came later.
    SaveUserConfig();
    CAsyncResult ok;
    ok.SetOk();
    Complete(completion, ok);
}

}  // namespace qzbiz
