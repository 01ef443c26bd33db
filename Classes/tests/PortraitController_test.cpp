// The portrait controller over a table core: what a model gets at once, which events reach
// which subscribers, and subscriptions ending with their window.
#include <gtest/gtest.h>

#include <QWidget>
#include <map>

#include "Classes/Model/CPortraitController.h"

namespace {

class CTableCore : public IPortraitCore {
public:
    std::optional<Portrait_Info> userPortrait() override { return user; }
    std::optional<Portrait_Info> contactPortrait(int handle) override {
        ++asked[handle];
        auto it = contacts.find(handle);
        if (it == contacts.end()) return std::nullopt;
        return it->second;
    }
    std::optional<Portrait_Info> user;
    std::map<int, Portrait_Info> contacts;
    std::map<int, int> asked;
};

class PortraitControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        c()->setCore(&m_core);
        c()->setDefaultAvatar([] { return QByteArray("default"); });
    }
    void TearDown() override {
        c()->Reset();
        c()->setCore(nullptr);
        c()->setDefaultAvatar(nullptr);
    }
    static CPortraitController* c() { return CPortraitController::GetInstance(); }
    CTableCore m_core;
};

TEST_F(PortraitControllerTest, DefaultAvatarThenTheArrivingPortrait) {
    Portrait_Info now;
    std::vector<std::pair<int, QByteArray>> calls;
    c()->StartLoadContactPortrait(7, now, [&](int h, const Portrait_Info& p) {
        calls.push_back({h, p.bytes});
    });
    EXPECT_EQ(now.bytes, "default");
    EXPECT_EQ(now.checksum, 0);
    c()->OnContactPortraitReceivedSignal(7, {"png7", 77});
    c()->OnContactPortraitReceivedSignal(8, {"png8", 88});  // nobody watches 8
    c()->OnContactPortraitReceivedSignal(7, {"", 78});      // no bytes: nothing
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_pair(7, QByteArray("png7")));
    // A portrait the core holds comes at once.
    m_core.contacts[9] = {"png9", 99};
    c()->StartLoadContactPortrait(9, now);
    EXPECT_EQ(now.bytes, "png9");
    EXPECT_EQ(now.checksum, 99);
}

TEST_F(PortraitControllerTest, ChangedDetailsFetchOnlyWatchedPortraits) {
    Portrait_Info now;
    int calls = 0, other = 0;
    c()->StartLoadContactPortrait(7, now, [&](int, const Portrait_Info&) { ++calls; });
    c()->StartLoadContactPortrait(7, now, [&](int, const Portrait_Info&) { ++other; });
    m_core.asked.clear();
    m_core.contacts[7] = {"new7", 70};
    m_core.contacts[8] = {"new8", 80};
    c()->OnContactsInfoChangedSignal({{7, 0x1}, {8, 0x2}});  // 7: not the portrait; 8: unwatched
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(m_core.asked.empty());
    c()->OnContactsInfoChangedSignal({{7, 0x3}});
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(other, 1);  // two models of one contact share its signal
    EXPECT_EQ(m_core.asked[7], 1);
}

TEST_F(PortraitControllerTest, SubscriptionsEndWithTheirWindow) {
    Portrait_Info now;
    int calls = 0, user = 0;
    auto window = std::make_unique<QObject>();
    c()->StartLoadContactPortrait(
        7, now, [&](int, const Portrait_Info&) { ++calls; }, nullptr, window.get());
    c()->StartLoadUserPortrait(
        now, [&](const Portrait_Info&) { ++user; }, nullptr, window.get());
    EXPECT_EQ(c()->subscriptionCount(), 2u);
    window.reset();
    EXPECT_EQ(c()->subscriptionCount(), 0u);
    c()->OnContactPortraitReceivedSignal(7, {"png7", 77});
    c()->OnUserPortraitReceivedSignal({"me", 5});
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(user, 0);
    // A subscriber that closes its own window while it is called ends safely.
    auto closing = std::make_unique<QObject>();
    int seen = 0;
    c()->StartLoadContactPortrait(
        7, now,
        [&](int, const Portrait_Info&) {
            ++seen;
            closing.reset();
        },
        nullptr, closing.get());
    c()->OnContactPortraitReceivedSignal(7, {"png7", 77});
    c()->OnContactPortraitReceivedSignal(7, {"png7", 78});
    EXPECT_EQ(seen, 1);
    // Stopped by its connection.
    CPortraitController::Connection id = 0;
    c()->StartLoadUserPortrait(
        now, [&](const Portrait_Info&) { ++user; }, &id);
    c()->StopLoadUserPortrait(id);
    c()->OnUserPortraitReceivedSignal({"me", 6});
    EXPECT_EQ(user, 0);
}

// A list's one subscription over its rows: it follows the set its owner gives it, and a window
// of one of those contacts keeps a signal of its own, so narrowing the list loses nobody.
TEST_F(PortraitControllerTest, ASetWatchIsItsOwnersAlone) {
    std::vector<int> listed, window;
    const auto list = c()->WatchContactPortraits(
        {7, 8}, [&](int h, const Portrait_Info&) { listed.push_back(h); });
    Portrait_Info now;
    CPortraitController::Connection single = 0;
    c()->StartLoadContactPortrait(
        7, now, [&](int h, const Portrait_Info&) { window.push_back(h); }, &single);
    EXPECT_EQ(now.bytes, "default");  // the set watch fills nothing; the window's load does
    c()->OnContactPortraitReceivedSignal(7, {"png7", 77});
    c()->OnContactPortraitReceivedSignal(9, {"png9", 99});
    EXPECT_EQ(listed, std::vector<int>{7});
    EXPECT_EQ(window, std::vector<int>{7});
    EXPECT_TRUE(c()->SetCareContacts(list, {8, 9}));
    c()->OnContactPortraitReceivedSignal(7, {"png7", 78});
    c()->OnContactPortraitReceivedSignal(9, {"png9", 99});
    EXPECT_EQ(listed, (std::vector<int>{7, 9}));
    EXPECT_EQ(window, (std::vector<int>{7, 7}));
    // Only a set watch's set can be replaced.
    EXPECT_FALSE(c()->SetCareContacts(single, {1}));
    EXPECT_FALSE(c()->SetCareContacts(12345, {1}));
    c()->StopLoadContactPortrait(list);
    c()->OnContactPortraitReceivedSignal(9, {"png9", 100});
    EXPECT_EQ(listed.size(), 2u);
}

}  // namespace
