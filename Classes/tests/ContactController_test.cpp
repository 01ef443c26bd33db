// The contact controller's change delivery: coalescing, held changes of a paused subscriber
// and where they land when it is resumed.
#include <gtest/gtest.h>

#include "Classes/Controller/CContactController.h"

namespace {

using Change = IContactSubscriber::contact_chg;
constexpr uint32_t kAll = CContactController::kAllBits;

class CRecorder : public IContactSubscriber {
public:
    void OnContactChange(const std::vector<contact_chg>& c) override { contacts.push_back(c); }
    void OnGroupChange(const std::vector<group_chg>& c) override { groups.push_back(c); }
    std::vector<std::vector<contact_chg>> contacts, groups;
};

TEST(ContactController, NewSubscriberLearnsEverythingChanged) {
    CContactController c;
    CRecorder r;
    c.RegisterView(&r, false);
    EXPECT_EQ(r.groups, (std::vector<std::vector<Change>>{{{IContactSubscriber::added, 0, kAll}}}));
    EXPECT_EQ(r.contacts,
              (std::vector<std::vector<Change>>{{{IContactSubscriber::added, 0, kAll}}}));
}

TEST(ContactController, SameContactNotedTwiceIsOneChange) {
    CContactController c;
    CRecorder r;
    c.RegisterView(&r, false);
    r.contacts.clear();
    c.NoticeContactChange(IContactSubscriber::changed, 7, 0x4);
    c.NoticeContactChange(IContactSubscriber::changed, 8, 0x1);
    c.NoticeContactChange(IContactSubscriber::changed, 7, 0x100);
    c.FireContactChange();
    ASSERT_EQ(r.contacts.size(), 1u);
    EXPECT_EQ(r.contacts[0], (std::vector<Change>{{IContactSubscriber::changed, 7, 0x104},
                                                  {IContactSubscriber::changed, 8, 0x1}}));
    c.FireContactChange();  // nothing pending: nothing delivered
    EXPECT_EQ(r.contacts.size(), 1u);
}

TEST(ContactController, PausedSubscriberGetsEverythingAfterManyChanges) {
    CContactController c;
    CRecorder running, paused;
    c.RegisterView(&running, false);
    c.RegisterView(&paused, true);
    running.contacts.clear();
    for (int i = 1; i <= 150; ++i) c.NoticeContactChange(IContactSubscriber::changed, i, 0x8);
    c.FireContactChange();
    ASSERT_EQ(running.contacts.size(), 1u);
    EXPECT_EQ(running.contacts[0].size(), 150u);
    EXPECT_TRUE(paused.contacts.empty());
    c.ResumeView(&paused);
    c.FireContactChange();
    ASSERT_EQ(paused.contacts.size(), 1u);
    EXPECT_EQ(paused.contacts[0], (std::vector<Change>{{IContactSubscriber::added, 0, kAll}}));
}

TEST(ContactController, HeldChangesComeAfterTheChangesOfTheirTime) {
    CContactController c;
    CRecorder r;
    c.RegisterView(&r, true);
    for (int i = 1; i <= 5; ++i) c.NoticeContactChange(IContactSubscriber::changed, i, 1);
    c.NoticeContactChange(IContactSubscriber::removed, 99, kAll, &r);  // held at position 5
    c.FireContactChange();
    EXPECT_TRUE(r.contacts.empty());
    c.ResumeView(&r);
    c.NoticeContactChange(IContactSubscriber::added, 42, kAll);
    c.FireContactChange();
    ASSERT_EQ(r.contacts.size(), 1u);
    const std::vector<Change>& got = r.contacts[0];
    ASSERT_EQ(got.size(), 8u);  // the first "everything", five changes, the removal, the new one
    EXPECT_EQ(got[0], (Change{IContactSubscriber::added, 42, kAll}));
    EXPECT_EQ(got[1], (Change{IContactSubscriber::added, 0, kAll}));
    EXPECT_EQ(got[7], (Change{IContactSubscriber::removed, 99, kAll}));
}

TEST(ContactController, PausedControllerDeliversNothingUntilResumed) {
    CContactController c;
    CRecorder r;
    c.RegisterView(&r, false);
    r.groups.clear();
    c.PauseView(nullptr);
    c.NoticeGroupChange(IContactSubscriber::changed, 3, 1);
    c.FireGroupChange();
    EXPECT_TRUE(r.groups.empty());
    c.ResumeView(nullptr);
    c.FireGroupChange();
    ASSERT_EQ(r.groups.size(), 1u);
    EXPECT_EQ(r.groups[0], (std::vector<Change>{{IContactSubscriber::changed, 3, 1}}));
    c.UnregisterView(&r);
    c.NoticeGroupChange(IContactSubscriber::changed, 4, 1);
    c.FireGroupChange();
    EXPECT_EQ(r.groups.size(), 1u);
}

}  // namespace
