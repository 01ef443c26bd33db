// The buddy profile windows: one per person, kept by contact handle in the process-wide
// IMBuddyInfoController, each showing portrait, names, level, mood phrase, numbers, birthday
// with age, zodiac animal and star sign, and region, and letting the user change a buddy's
// local name in place. The person is looked up afresh in the contact model on every use.
// Changes go to the client interface through IBuddyInfoRequests; their results come back
// through the contact model's notifications. Main thread.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>
#include <map>
#include <memory>

class IMBuddyInfo;
class IMInputView;
class IMLevelView;

// What the profile window asks of the client interface.
class IBuddyInfoRequests {
public:
    virtual ~IBuddyInfoRequests() = default;
    // Sets the contact's local name; a refusal posts "buddy error string" with the model's text.
    virtual void addShowName(const QString& name, int handle) = 0;
    // Fetches the contact's details from the service; they arrive as a contacts-changed event.
    virtual void sendAsyncBuddyInfoRequestWithBuddyHandle(int handle) = 0;
    // Whether the client is browsing offline (no request then goes to the service).
    virtual bool isOfflineBrowsing() { return false; }
};

class IMBuddyInfoWindowController : public QWidget {
public:
    IMBuddyInfoWindowController(int buddyID, int buddyType, int entranceType);
    ~IMBuddyInfoWindowController() override;

    int buddyID() const { return m_buddyID; }
    int buddyType() const { return m_buddyType; }
    int entranceType() const { return m_entranceType; }
    void setEntranceType(int type) { m_entranceType = type; }

    IMBuddyInfo* getCurrentBuddyInfo();
    void updateWindow();
    void updateControlsValue();
    void updateImmutableControlsValue();
    void updateControlStatusWithIsLogOff(bool logOff);
    void updatePortrait();
    // Shows the person's chat window in this window's place, with the flip when this one is
    // visible; false when there is no chat to turn to.
    bool flipToChatWindow();

    // For the tests and the grabs.
    IMInputView* showNameInputView() const { return m_showName; }
    QLabel* field(const char* name) const;
    QToolButton* portraitButton() const { return m_portrait; }
    QPushButton* returnButton() const { return m_return; }
    QPushButton* addBuddyButton() const { return m_addBuddy; }
    QPushButton* closeButton() const { return m_close; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void setControlPattern();
    void setImmutableControlsValueWithBuddyInfo(IMBuddyInfo* info);
    void handleUserStatusChanged();
    void inputViewTextDidEndEditing();
    bool canTurnToChat(const IMBuddyInfo* info) const;
    enum ETurn { kNotTurned, kShown, kFlipping };
    ETurn turnToChatWindow(bool closing);
    void observe();

    int m_buddyID, m_buddyType, m_entranceType;
    bool m_observing = false;
    QToolButton* m_portrait = nullptr;
    IMInputView* m_showName = nullptr;
    IMLevelView* m_levelView = nullptr;
    QLabel* m_genderImage = nullptr;
    QLabel* m_zodiacImage = nullptr;
    QLabel* m_constellationImage = nullptr;
    std::map<QString, QLabel*> m_fields;
    QPushButton* m_return = nullptr;
    QPushButton* m_addBuddy = nullptr;
    QPushButton* m_close = nullptr;
};

class IMBuddyInfoController {
public:
    static IMBuddyInfoController* getBuddyInfoController();
    IMBuddyInfoController(const IMBuddyInfoController&) = delete;
    IMBuddyInfoController& operator=(const IMBuddyInfoController&) = delete;

    void setRequests(IBuddyInfoRequests* requests) { m_requests = requests; }
    IBuddyInfoRequests* requests();

    void initializeBuddyInfoController() { m_isInit = true; }
    IMBuddyInfoWindowController* showBuddyInfoWindowWithBuddyID(int buddyID, int buddyType,
                                                                int entranceType);
    IMBuddyInfoWindowController* getBuddyInfoWindowControllerWithBuddyID(int buddyID) const;
    // Whoever is about to show a person's chat window asks here first: while the person's
    // profile is visible it turns into the chat window (true), and the caller shows nothing.
    bool showChatWindowFromProfile(int buddyID);
    void updateControlStatusWithIsLogOff(bool logOff);
    // The contacts whose details changed: their open windows refresh the read-only fields.
    void updateBuddyInfoWindows(const std::vector<int>& handles);
    // Removes the window from the table, which destroys it (later, from the event loop).
    void closeWindowWithBuddyID(int handle);
    void closeAllBuddyInfoWindows();

private:
    IMBuddyInfoController() = default;
    bool m_isInit = false;
    std::map<int, std::unique_ptr<IMBuddyInfoWindowController>> m_windows;
    IBuddyInfoRequests* m_requests = nullptr;
};
