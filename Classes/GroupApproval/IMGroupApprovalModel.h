// What the group request windows (join applications, invitations, invitee approvals) ask of
// the personal-group model, and the few text helpers they share.
//
// Contract: main thread only. Every answer goes to the group model, which hands it to the
// client interface and reports the outcome only through group events; none of these windows
// hears back. Look-ups answer owned copies (the windows never keep a model record), or nothing
// when the model has no such group or member. Texts from the service are shown as plain text,
// never as markup, and cut to a bounded length.
#pragma once

#include <QPixmap>
#include <QString>
#include <optional>
#include <vector>

#include "qzlib/QzLib.h"

class QPlainTextEdit;
class QTextBrowser;
class QWidget;

// One member as these windows show it.
struct TGroupApprovalMember {
    int groupHandle = 0;
    int buddyHandle = 0;  // the member's contact
    QString displayName;
    QPixmap portrait;  // null when the model holds none
};

// An owned copy of an invitee-approval request: the event's record lives for the call only.
struct TApproveInviteJoinInput {
    int32_t handle = 0;
    int32_t inviter = 0;
    std::vector<int32_t> users;
    int32_t approveAdvice = 0;
    std::wstring note;
    bool hasNote = false;

    static TApproveInviteJoinInput copyOf(const _QzApproveInviteJoinInput& input);
    // A record of the client interface that points into this copy (valid while it lives).
    _QzApproveInviteJoinInput view() const;
};

class IGroupApprovalModel {
public:
    virtual ~IGroupApprovalModel() = default;

    // Answers; each is true when the request was handed to the service.
    virtual bool approveGroupJoin(int group, int member, int decision,
                                  const QString& description) = 0;
    virtual bool shieldGroupMember(int member) = 0;
    virtual bool acceptGroupInvitation(int group, int inviter) = 0;
    virtual bool approveInviteGroupJoin(const TApproveInviteJoinInput& input, int decision,
                                        const QString& description) = 0;

    // The member as the core knows it now (also for members whose list was never loaded).
    virtual std::optional<TGroupApprovalMember> queryMember(int member) = 0;
    // The member among those the model has loaded.
    virtual std::optional<TGroupApprovalMember> loadedMember(int member) = 0;
    // The name of a group the model holds; nothing when it holds no such group.
    virtual std::optional<QString> loadedGroupName(int group) = 0;
    // The name of the group as the core knows it now; nothing when the core has no record.
    virtual std::optional<QString> queriedGroupName(int group) = 0;
};

namespace IMGroupApproval {

// The model the windows use: the one set by setModel (tests), else the program's group model.
IGroupApprovalModel* model();
void setModel(IGroupApprovalModel* model);

// Hides and forgets every request window of the three kinds (sign-out, the main window
// closing its other windows).
void closeAllRequestWindows();

// The text cut to at most `limit` characters (never inside a surrogate pair), with "…" when
// something was cut.
QString cut(const QString& text, int limit);
// Names are shown this long at most; notes a little longer.
constexpr int kNameLimit = 40;
constexpr int kNoteLimit = 300;

// Sets the browser's whole text in the message style of the invitation windows, with the first
// occurrence of `linkName` as a link whose value is the name itself; the text is inserted as
// plain text, so markup in a name shows as typed. Clears the selection.
void setMessageText(QTextBrowser* view, const QString& text, const QString& linkName);
// Makes the browser look and behave as the message view of those windows (clear, no inset,
// read-only but selectable, links with the pointing hand, the text's white shadow).
void prepareMessageView(QTextBrowser* view);

// Opens the buddy profile window of a contact (entrance 0); type 1, for somebody who may not be
// a buddy, looks the contact up first.
void showBuddyProfile(int contact, int buddyType);

// A read-only, selectable view of outside text (notes): plain text, wrapped anywhere so that a
// long unbroken word stays inside the window.
QPlainTextEdit* makeNoteView(QWidget* parent, const char* name);

// Logs what the windows drop (unknown handles and the like) in the client's log.
void logIgnored(const char* what, const QString& detail);

}  // namespace IMGroupApproval
