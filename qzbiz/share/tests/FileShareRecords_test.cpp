// The share records: defaults, and the signal record made from an event record.
#include "qzbiz/share/FileShareRecords.h"

#include <gtest/gtest.h>

#include "qzbiz/core/Contact.h"
#include "qzbiz/message/ImConversation.h"

namespace qzbiz {
namespace {

// Checks the values a new share record starts with, that usable_value survives assignment to
// itself, and how GetSignalParam turns an event record into a signal record. The event type picks
// the status, while the peer comes from the dialog's participants on the sending side and from
// m_sender on the receiving side.
std::shared_ptr<CContact> ContactWith(int handle) {
    auto c = std::make_shared<CContact>();
    c->SetHandle(handle);
    return c;
}

TEST(FileShareRecords, NewRecordsAndSelfAssignment) {
    CFileShareInfo info;
    EXPECT_TRUE(info.m_isSender);
    EXPECT_EQ(info.m_modes, L"block;relay;p2p;relayV2");
    EXPECT_EQ(info.m_fileSize + info.m_completedSize + info.m_resumedFromSize, 0u);

    usable_value<TBreakResumeInfo> resume;
    EXPECT_FALSE(resume.m_usable);
    resume.m_value.m_fileName = L"a.txt";
    resume.m_usable = true;
    // The reference makes this a real self-assignment without spelling out resume = resume, which
    // some compilers warn about.
    auto& same = resume;
    resume = same;
    EXPECT_TRUE(resume.m_usable);
    EXPECT_EQ(resume.m_value.m_fileName, L"a.txt");
}

TEST(FileShareRecords, SignalStatusAndPeer) {
    struct Case {
        CFileShareEventArgs::EEventType type;
        int status;
    };
    // Types share statuses: both progress events give 2, sent and received both give 4. A type
    // with no status of its own, even the bare number 42, gives 6 like a failure.
    for (const Case& c :
         {Case{CFileShareEventArgs::EventStarted, 1},
          Case{CFileShareEventArgs::EventSendProgress, 2},
          Case{CFileShareEventArgs::EventReceiveProgress, 2},
          Case{CFileShareEventArgs::EventPeerCancelled, 3}, Case{CFileShareEventArgs::EventSent, 4},
          Case{CFileShareEventArgs::EventReceived, 4}, Case{CFileShareEventArgs::EventOffered, 5},
          Case{CFileShareEventArgs::EventFailed, 6}, Case{CFileShareEventArgs::EventNone, 6},
          Case{CFileShareEventArgs::EventUploadReady, 6},
          Case{CFileShareEventArgs::EEventType(42), 6}}) {
        CFileShareEventArgs e;
        e.m_eventType = c.type;
        EXPECT_EQ(GetSignalParam(e).m_status, c.status) << int(c.type);
    }

    auto dialog = std::make_shared<CImDialog>(17, nullptr);
    dialog->GetParticipants().push_back(ContactWith(501));
    CFileShareEventArgs sent;
    sent.m_dialog = dialog;
    sent.m_shareInfo.m_shareContentId = L"id-1";
    sent.m_reasonCode = ShareReasonWriteFailed;
    _QzFileTransferArgs r = GetSignalParam(sent);
    EXPECT_EQ(r.m_dialogHandle, 17);
    EXPECT_EQ(r.m_peerUserId, 501);
    EXPECT_EQ(r.m_reason, 5);
    EXPECT_STREQ(r.m_shareContentId, L"id-1");

    // A multi-party dialog has no one peer.
    dialog->GetParticipants().push_back(ContactWith(502));
    // The event holds the same dialog object, so the added participant counts without rebuilding
    // the event.
    EXPECT_EQ(GetSignalParam(sent).m_peerUserId, 0);

    CFileShareEventArgs received;
    // No dialog is set here, so the handle falls to 0 and the peer can only come from m_sender.
    received.m_shareInfo.m_isSender = false;
    received.m_sender = ContactWith(777);
    r = GetSignalParam(received);
    EXPECT_EQ(r.m_peerUserId, 777);
    EXPECT_EQ(r.m_dialogHandle, 0);
}

}  // namespace
}  // namespace qzbiz
