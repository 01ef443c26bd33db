#include "Classes/Controller/IMWindowControllers.h"

#include "Classes/Adapter/QzAdapter.h"
#include "Classes/Controller/CConversationController.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/Model/IMUserInfoReader.h"

IMLoginWindowController::IMLoginWindowController() : m_window(std::make_unique<QWidget>()) {
    m_window->setObjectName("IMLoginWindowController");
    m_window->resize(280, 480);
}
IMLoginWindowController::~IMLoginWindowController() = default;

void IMLoginWindowController::loginStatusChanged(int from, int to, int reason) {
    m_statuses.push_back({from, to, reason});
}

IMMainWindowController::IMMainWindowController() : m_window(std::make_unique<QWidget>()) {
    m_window->setObjectName("IMMainWindowController");
    m_window->resize(280, 600);
    // The main window's construction loads the own profile and the buddy list.
    IMUserInfoReader* user = IMUserInfoReader::getUserInfoReader();
    user->initializeReader();
    user->getUserInfo();
    IMContactReader* contacts = IMContactReader::getContactReader();
    contacts->initializeContactReader();
    contacts->updateContactData();
}
IMMainWindowController::~IMMainWindowController() = default;

void IMMainWindowController::mainPanelStatusChanged(int from, int to, int reason) {
    m_statuses.push_back({from, to, reason});
    // The chat windows follow the client's state (kept, closed, or marked offline).
    CConversationController::GetInstance()->OnLogonStatusChanged(qzadapter::get_agent_handle(), to);
}

IMFrameAnimationController* IMFrameAnimationController::frameAnimationController() {
    static IMFrameAnimationController controller;
    return &controller;
}

void IMFrameAnimationController::frameWindowFromFrame(const QRect&, const QRect& to, double) {
    if (m_window) m_window->setGeometry(to);
    if (m_didEnd) {
        auto didEnd = m_didEnd;
        didEnd();
    }
}

IMAlertController* IMAlertController::alertController() {
    static IMAlertController controller;
    return &controller;
}

IMMessageCenterWindowController* IMMessageCenterWindowController::messageCenterWindowController() {
    static IMMessageCenterWindowController controller;
    return &controller;
}

IMIdentifyCodeWindowController* IMIdentifyCodeWindowController::getIdentifyCodeWindowController() {
    static IMIdentifyCodeWindowController controller;
    return &controller;
}
