// The least form of the window controllers that the shell drives before the login, main and
// chat windows are built: each keeps the specification's name and the calls the shell makes,
// owns an empty top-level widget, and remembers the last status it was told, so the shell's
// window switching can be observed with no window shown.
#pragma once

#include <QObject>
#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "Classes/Controller/CLoginController.h"

class IMLoginWindowController : public QObject, public ILoginWindow {
public:
    IMLoginWindowController();
    ~IMLoginWindowController() override;
    QWidget* window() const { return m_window.get(); }
    void loginStatusChanged(int from, int to, int reason) override;
    struct TStatus {
        int from, to, reason;
    };
    const std::vector<TStatus>& statuses() const { return m_statuses; }

private:
    std::unique_ptr<QWidget> m_window;
    std::vector<TStatus> m_statuses;
};

class IMMainWindowController : public QObject, public IMainPanelWindow {
public:
    IMMainWindowController();
    ~IMMainWindowController() override;
    QWidget* window() const { return m_window.get(); }
    void mainPanelStatusChanged(int from, int to, int reason) override;
    void updateUIAfterAnimation() { ++m_afterAnimation; }
    int afterAnimationCount() const { return m_afterAnimation; }
    const std::vector<IMLoginWindowController::TStatus>& statuses() const { return m_statuses; }

private:
    std::unique_ptr<QWidget> m_window;
    std::vector<IMLoginWindowController::TStatus> m_statuses;
    int m_afterAnimation = 0;
};

// The frame morph between the login and the main window. This least form moves the window to
// the target frame at once and tells the delegate that the morph has ended.
class IMFrameAnimationController {
public:
    static IMFrameAnimationController* frameAnimationController();
    void setDelegate(std::function<void()> didEnd) { m_didEnd = std::move(didEnd); }
    void setFrameWindow(QWidget* window) { m_window = window; }
    void frameWindowFromFrame(const QRect& from, const QRect& to, double seconds);

private:
    std::function<void()> m_didEnd;
    QWidget* m_window = nullptr;
};

// Alerts of the windows; the shell only ends them all.
class IMAlertController {
public:
    static IMAlertController* alertController();
    void stopAllAlerts() { ++m_stops; }
    int stopCount() const { return m_stops; }

private:
    int m_stops = 0;
};

// The message center of the chat windows (its own issue builds it): the shell resets it before
// the login window shows and asks it on a Dock click.
class IMMessageCenterWindowController {
public:
    static IMMessageCenterWindowController* messageCenterWindowController();
    void resetMessageCenter() { ++m_resets; }
    bool showMessageCenterWindow() { return false; }
    void handleDockPostionChanged() {}
    int resetCount() const { return m_resets; }

private:
    int m_resets = 0;
};

// The verification-code window (its own issue builds it): the adapter fills these values in
// order and shows it while the client is signing in or signed in.
class IMIdentifyCodeWindowController {
public:
    static IMIdentifyCodeWindowController* getIdentifyCodeWindowController();
    void setIdentifyValue(const QString& v) { identifyValue = v; }
    void setTipText(const QString& v) { tipText = v; }
    void setReason(uint8_t v) { reason = v; }
    void setIdentifyHandle(uint32_t v) { identifyHandle = v; }
    void setAgent(int v) { agent = v; }
    void setIdentifyCodeType(uint8_t v) { identifyCodeType = v; }
    void updateIdentifyCode() {}
    void showIdentifyWindow() { ++shown; }

    QString identifyValue, tipText;
    uint8_t reason = 0, identifyCodeType = 0;
    uint32_t identifyHandle = 0;
    int agent = 0, shown = 0;
};
