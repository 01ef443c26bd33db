// The invitation windows: somebody invites the user into a group; the user accepts or closes
// (closing answers nothing). One window per invitation, kept by IMGroupInviteController under
// "group:inviter"; an invitation whose inviter is not among the contacts, or whose group the
// core does not know, shows no window and is logged.
//
// Contract: main thread only; ownership and closing as for the join-application windows.
#pragma once

#include <QWidget>

#include "Classes/GroupApproval/IMRequestWindowTable.h"

class QLabel;
class QPushButton;
class QTextBrowser;

class IMGroupInviteWindowController : public QWidget {
public:
    IMGroupInviteWindowController(int group, int buddy);

    int group() const { return _group; }
    int buddy() const { return _buddy; }

    // False when the inviter or the group is unknown: the window then stays hidden.
    bool updateWindow();
    void buttonPressed(QPushButton* sender);
    void textViewClickedOnLink();

    QTextBrowser* textView() const { return _textView; }
    QLabel* imageLabel() const { return _btnImage; }
    QPushButton* confirmButton() const { return _btnConfirm; }
    QPushButton* refuseButton() const { return _btnRefuse; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    int _group, _buddy;
    QTextBrowser* _textView = nullptr;
    QLabel* _btnImage = nullptr;
    QPushButton* _btnConfirm = nullptr;
    QPushButton* _btnRefuse = nullptr;
};

class IMGroupInviteController {
public:
    static IMGroupInviteController* groupInviteController();
    IMGroupInviteController(const IMGroupInviteController&) = delete;
    IMGroupInviteController& operator=(const IMGroupInviteController&) = delete;

    // The window shown, or nullptr when the invitation could not be shown.
    IMGroupInviteWindowController* showGroupInviteWindow(int group, int inviteHandle);
    void closeWindowController(int group, int inviteHandle);
    void closeAllWindow();

    IMGroupInviteWindowController* windowWithKey(const QString& key) const;
    size_t windowCount() const { return windowDictionary.size(); }
    static QString keyOf(int group, int inviteHandle);

private:
    IMGroupInviteController() = default;
    TRequestWindowTable<IMGroupInviteWindowController> windowDictionary;
};
