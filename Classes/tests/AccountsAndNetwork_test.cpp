// Stored accounts, the network monitor's notifications and signing in again after the
// network returns.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <thread>

#include "Classes/Controller/IMAccountHandler.h"
#include "Classes/Controller/IMNetworkMonitor.h"
#include "Classes/Utility/IMNotificationCenter.h"
#include "Classes/tests/ShellTestSupport.h"

namespace {

class CTableAccounts : public IAccountStore {
public:
    std::optional<std::pair<std::vector<TStoredAccount>, QString>> accounts() override {
        if (list.empty()) return std::nullopt;
        return std::make_pair(list, last);
    }
    QImage portrait(const QString&) override { return {}; }
    int remove(const QString& id) override {
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const TStoredAccount& a) { return a.accountId == id; }),
                   list.end());
        return 0;
    }
    int saveSignedIn(bool, bool) override { return 0; }
    std::vector<TStoredAccount> list;
    QString last;
};

TStoredAccount Account(const char* sid) {
    TStoredAccount a;
    a.accountId = sid;
    a.idType = 1;
    return a;
}

// Keeps the handler's own order, so comparing the result checks the sorting as well as the
// content.
std::vector<QString> Ids() {
    std::vector<QString> ids;
    for (const auto& a : *IMAccountHandler::getAccountHandler()->getAccountArray())
        ids.push_back(a->accountID);
    return ids;
}

TEST(AccountHandlerTest, LastLoginFirstAndLookups) {
    CTableAccounts store;
    store.list = {Account("916000001"), Account("138123"), Account("9138")};
    // With idType 2 the handler takes the mobile number as the account ID: 13800000009 appears in
    // the expected list and "x" does not.
    TStoredAccount mobile = Account("x");
    mobile.idType = 2;
    mobile.mobileNo = "13800000009";
    store.list.push_back(mobile);
    IMAccountHandler* h = IMAccountHandler::getAccountHandler();
    h->setStore(&store);
    store.last = "138123";
    h->updateAccount();
    EXPECT_EQ(Ids(), (std::vector<QString>{"138123", "916000001", "9138", "13800000009"}));
    ASSERT_NE(h->getDefaultAccountData(), nullptr);
    EXPECT_EQ(h->getDefaultAccountData()->accountID, "138123");
    // 138123, 9138 and 13800000009 all contain 138. The expected answer is the one that stands
    // first in the array, where the last login was put.
    EXPECT_EQ(h->getAccountDataContainAccountID("138")->accountID, "138123");
    EXPECT_EQ(h->getAccountDataContainAccountID(""), nullptr);
    EXPECT_EQ(h->getAccountDataByAccountID("9138")->accountID, "9138");
    EXPECT_EQ(h->getAccountDataByAccountID(QString()), nullptr);

    // A last login that matches no stored account moves nothing to the front, so the stored order
    // stands and there is no default account.
    store.last = "gone";
    h->updateAccount();
    EXPECT_EQ(Ids(), (std::vector<QString>{"916000001", "138123", "9138", "13800000009"}));
    EXPECT_EQ(h->getDefaultAccountData(), nullptr);
    h->removeAccountData("9138");
    EXPECT_EQ(h->getAccountCount(), 3);
    h->disposeAccountHandler();
    EXPECT_EQ(h->getAccountCount(), 0);
    EXPECT_EQ(h->getAccountDataContainAccountID("9"), nullptr);
    store.list.clear();
    h->updateAccount();
    EXPECT_EQ(h->getAccountCount(), 0);
    // The store lives on this test's stack, so the handler must let go of it here.
    h->setStore(nullptr);
}

TEST(NetworkMonitorThreadedTest, OneNotificationPerReport) {
    std::vector<QString> notes;
    auto& center = IMNotificationCenter::defaultCenter();
    for (const char* n : {"Network Reachability Change", "Network Switch"})
        center.addObserver(&notes, n, [&](const IMNotification& x) { notes.push_back(x.name); });
    IMNetworkMonitor* m = IMNetworkMonitor::networkMonitor();
    // Sets the starting point without a notification. From reachable, the reports false, true,
    // true then give a change, a change back, and a switch, because the last one finds the network
    // already reachable.
    m->setIsReachable(true);
    m->handleReachabilityReport(false);
    m->handleReachabilityReport(true);
    m->handleReachabilityReport(true);
    EXPECT_EQ(notes, (std::vector<QString>{"Network Reachability Change",
                                           "Network Reachability Change", "Network Switch"}));
    // From the monitor's own thread the notification reaches the main thread.
    notes.clear();
    // After join the report is complete but its notification may still be queued for the main
    // thread, so the test has to process events before it looks at the list.
    std::thread([&] { m->handleReachabilityReport(false); }).join();
    ASSERT_TRUE(shelltest::ProcessUntil([&] { return notes.size() == 1; }));
    EXPECT_FALSE(m->isReachable());
    center.removeObserver(&notes);
}

}  // namespace
