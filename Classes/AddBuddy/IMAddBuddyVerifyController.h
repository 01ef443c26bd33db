// The windows that answer someone's buddy request: one per asking contact, kept by contact
// handle; a second request from the same contact reuses its window. Each shows the asker
// (portrait, name, account, introduction and invitation phrase) and lets the user accept with
// a local name and a buddy list, refuse (optionally blocking the asker) or put it away.
//
// Contract: main thread only. The shell calls the controller when requests and contact changes
// arrive; answers go through IBuddyRequests (the program's by default). What the asker sent is
// outside input: it is shown as plain text, without control characters and cut to a bounded
// length. A request for a contact the core does not know opens nothing and is logged.
// A flood of requests never buries the user: at most kMaxOpenWindows request windows are up at
// once; a request from another asker waits in line, as a small record, and its window comes up
// when one of the open ones closes, in the order the requests came. Each asker waits once,
// however often it asks, so the line holds no more records than the core has contacts.
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "Classes/Model/IMBuddyRequests.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QToolButton;
class IBuddyRequests;
class IMBuddyListPopUp;
class IMBuddyInfo;
class IMFormatter;
class IMFormattedTextField;

class IMAddBuddyVerifyWindowController : public QObject {
public:
    // Window heights with and without the mobile-number warning.
    static constexpr int kHeightWithWarning = 344;
    static constexpr int kHeight = 304;
    // The longest introduction shown, in characters.
    static constexpr int kDescriptionLimit = 64;

    explicit IMAddBuddyVerifyWindowController(IBuddyRequests* requests);
    ~IMAddBuddyVerifyWindowController() override;

    QDialog* window();
    void updateWindow();
    void updateControlValue();
    void buttonPressed(QObject* sender);
    void setAcceptRefuseControlsEnabled(bool accept);
    // Takes the window down without answering.
    void close();

    int buddyHandle() const { return m_handle; }
    void setBuddyHandle(int h) { m_handle = h; }
    const QString& sID() const { return m_sid; }
    void setSID(const QString& s) { m_sid = s; }
    bool isByMobileNum() const { return m_byMobile; }
    void setIsByMobileNum(bool b) { m_byMobile = b; }
    const QString& description() const { return m_description; }
    void setDescription(const QString& d) { m_description = d; }
    const QString& invitePhrase() const { return m_phrase; }
    void setInvitePhrase(const QString& p) { m_phrase = p; }
    IMBuddyInfo* buddyInfo() const { return m_info.get(); }
    // Re-reads the asker's record from the core's contact.
    void reloadBuddyInfo();
    int curGroupID() const;

    QToolButton* portraitButton() const { return m_portrait; }
    QPushButton* viewInfoButton() const { return m_viewInfo; }
    QLabel* descriptionTextField() const { return m_descriptionLabel; }
    QRadioButton* acceptButton() const { return m_accept; }
    QRadioButton* refuseButton() const { return m_refuse; }
    IMFormattedTextField* showNameTextField() const { return m_showName; }
    QPushButton* addGroupButton() const { return m_addGroup; }
    QLabel* refuseDescriptionTextField() const { return m_refuseLabel; }
    QCheckBox* refuseContactButton() const { return m_block; }
    QPushButton* confirmButton() const { return m_confirm; }
    QPushButton* cancelButton() const { return m_cancel; }
    QLabel* warningTextField() const { return m_warning; }
    QComboBox* groupPopUpButton() const { return m_groups; }

private:
    void windowDidLoad();
    void updateControlFrame();
    void windowWillClose();

    IBuddyRequests* m_requests;
    QPointer<QDialog> m_window;
    QToolButton* m_portrait = nullptr;
    QPushButton *m_viewInfo = nullptr, *m_addGroup = nullptr, *m_confirm = nullptr,
                *m_cancel = nullptr;
    QLabel *m_descriptionLabel = nullptr, *m_refuseLabel = nullptr, *m_warning = nullptr,
           *m_showNameTag = nullptr, *m_addGroupTag = nullptr;
    QRadioButton *m_accept = nullptr, *m_refuse = nullptr;
    IMFormattedTextField* m_showName = nullptr;
    std::unique_ptr<IMFormatter> m_showNameFormat;
    QCheckBox* m_block = nullptr;
    QComboBox* m_groups = nullptr;
    IMBuddyListPopUp* m_lists = nullptr;
    int m_handle = 0;
    QString m_sid, m_description, m_phrase;
    bool m_byMobile = false;
    bool m_closing = false;
    std::unique_ptr<IMBuddyInfo> m_info;
};

class IMAddBuddyVerifyController : public QObject {
public:
    // Request windows up at once; more requests wait their turn.
    static constexpr size_t kMaxOpenWindows = 3;

    static IMAddBuddyVerifyController* getAddBuddyVerifyController();
    void setRequests(IBuddyRequests* requests) { m_requests = requests; }

    void initializeAddBuddyVerifyController();
    // Opens or reuses the asker's window and brings it to the front, or, while kMaxOpenWindows
    // are up, puts the request in line; false when the contact is unknown (nothing opens).
    bool showAddBuddyVerifyWindow(const TBuddyApplication& application);
    // Requests waiting for a window.
    size_t waitingCount() const { return m_waiting.size(); }
    IMBuddyInfo* getInviteBuddyInfo(int handle) const;
    IMAddBuddyVerifyWindowController* windowController(int handle) const;
    size_t windowCount() const { return m_windows.size(); }
    // The contacts whose data changed: their windows re-read the asker.
    void updateBuddyInfoChanged(const std::vector<int>& handles);
    // Forgets the asker's window; the first request in line then gets one.
    void closeWindowController(int handle);
    // Takes every window down and drops the requests in line, answering none.
    void closeAllWindow();

    // The text of a phrase id; none outside 0 to 4.
    static QString phraseText(int id);
    // Outside text as the windows show it: control characters become spaces, markup stays
    // text, and it is cut to `limit` characters (never inside a surrogate pair) with "…".
    static QString plainCutText(const QString& text, int limit);

private:
    IMAddBuddyVerifyController() = default;
    IBuddyRequests* requests() const;
    // Makes and shows the asker's window.
    void openWindow(const TBuddyApplication& application);
    // Opens windows for requests in line while there is room.
    void showWaiting();

    bool m_isInit = false;
    IBuddyRequests* m_requests = nullptr;
    std::map<int, std::unique_ptr<IMAddBuddyVerifyWindowController>> m_windows;
    std::deque<TBuddyApplication> m_waiting;  // in the order they came, one per asker
};
