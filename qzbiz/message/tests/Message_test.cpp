/*
 * Checks the message value types without a session or a connection: what a new message contains,
 * how copies relate to their source, how kind numbers are sorted into classes and how local ids
 * are made. Participants are held by shared pointer and the receiver list by value, which is what
 * the copy test relies on. The id test needs a python interpreter, because it recomputes the
 * digest outside the code under test.
 */
#include "qzbiz/message/Message.h"

#include <gtest/gtest.h>

#include "qzbiz/core/Participant.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/tests/Counterpart.h"

namespace {

using namespace qzbiz;

TEST(MessageTest, ANewMessageHasDefinedFields) {
    const auto before = qzsys::CPcTime::Now();
    CMessage m;
    EXPECT_TRUE(m.GetBody().empty());
    EXPECT_TRUE(m.GetId().empty());
    EXPECT_TRUE(m.GetExtend().empty());
    EXPECT_TRUE(m.GetReceivers().empty());
    EXPECT_EQ(m.GetSender(), nullptr);
    EXPECT_FALSE(m.IsOfflineMsg());
    EXPECT_EQ(m.GetType(), 0);
    EXPECT_EQ(m.GetStatus(), 0);
    EXPECT_EQ(m.GetContentType(), 0);
    // The creation time is the current time and cannot be compared with a fixed value, so it is
    // bracketed by two readings of the clock. The arrival time, by contrast, stays 0 until someone
    // sets it.
    EXPECT_GE(m.GetTime().ToInt64Value(), before.ToInt64Value());
    EXPECT_LE(m.GetTime().ToInt64Value(), qzsys::CPcTime::Now().ToInt64Value());
    EXPECT_EQ(m.m_arrivalTime.ToInt64Value(), 0);
}

TEST(MessageTest, SubclassesSetTheirKindAndCopiesShareParticipantsNotLists) {
    auto sender = std::make_shared<CParticipant>();
    CImMessage im(L"hi", sender);
    EXPECT_EQ(im.GetType(), MESSAGE_TYPE_IM);
    EXPECT_EQ(im.GetBody(), L"hi");
    EXPECT_EQ(im.GetSender(), sender);
    EXPECT_EQ(CSmsMessage(L"sms", sender).GetType(), MESSAGE_TYPE_SMS_MESSAGE);
    im.SetType(MESSAGE_TYPE_NUDGE);
    EXPECT_EQ(im.GetType(), MESSAGE_TYPE_NUDGE);
    EXPECT_EQ(im.GetBody(), L"hi");

    auto a = std::make_shared<CParticipant>(), b = std::make_shared<CParticipant>();
    im.AddReceiver(a);
    CImMessage copy(im);
    // Adding to the copy must leave the original with one receiver, while the entry they have in
    // common is still the same participant object.
    copy.AddReceiver(b);
    EXPECT_EQ(im.GetReceivers().size(), 1u);
    ASSERT_EQ(copy.GetReceivers().size(), 2u);
    EXPECT_EQ(copy.GetReceivers()[0], a);
    EXPECT_EQ(copy.GetSender(), sender);
    auto list = im.GetReceivers();
    list.push_back(b);
    EXPECT_EQ(im.GetReceivers().size(), 1u);
}

TEST(MessageTest, KindClasses) {
    for (int kind : {0, 1, 4, 8, 15}) EXPECT_TRUE(IsChatKind(kind)) << kind;
    // 15 is the last chat kind tried and 0x10 is already outside. The classes are not simple bit
    // tests: 0xF000 has its own class, and 0x101 is no buddy kind although 0x100 is.
    for (int kind : {0x10, 0x200000, 0xF000}) EXPECT_FALSE(IsChatKind(kind)) << kind;
    EXPECT_TRUE(IsTransferKind(0x40));
    EXPECT_TRUE(IsBuddyKind(0x100));
    EXPECT_FALSE(IsBuddyKind(0x101));
    EXPECT_TRUE(IsGroupMessageKind(0xF000));
}

TEST(MessageTest, LocalIdsAreDigestsOfBodyTimeAndSequence) {
    qzsys::CPcTime time = qzsys::CPcTime::Now();
    std::wstring id = GenerateLocalMessageId(L"ok \u4e2d", time);
    std::wstring timeText =
        qzsys::qz_date_time_to_string(time.ToLocalDateTime(), qzsys::EDateFormat_DateTime);
    // The digest's input ends in "#<n>": python finds an n that gives the id.
    auto run = qzsys_test::run(
        {TALVEX_PYTHON, "-c",
         "import hashlib, sys\nbody, want = sys.argv[1], sys.argv[2]\n"
         "print(any(hashlib.md5((body + '#' + str(n)).encode()).hexdigest() == want for n in "
         "range(1, 100000)))\n",
         qzsys::txtutil::convert_wcs_to_utf8(L"ok \u4e2d" + timeText),
         qzsys::txtutil::convert_wcs_to_utf8(id)});
    EXPECT_EQ(run.out, "True\n") << run.err;
    // Body and time are equal in both calls, so the running number alone keeps the ids apart. That
    // number's current value is unknown here, which is why the script above searches a range.
    EXPECT_NE(GenerateLocalMessageId(L"ok", time), GenerateLocalMessageId(L"ok", time));
}

}  // namespace
