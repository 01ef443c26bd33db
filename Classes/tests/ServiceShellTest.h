// A fixture of the whole-window tests that run the shell against the loopback service in one
// process: the service with its accounts, the program's configuration in a fresh TALVEX_HOME,
// the application delegate over the real client interface, sign-in through the login window
// and the program's own quit. Each child test under Xvfb derives from it.
#pragma once

#include <gtest/gtest.h>

#include <QTest>
#include <memory>
#include <string>

#include "Classes/Adapter/QzLibBridge.h"
#include "Classes/App/TalvexAppDelegate.h"
#include "Classes/BuddyInfoWindow/IMBuddyInfoWindowController.h"
#include "Classes/Controller/CConversationController.h"
#include "Classes/Controller/IMNetworkMonitor.h"
#include "Classes/Controller/IMNotificationDispatcher.h"
#include "Classes/CustomControl/StatusPopUpButton/IMStatusMenuController.h"
#include "Classes/LoginWindow/IMLoginWindowController.h"
#include "Classes/MainWindow/IMMainWindowController.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/Model/IMUserInfoReader.h"
#include "Classes/tests/ServiceSetup.h"
#include "Classes/tests/ShellTestSupport.h"
#include "Classes/tests/WindowTestSupport.h"
#include "qzsys/HttpRequest.h"
#include "testing/service/LoginService.h"

namespace shelltest {

class CServiceShellTest : public ::testing::Test {
protected:
    // Starts the service with these accounts and the shell pointed at it.
    void startShell(const std::string& accounts) {
        m_service = std::make_unique<talvex::testing::CLoginService>(accounts);
        CLoginController::Uninitialize();
        ASSERT_TRUE(WriteClientConfig(m_home.path(), *m_service));
        qzsys::http::CHttpRequest::SetCaBundle(m_service->CaPath());
        m_dispatcher = IMNotificationDispatcher::createForTest();
        m_delegate = std::make_unique<TalvexAppDelegate>(&m_core, &m_loginCore, &m_clock,
                                                         m_dispatcher.get());
        m_delegate->setStartNetworkMonitor(false);
        IMStatusMenuController::statusMenuController()->setChoiceDelayMs(0);
        IMUserInfoReader* user = IMUserInfoReader::getUserInfoReader();
        user->setSource(&m_userSource);
        user->setLoginStateProvider([] {
            CLoginController* m = CLoginController::GetInstance();
            return m ? static_cast<int>(m->GetCurrentState()) : 0;
        });
        IMContactReader::getContactReader()->setContactSource(&m_contactSource);
        IMNetworkMonitor::networkMonitor()->setIsReachable(true);
    }
    void TearDown() override {
        // A test may have stopped the service: the shell is cleaned up all the same.
        if (!m_delegate) return;
        IMBuddyInfoController::getBuddyInfoController()->closeAllBuddyInfoWindows();
        CConversationController::GetInstance()->Reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        IMContactReader* reader = IMContactReader::getContactReader();
        reader->stopLoadBuddyImage();
        m_delegate.reset();
        m_dispatcher.reset();
        CLoginController::Uninitialize();
        reader->clearContactData();
        reader->setContactSource(nullptr);
        IMUserInfoReader::getUserInfoReader()->clearUserData();
        IMUserInfoReader::getUserInfoReader()->setSource(nullptr);
        IMUserInfoReader::getUserInfoReader()->setLoginStateProvider(nullptr);
        qzsys::http::CHttpRequest::SetCaBundle("");
        QCoreApplication::processEvents();
    }
    // Signs in through the login window; the main window once connected, else nullptr.
    IMMainWindowController* signIn(const char* account, const char* password) {
        m_delegate->applicationDidFinishLaunching();
        EXPECT_TRUE(ProcessUntil([&] { return m_delegate->isInitSuccess(); }, 30000));
        IMLoginWindowController* login = m_delegate->loginWindowController();
        if (!login) return nullptr;
        QTest::keyClicks(login->accountTextField(), account);
        QTest::keyClicks(login->passwordTextField(), password);
        QTest::mouseClick(login->loginButton(), Qt::LeftButton);
        EXPECT_TRUE(ProcessUntil(
            [&] { return CLoginController::GetInstance()->GetCurrentState() == 4; }, 30000));
        IMMainWindowController* main = m_delegate->mainWindowController();
        if (main) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(main->window()));
        }
        return main;
    }
    // Signs out and quits as the program does, so no core session outlives the test.
    void quit() {
        bool terminated = false;
        m_delegate->setTerminateHandler([&] { terminated = true; });
        ASSERT_EQ(m_delegate->applicationShouldTerminate(), TalvexAppDelegate::TerminateLater);
        ASSERT_TRUE(ProcessUntil([&] { return terminated; }, 30000));
        m_delegate->applicationWillTerminate();
    }

    std::unique_ptr<talvex::testing::CLoginService> m_service;
    CTempHome m_home;
    CQzLibCoreEntry m_core;
    CQzLibLoginCore m_loginCore;
    CManualShellClock m_clock;
    CQzLibUserInfoSource m_userSource;
    CQzLibContactSource m_contactSource;
    std::unique_ptr<IMNotificationDispatcher> m_dispatcher;
    std::unique_ptr<TalvexAppDelegate> m_delegate;
};

}  // namespace shelltest
