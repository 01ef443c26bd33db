// The windows that answer someone's buddy request: one per asking contact, kept by contact
// handle; a second request from the same contact reuses its window. Each shows the asker
// (portrait, name, account, introduction and invitation phrase) and lets the user accept with
// a local name and a buddy list, refuse (optionally blocking the asker) or put it away.
//
// Contract: main thread only. The shell calls the controller when requests and contact changes
// arrive; answers go through IBuddyRequests (the program's by default). What the asker sent is
// outside input: it is shown as plain text, without control characters and cut to a bounded
// length. A request for a contact the core does not know opens nothing and is logged.
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <map>
#include <memory>
#include <vector>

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

// One incoming request as the shell copies it from the core's event.
struct TBuddyApplication {
    int handle = 0;
    QString sid;
    bool byMobileNumber = false;
    QString description;
    int phraseId = -1;
};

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
    static IMAddBuddyVerifyController* getAddBuddyVerifyController();
    void setRequests(IBuddyRequests* requests) { m_requests = requests; }

    void initializeAddBuddyVerifyController();
    // Opens or reuses the asker's window and brings it to the front; false when the contact
    // is unknown (nothing opens).
    bool showAddBuddyVerifyWindow(const TBuddyApplication& application);
    IMBuddyInfo* getInviteBuddyInfo(int handle) const;
    IMAddBuddyVerifyWindowController* windowController(int handle) const;
    size_t windowCount() const { return m_windows.size(); }
    // The contacts whose data changed: their windows re-read the asker.
    void updateBuddyInfoChanged(const std::vector<int>& handles);
    void closeWindowController(int handle);
    void closeAllWindow();

    // The text of a phrase id; none outside 0 to 4.
    static QString phraseText(int id);
    // Outside text as the windows show it: control characters become spaces, markup stays
    // text, and it is cut to `limit` characters (never inside a surrogate pair) with "…".
    static QString plainCutText(const QString& text, int limit);

private:
    IMAddBuddyVerifyController() = default;
    IBuddyRequests* requests() const;

    bool m_isInit = false;
    IBuddyRequests* m_requests = nullptr;
    std::map<int, std::unique_ptr<IMAddBuddyVerifyWindowController>> m_windows;
};
