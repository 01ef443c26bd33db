// The shell's narrow interfaces implemented over the client interface (qzlib): the
// process-wide entry points, the login core of the state machine, and the sources of the
// own-profile and contact models, all for the adapter's current agent. Main thread.
#pragma once

#include "Classes/Controller/CConversationController.h"
#include "Classes/Controller/CLoginController.h"
#include "Classes/Controller/ICoreEntry.h"
#include "Classes/Controller/IMAccountHandler.h"
#include "Classes/Model/IMContactSource.h"
#include "Classes/Model/IMUserInfoReader.h"
#include "qzbiz/api/QzApiTypes.h"

class CQzLibCoreEntry : public ICoreEntry {
public:
    int Init(const TShellInitArgs& args, void (*initComplete)(),
             void (*postMessage)(uint32_t, int32_t, int32_t)) override;
    void Clean() override;
    void ExitTransferEngine() override;
    int ResetHttpProxy() override;
    void ProcessMessage(uint32_t msg, int32_t wParam, int32_t lParam) override;
};

class CQzLibLoginCore : public ILoginCore {
public:
    bool CreateAgent(const _QzLoginAccountData& account) override;
    int DestroyAgent() override;
    int Agent() const override;
    int AccountPresence(const _QzLoginAccountData& account) const override;
    int Logon(int agent, uint32_t options, int presence) override;
    int LoadUserCache(int agent) override;
    int Logout(int agent) override;
    int LogonCancel(int agent) override;
    int Confirm(int agent, bool confirmed) override;
};

class CQzLibUserInfoSource : public IUserInfoSource {
public:
    std::optional<TUserInfoRecord> personalInfo() override;
    std::optional<int> presence() override;
    bool changePresence(int value, std::function<void(int result)> done) override;
    int setPersonalInfo(const TProfileChange& change, std::function<void(int)> done) override;
    int setPermissions(const int (&values)[7], std::function<void(int)> done) override;
    QString ssiRedirectUrl(int kind) override;
};

// Completions of the client interface's asynchronous calls: each call's context word names
// a pending completion; it runs only when the reply's agent is still the current agent, and
// is dropped in every case after its one reply.
namespace qz_adapter_biz_callback {
int32_t Hold(std::function<void(int result)> done);
void Complete(_QzAsyncArgs args);
size_t PendingCount();
}  // namespace qz_adapter_biz_callback

// The buddy permission and whether strangers may write, from the core's global permissions.
bool QueryGlobalPermission(int* buddyPermission, bool* refuseStranger);
// The own permission record with the buddy permission and the contact permission (0 when
// strangers are refused, else 1) put in, sent; false when the record cannot be read.
bool SaveGlobalPermission(int buddyPermission, bool refuseStranger);
// Whether the text is a number of the operator's; false when the test cannot be made.
bool IsCorvaneMobileNumber(const QString& text);

class CQzLibAccountStore : public IAccountStore {
public:
    std::optional<std::pair<std::vector<TStoredAccount>, QString>> accounts() override;
    QImage portrait(const QString& accountId) override;
    int remove(const QString& accountId) override;
    int saveSignedIn(bool autoLogin, bool rememberPassword) override;
};

class CQzLibContactSource : public IContactSource {
public:
    std::optional<std::vector<TContactGroupRecord>> groupList() override;
    std::optional<std::vector<TBuddyCatalog>> contactList() override;
    std::optional<TBuddyCatalog> catalog(int handle) override;
    std::optional<TBuddyCatalog> contactInfo(int handle) override;
    // The core's cached portrait; asking starts its download when it is not at hand.
    QImage portrait(int handle) override;
};

class CQzLibConversationCore : public IConversationCore {
public:
    int OwnerConversation(int agent, int dialog) override;
    std::optional<std::vector<int>> DialogParticipants(int agent, int dialog) override;
    void CloseConversation(int agent, int conversation) override;
    std::optional<QString> OwnServiceNumber(int agent) override;
    int CurrentAgent() override;
    int ContactByUri(int agent, const std::wstring& uri) override;
    bool UserSmsCounts(int agent, _QzSmsChangeArgs& args) override;
    std::optional<std::vector<int>> Conversations(int agent) override;
};
