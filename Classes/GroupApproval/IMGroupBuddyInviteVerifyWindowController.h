// The invitee-approval windows: a member of a group that the user manages invited other users,
// and the user approves or refuses the invitation. One window per request, kept by
// IMGroupBuddyInviteVerifyController under a key of the group, the inviting member and every
// invitee in order; a second report of the same request refreshes its window.
//
// Contract: main thread only. A window keeps its own copy of the request (the event's record
// lives for the call only); ownership and closing as for the join-application windows.
#pragma once

#include <QWidget>

#include "Classes/GroupApproval/IMGroupApprovalModel.h"
#include "Classes/GroupApproval/IMRequestWindowTable.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QTextBrowser;
class QToolButton;

class IMGroupBuddyInviteVerifyWindowController : public QWidget {
public:
    explicit IMGroupBuddyInviteVerifyWindowController(const QString& windowKey);

    const QString& windowKey() const { return windowKey_; }
    const TApproveInviteJoinInput& inviteJoinInput() const { return inviteJoinInput_; }
    int inviterBuddyHandle() const { return inviterBuddyHandle_; }

    // Nothing for a null record.
    void updateWindowWithInputJoinInput(const _QzApproveInviteJoinInput* input);
    void buttonPressed(QWidget* sender);
    void showInviterProfile();

    QTextBrowser* inviteTextView() const { return inviteTextView_; }
    QToolButton* inviterPortraitButton() const { return inviterPortraitButton_; }
    QPlainTextEdit* descriptionTextField() const { return descriptionTextField_; }
    QWidget* invitedBuddyContentView() const { return invitedBuddyContentView_; }
    QPushButton* confirmButton() const { return confirmButton_; }
    QPushButton* refuseButton() const { return refuseButton_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void layoutInvitedBuddies();

    TApproveInviteJoinInput inviteJoinInput_;
    QString windowKey_;
    int inviterBuddyHandle_ = 0;
    int invitedBuddyViewOffset_ = 0;
    QTextBrowser* inviteTextView_ = nullptr;
    QToolButton* inviterPortraitButton_ = nullptr;
    QPlainTextEdit* descriptionTextField_ = nullptr;
    QScrollArea* invitedBuddyScrollView_ = nullptr;
    QWidget* invitedBuddyContentView_ = nullptr;
    QPushButton* confirmButton_ = nullptr;
    QPushButton* refuseButton_ = nullptr;
};

class IMGroupBuddyInviteVerifyController {
public:
    static IMGroupBuddyInviteVerifyController* groupBuddyInviteVerifyController();
    IMGroupBuddyInviteVerifyController(const IMGroupBuddyInviteVerifyController&) = delete;
    IMGroupBuddyInviteVerifyController& operator=(const IMGroupBuddyInviteVerifyController&) =
        delete;

    IMGroupBuddyInviteVerifyWindowController* showVerifyWindowWithInviteJoinInput(
        const _QzApproveInviteJoinInput* input);
    // An empty key is ignored.
    void closeVerifyWindowWithWindowKey(const QString& key);
    void closeAllWindow();

    IMGroupBuddyInviteVerifyWindowController* windowWithKey(const QString& key) const;
    size_t windowCount() const { return windowDictionary_.size(); }
    // The fields are kept apart, so that two requests whose numbers would run together
    // ("1" and "23" against "12" and "3") keep windows of their own.
    static QString keyOf(const _QzApproveInviteJoinInput& input);

private:
    IMGroupBuddyInviteVerifyController() = default;
    TRequestWindowTable<IMGroupBuddyInviteVerifyWindowController> windowDictionary_;
};
