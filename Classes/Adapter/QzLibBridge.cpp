/*
 * Puts the core's C functions behind the shell's interfaces for start and stop, the agent's life,
 * the own profile, stored accounts and contacts. A query asks the core for a record, copies its
 * fields into the shell's own types, gives the record back with the matching free call and returns
 * the copy, so no core pointer leaves a method. Where the core has no record, the optional results
 * are empty and the portraits are null images. Profile and contact queries take the agent id from
 * qzadapter at each call, so they follow a new sign-in without being told.
 */
#include "Classes/Adapter/QzLibBridge.h"

#include <atomic>

#include "Classes/Adapter/QzAdapter.h"
#include "Classes/Utility/ApplicationUtility.h"
#include "qzlib/QzAccountStore.h"
#include "qzlib/QzContact.h"
#include "qzlib/QzLib.h"

namespace {

// The delegate's post function, reached from the core's threads through the facade's
// int-returning callback type.
std::atomic<void (*)(uint32_t, int32_t, int32_t)> g_post{nullptr};

// The core takes a plain function pointer, which cannot carry the delegate's function, so that one
// waits in g_post. It is loaded once into a local: testing and calling g_post separately could
// call null if Clean cleared it in between.
int PostThunk(uint32_t message, int32_t wParam, int32_t lParam) {
    if (auto post = g_post.load()) post(message, wParam, lParam);
    return 0;
}

// The log callback of the shell does nothing: file logging is what the switch turns on.
void work_log_api_callback(const wchar_t*) {}

QString Text(const wchar_t* s) { return ApplicationUtility::convertwcharString(s); }

}  // namespace

// Hands the core its start settings and returns its result code unchanged. initComplete goes to
// the core directly, while posted messages take the way through PostThunk.
int CQzLibCoreEntry::Init(const TShellInitArgs& a, void (*initComplete)(),
                          void (*postMessage)(uint32_t, int32_t, int32_t)) {
    // Set before QzInit, which receives PostThunk: a message posted while g_post is still null
    // would be dropped.
    g_post = postMessage;
    // This record and the log record below only borrow the character buffers of a's strings, so a
    // must stay unchanged while they are in use.
    _QzInitEnviourment env{a.configPath.c_str(), a.fixedConfigPath.c_str(), a.cachePath.c_str(),
                           a.machineCode.c_str()};
    // The braces zero the record, so a field not assigned below reaches the core as zero.
    _QzLogConfig log{};
    log.logDir = a.logPath.c_str();
    log.logFilter = a.logConfig.c_str();
    log.levelMask = static_cast<int32_t>(a.logLevelMask);
    log.folderCount = a.logRunFolders;
    log.logType = static_cast<uint32_t>(a.logType);
    log.callback = &work_log_api_callback;
    return QzInit(env, log, static_cast<uint8_t>(a.clientTag), nullptr, a.abilityBits, initComplete,
                  &PostThunk);
}

void CQzLibCoreEntry::Clean() {
    // The core closes down while g_post is still set, so what it posts meanwhile reaches the
    // delegate; PostThunk swallows whatever comes after the reset.
    QzClean();
    g_post = nullptr;
}

void CQzLibCoreEntry::ExitTransferEngine() { QzExitTransferEngine(); }

int CQzLibCoreEntry::ResetHttpProxy() { return QzUpdateHttpProxy(0, nullptr, nullptr, nullptr); }

// Only the message number goes on to the core; both parameters are dropped here.
void CQzLibCoreEntry::ProcessMessage(uint32_t msg, int32_t, int32_t) {
    QzProcessMessage(static_cast<int32_t>(msg));
}

// On false the core gave no agent and the current id is left as it was. On true the new id is
// current and both callback tables are registered.
bool CQzLibLoginCore::CreateAgent(const _QzLoginAccountData& account) {
    return qzadapter::create_agent_handle(account);
}
// The current id becomes 0 before the core deletes the agent, so code that runs during the
// deletion already sees no agent, and completions still pending are discarded when their replies
// come.
int CQzLibLoginCore::DestroyAgent() { return qzadapter::destroy_agent_handle(); }
int CQzLibLoginCore::Agent() const { return qzadapter::get_agent_handle(); }
int CQzLibLoginCore::AccountPresence(const _QzLoginAccountData& account) const {
    return account.presence;
}

std::optional<TUserInfoRecord> CQzLibUserInfoSource::personalInfo() {
    _QzUserInfo* info = QzQueryPersonalInfo(qzadapter::get_agent_handle());
    if (!info) return std::nullopt;
    TUserInfoRecord r;
    r.uniqueId = Text(info->uniqueId);
    r.sid = Text(info->sid);
    r.mobileNo = Text(info->mobileNo);
    r.nickname = Text(info->nickname);
    r.moodPhrase = Text(info->impresa);
    r.vipLevel = info->vipLevel;
    r.carrierCategory = info->carrierCode;
    r.carrierStatus = info->carrierStatus;
    r.gender = info->gender;
    r.bloodType = info->bloodType;
    // The date below is copied even when this is false, so a reader has to test the flag first.
    r.isBirthdayValid = info->birthdayValid != 0;
    r.birthdayYear = info->birthYear;
    r.birthdayMonth = info->birthMonth;
    r.birthdayDay = info->birthDay;
    // The area codes as the profile names them, the keys of the area table.
    r.nation = Text(info->nation);
    r.province = Text(info->province);
    r.city = Text(info->city);
    // The core only numbers its three scores; this is where they get their meaning for the shell:
    // credits, level, experience count.
    r.credits = info->scoreFirst;
    r.experienceLevel = info->scoreSecond;
    r.experienceCount = info->scoreThird;
    // The texts above belong to info, so every conversion has to come before this call.
    QzFreePersonalInfo(info);
    return r;
}

// No value means the store could not be read, while an empty vector means it holds no accounts.
// The string beside the vector is the id of the last login.
std::optional<std::pair<std::vector<TStoredAccount>, QString>> CQzLibAccountStore::accounts() {
    _QzAccountPersistenceList* list = QzQueryAccountsPersistence();
    if (!list) return std::nullopt;
    std::vector<TStoredAccount> out;
    // Testing the array pointer in the condition makes a null array count as empty, whatever count
    // says.
    for (int32_t i = 0; list->accounts && i < list->count; ++i) {
        const _QzAccountPersistenceData& d = list->accounts[i];
        TStoredAccount a;
        a.accountId = Text(d.account.accountId);
        a.mobileNo = Text(d.account.mobileNo);
        a.internalId = Text(d.account.internalId);
        a.passwordDigest = Text(d.account.passwordDigest);
        a.idType = d.account.idType;
        a.presence = d.account.presence;
        a.autoLogin = d.autoLogin;
        a.rememberPassword = d.rememberPassword;
        out.push_back(a);
    }
    QString last = Text(list->lastLoginId);
    QzFreeAccountsPersistence(list);
    return std::make_pair(std::move(out), last);
}

QImage CQzLibAccountStore::portrait(const QString& accountId) {
    // The facade names a stored account's portrait by the account id.
    wchar_t* id = ApplicationUtility::convertString(accountId);
    _QzPortrait* p = QzQueryAccountPortrait(id);
    ApplicationUtility::freeConvertedString(id);
    QImage image;
    // The image is built before the record is freed, since the bytes belong to it. Without a
    // record the image stays null.
    if (p) image = ApplicationUtility::getImageFromBytes(p->image.bytes, p->image.count);
    QzFreeAccountPortrait(p);
    return image;
}

int CQzLibAccountStore::remove(const QString& accountId) {
    wchar_t* id = ApplicationUtility::convertString(accountId);
    const int rc = QzRemoveFromAccountsPersistence(id, 0);
    ApplicationUtility::freeConvertedString(id);
    return rc;
}

// The core takes the account from the current agent, so this has to run before DestroyAgent resets
// the id.
int CQzLibAccountStore::saveSignedIn(bool autoLogin, bool rememberPassword) {
    return QzSaveAccountsPersistence(qzadapter::get_agent_handle(), autoLogin, rememberPassword);
}

namespace {

// Copies a catalog at once: its texts are borrowed from the core's contact.
TBuddyCatalog CopyCatalog(const _QzContactCatalog& c) {
    // Fields that only the full contact record has, such as gender, birthday and area, are not set
    // here; contactInfo adds them.
    TBuddyCatalog r;
    for (int32_t i = 0; c.belongToGroups && i < c.groupCount; ++i)
        r.groups.push_back(c.belongToGroups[i]);
    r.zodiac = c.zodiac;
    r.constellation = c.constellation;
    r.handle = c.handle;
    r.uri = Text(c.uri);
    r.sid = Text(c.sid);
    r.uid = Text(c.uid);
    r.mobileNum = Text(c.mobileNo);
    r.localName = Text(c.localName);
    r.nickname = Text(c.nickname);
    r.contactType = c.contactType;
    r.moodPhrase = Text(c.moodPhrase);
    r.clientType = c.clientType;
    r.mainPresence = c.mainPresence;
    r.presenceRaw = c.presenceRaw;
    r.presenceDescription = Text(c.presenceDescription);
    r.relationStatus = c.relationStatus;
    r.blockedHandle = c.blockedHandle;
    r.basicServiceStatus = c.basicServiceStatus;
    r.carrierCategory = c.carrierCategory;
    r.carrierStatus = c.carrierStatus;
    r.scoreLevel = c.scoreLevel;
    r.isVIP = c.isVip;
    r.isReceiveSMS = c.isReceiveSms;
    return r;
}

}  // namespace

std::optional<std::vector<TContactGroupRecord>> CQzLibContactSource::groupList() {
    _QzContactGroupList* list = QzQueryContactGroupList(qzadapter::get_agent_handle());
    if (!list) return std::nullopt;
    std::vector<TContactGroupRecord> out;
    for (int32_t i = 0; list->groups && i < list->count; ++i)
        out.push_back({list->groups[i].id, Text(list->groups[i].name)});
    QzFreeContactGroupList(list);
    return out;
}

std::optional<std::vector<TBuddyCatalog>> CQzLibContactSource::contactList() {
    _QzContactList* list = QzQueryContactList(qzadapter::get_agent_handle());
    if (!list) return std::nullopt;
    std::vector<TBuddyCatalog> out;
    // A negative count is taken as 0: cast directly, -1 would become the largest size_t and
    // reserve would throw.
    out.reserve(static_cast<size_t>(list->count > 0 ? list->count : 0));
    for (int32_t i = 0; list->contacts && i < list->count; ++i)
        out.push_back(CopyCatalog(list->contacts[i]));
    QzFreeContactList(list);
    return out;
}

std::optional<TBuddyCatalog> CQzLibContactSource::catalog(int handle) {
    _QzContactCatalog* c = QzQueryContactCatalog(qzadapter::get_agent_handle(), handle);
    if (!c) return std::nullopt;
    TBuddyCatalog r = CopyCatalog(*c);
    QzFreeContactCatalog(c);
    return r;
}

QImage CQzLibContactSource::portrait(int handle) {
    _QzPortrait* p = QzGetContactPortrait(qzadapter::get_agent_handle(), handle);
    if (!p) return {};
    QImage image = ApplicationUtility::getImageFromBytes(p->image.bytes, p->image.count);
    QzFreeContactPortrait(p);
    return image;
}

// Starts from the same catalog copy as catalog() and adds the personal details, so both methods
// agree on the shared fields.
std::optional<TBuddyCatalog> CQzLibContactSource::contactInfo(int handle) {
    _QzContactInfo* info = QzQueryContactInfo(qzadapter::get_agent_handle(), handle);
    if (!info) return std::nullopt;
    TBuddyCatalog r = CopyCatalog(info->catalog);
    r.gender = info->gender;
    r.bloodType = info->bloodType;
    r.isBirthdayValid = info->isBirthdayValid != 0;
    r.birthdayYear = info->birthday.year;
    r.birthdayMonth = info->birthday.month;
    r.birthdayDay = info->birthday.day;
    r.nation = Text(info->nation);
    r.province = Text(info->province);
    r.city = Text(info->city);
    QzFreeContactInfo(info);
    return r;
}
