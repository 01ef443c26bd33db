// The small dialogs the main window and the add-buddy windows share: the name dialog (a new
// buddy list, a list's new name, a buddy's local name), the delete confirmation (an empty buddy
// list, a buddy) and the settings window (automatic sign-in, message sound, who may add the user,
// strangers). Each exists once for the process and is reused. The name and delete dialogs run
// modally: the run ends however the window goes (its buttons, the title bar, closeAll); the
// settings window is not modal, fills itself when opened while hidden and saves what changed when
// it closes.
//
// Contract: main thread only. Requests go through IBuddyOperations (the program's by default)
// and the settings and account models; refusals of the models come back as "buddy error
// string", which the main window shows.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

class QButtonGroup;
class QCheckBox;
class QDialog;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class IBuddyOperations;
class IMFormatter;
class IMFormattedTextField;

class IMInputNameWindowController : public QObject {
public:
    static constexpr int kNone = -9999;
    static IMInputNameWindowController* getInputNameWindowController();

    QDialog* window();
    QDialog* loadedWindow() const { return m_window; }
    // A null name is no name.
    void setOldName(const QString& name) { m_oldName = name; }
    void setContactID(std::optional<int> id) { m_contactID = id.value_or(kNone); }
    // 1 add a buddy list, 2 rename one, 3 a buddy's local name.
    void setWindowType(int type);
    // Runs the dialog modally until it closes.
    void runModal();
    void buttonPressed(QObject* sender);
    void setBuddyOperations(IBuddyOperations* operations) { m_operations = operations; }

    int windowType() const { return m_windowType; }
    int contactID() const { return m_contactID; }
    QLabel* tagTextField() const { return m_tag; }
    IMFormattedTextField* inputTextField() const { return m_input; }
    QPushButton* confirmButton() const { return m_confirm; }
    QPushButton* cancelButton() const { return m_cancel; }

private:
    IMInputNameWindowController() = default;
    void windowDidLoad();
    void windowWillClose();
    bool reject(const char* text);
    IBuddyOperations* operations() const;

    QPointer<QDialog> m_window;
    QLabel* m_tag = nullptr;
    IMFormattedTextField* m_input = nullptr;
    QPushButton* m_confirm = nullptr;
    QPushButton* m_cancel = nullptr;
    IMFormatter* m_formatter = nullptr;
    IBuddyOperations* m_operations = nullptr;
    int m_windowType = 0;
    int m_contactID = kNone;
    QString m_oldName;
};

class IMDeleteWindowProtocol {
public:
    virtual ~IMDeleteWindowProtocol() = default;
    virtual void deleteWindowDidFinishedWithDeleteGroupID(std::optional<int> group,
                                                          std::optional<int> buddy) = 0;
};

class IMDeleteWindowController : public QObject {
public:
    static IMDeleteWindowController* getDeleteWindowController();

    QDialog* window();
    QDialog* loadedWindow() const { return m_window; }
    // 1 an empty buddy list, 2 a buddy.
    void setDeleteWindowType(int type, std::optional<int> id);
    void runModal();
    void buttonPressed(QObject* sender);
    void setDelegate(IMDeleteWindowProtocol* delegate) { m_delegate = delegate; }
    IMDeleteWindowProtocol* delegate() const { return m_delegate; }
    void setBuddyOperations(IBuddyOperations* operations) { m_operations = operations; }

    int windowType() const { return m_windowType; }
    int deleteNum() const { return m_deleteNum; }
    QLabel* deleteGroupTagTextField() const { return m_groupTag; }
    QLabel* buddyNameTextField() const { return m_name; }
    QLabel* buddyMobileNumTextField() const { return m_mobile; }
    QCheckBox* deleteMeButton() const { return m_deleteMe; }
    QPushButton* confirmButton() const { return m_confirm; }
    QPushButton* cancelButton() const { return m_cancel; }

private:
    IMDeleteWindowController() = default;
    void windowDidLoad();

    QPointer<QDialog> m_window;
    QLabel *m_groupTag = nullptr, *m_buddyTag = nullptr, *m_name = nullptr, *m_mobile = nullptr,
           *m_portrait = nullptr;
    QCheckBox* m_deleteMe = nullptr;
    QPushButton* m_confirm = nullptr;
    QPushButton* m_cancel = nullptr;
    IMDeleteWindowProtocol* m_delegate = nullptr;
    IBuddyOperations* m_operations = nullptr;
    int m_windowType = 0;
    int m_deleteNum = IMInputNameWindowController::kNone;
};

class IMSettingWindowController : public QObject {
public:
    static IMSettingWindowController* getSettingWindowController();

    QDialog* window();
    QDialog* loadedWindow() const { return m_window; }
    // Fills the window from the models when it is hidden.
    void updateWindow();
    void toolbarItemPressed(QObject* sender);
    void handleUserStatusChanged();
    static QString getUserLoginStatusDescription(int presence);
    // The buddy permission behind a row of the buddy-request choice, and the row of a value.
    static int permissionForRow(int row);
    static int rowForPermission(int value);

    QToolButton* basicToolbarItem() const { return m_basicItem; }
    QToolButton* privacyToolbarItem() const { return m_privacyItem; }
    QStackedWidget* tabView() const { return m_tabs; }
    QCheckBox* autoLoginButton() const { return m_autoLogin; }
    QCheckBox* ringButton() const { return m_ring; }
    QLabel* loginStatusTextField() const { return m_loginStatus; }
    QButtonGroup* buddyRequestButton() const { return m_buddyRequest; }
    QCheckBox* contactStrangerButton() const { return m_stranger; }

private:
    IMSettingWindowController() = default;
    void windowDidLoad();
    void windowWillClose();
    void showPage(bool privacy);
    class IMAccountData* ownAccount() const;

    QPointer<QDialog> m_window;
    QToolButton *m_basicItem = nullptr, *m_privacyItem = nullptr;
    QStackedWidget* m_tabs = nullptr;
    QCheckBox *m_autoLogin = nullptr, *m_ring = nullptr, *m_stranger = nullptr;
    QLabel* m_loginStatus = nullptr;
    QButtonGroup* m_buddyRequest = nullptr;
    // The privacy choices shown were read from the service; unread ones are never sent back.
    bool m_privacyRead = false;
};

namespace IMBuddyDialogs {
// Takes the name and delete dialogs and the settings window down (sign-out, quit).
void closeAll();
}  // namespace IMBuddyDialogs
