// The add-buddy request window: the user types a Talvex number (9 digits) or a mobile number
// (11 digits), the window looks the person up and shows portrait and name, and the user picks
// the buddy list, the local name, the name to introduce himself with and an invitation
// phrase, and sends the request. One window for the process, prepared afresh when it is opened
// again or with another account.
//
// Contract: main thread only. The look-up and the request go through IBuddyRequests (the
// program's by default); the window only collects, checks and shows. Refusals are modal
// alerts titled "提示" over the window, which stays open with its entries; later failures come
// back as "buddy error string", which the main window shows.
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QComboBox;
class QPushButton;
class QToolButton;
class IBuddyRequests;
class IMBuddyListPopUp;
class IMBuddyInfo;
class IMFormatter;
class IMFormattedTextField;

class IMAddBuddyRequestWindowController : public QObject {
public:
    static IMAddBuddyRequestWindowController* getAddBuddyRequestWindowController();
    // The invitation phrases; the place is the phrase id sent with a request.
    static const QStringList& invitePhrases();

    QDialog* window();
    QDialog* loadedWindow() const { return m_window; }
    // A null text is no account.
    void setAddBuddyAccountFromList(const QString& account) { m_accountFromList = account; }
    // The buddy asked again, or none; only its handle is kept.
    void setReaddBuddyInfo(const IMBuddyInfo* info);
    void updateWindow();
    // Opens the window as the main window and the profile windows do: prepared, in front.
    void showWithAccount(const QString& account, const IMBuddyInfo* readd);
    void updateControlStatusWithIsLogOff(bool logOff);
    void buttonPressed(QObject* sender);
    void setRequests(IBuddyRequests* requests) { m_requests = requests; }
    // Whether an 11-digit text is a mobile number of the operator; the core's test by default.
    std::function<bool(const QString&)> isMobileNum;

    int findType() const { return m_findType; }
    int idType() const { return m_idType; }
    int curGroupID() const;
    IMFormattedTextField* accountTextField() const { return m_account; }
    IMFormattedTextField* showNameTextField() const { return m_showName; }
    IMFormattedTextField* userNameTextField() const { return m_userName; }
    QToolButton* portraitButton() const { return m_portrait; }
    QPushButton* addGroupButton() const { return m_addGroup; }
    QPushButton* confirmButton() const { return m_confirm; }
    QPushButton* cancelButton() const { return m_cancel; }
    QComboBox* groupPopUpButton() const { return m_groups; }
    QComboBox* descriptionPopUpButton() const { return m_phrases; }

private:
    IMAddBuddyRequestWindowController() = default;
    void windowDidLoad();
    void observe();
    void windowWillClose();
    IBuddyRequests* requests() const;
    void accountTextDidChange();
    void updateControlsWithAccountValue(const QString& account);
    void updateBuddyInfoControls();
    void updateShowName(const QVariant& nodes);
    void showPortrait(const QImage& image, bool enabled);
    void selectFirstListOf(const IMBuddyInfo* info);
    void addNewBuddy();
    void alert(const QString& text);
    QString alreadyBuddyText(const IMBuddyInfo& info) const;

    QPointer<QDialog> m_window;
    IMFormattedTextField *m_account = nullptr, *m_showName = nullptr, *m_userName = nullptr;
    IMFormatter *m_accountFormat = nullptr, *m_showNameFormat = nullptr,
                *m_userNameFormat = nullptr;
    QToolButton* m_portrait = nullptr;
    QPushButton *m_addGroup = nullptr, *m_confirm = nullptr, *m_cancel = nullptr;
    QComboBox *m_groups = nullptr, *m_phrases = nullptr;
    IMBuddyListPopUp* m_lists = nullptr;
    IBuddyRequests* m_requests = nullptr;
    bool m_observing = false;
    int m_findType = 0;
    int m_idType = -1;
    QString m_accountFromList, m_lastAccountFromList;
    int m_readdHandle = 0;
};
