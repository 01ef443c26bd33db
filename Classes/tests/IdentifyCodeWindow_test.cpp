// The verification picture window over a core of the test's own that serves pictures drawn by
// the loopback service's own picture code (python3): the request fills it, a wrong code comes
// back as a new request with the error line and a fresh picture, the new-picture button
// fetches another whose id the answer carries, an empty code sends nothing, cancel withdraws.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <thread>
#include <vector>

#include "Classes/AlertWindow/IMIdentifyCodeWindowController.h"
#include "Classes/Utility/IMMainThreadQueue.h"
#include "Classes/tests/ShellTestSupport.h"
#include "Classes/tests/WindowTestSupport.h"

namespace {

using windowtest::U;

// Pictures from testing/service/service_picture.py, answered from another thread as the core
// does.
class CPictureCore : public IIdentifyCodeCore {
public:
    int getPicCode(int agent, const QString& algorithm,
                   std::function<void(int, QString, QByteArray)> done) override {
        // The fetch is recorded before the id is built, so ids count from one: the first fetch
        // answers "pic-1", the second "pic-2". The tests rely on this to tell which picture the
        // window holds.
        fetches.push_back({agent, algorithm});
        const QString id = QString("pic-%1").arg(fetches.size());
        const QByteArray png =
            shelltest::Python("import sys; sys.path.insert(0, '" TALVEX_SOURCE_DIR
                              "/testing/service')\n"
                              "import service_picture\n"
                              "sys.stdout.buffer.write(service_picture.code_png('K7MX'))\n");
        // The thread is detached and may outlive this call, so it captures copies of everything it
        // needs and never touches the core. A failing answer still carries an id and a valid
        // picture, so only the error code tells the window to ignore them.
        std::thread([done, id, png, fail = failNext] { done(fail, id, png); }).detach();
        // A failure applies to one fetch only. It is cleared after the thread has taken its own
        // copy, so the fetch just started still reports it.
        failNext = 0;
        return 0;
    }
    int inputCode(int agent, uint32_t handle, uint8_t type, const QString& algorithm,
                  const QString& pictureId, const QString& code) override {
        inputs.push_back({agent, handle, type, algorithm, pictureId, code});
        return 0;
    }
    int cancelCode(int agent, uint32_t handle) override {
        cancels.push_back({agent, handle});
        return 0;
    }
    struct Fetch {
        int agent;
        QString algorithm;
    };
    struct Input {
        int agent;
        uint32_t handle;
        uint8_t type;
        QString algorithm, pictureId, code;
    };
    std::vector<Fetch> fetches;
    std::vector<Input> inputs;
    std::vector<std::pair<int, uint32_t>> cancels;
    // Code passed to the next fetch's answer; 0 stands for success.
    int failNext = 0;
};

class IdentifyCodeWindowTest : public ::testing::Test {
protected:
    void SetUp() override { w->setCore(&core); }
    void TearDown() override {
        // Ends a window that a test left open. Accepting it avoids the dialog's reject path, which
        // closing it would take.
        if (w->window() && w->window()->isVisible()) w->window()->done(QDialog::Accepted);
        // The core is a member of the fixture and is destroyed after this, so the controller has
        // to let go of its pointer here.
        w->setCore(nullptr);
    }
    // A request as the core's verification event hands it over.
    void Request(uint8_t reason) {
        // This value comes back as the algorithm of both the fetch and the sent code, which is how
        // the tests follow it through the window.
        w->setIdentifyValue("picc");
        w->setTipText(U("请输入图片中的字符\n\n为了您的帐号安全"));
        w->setReason(reason);
        w->setIdentifyHandle(41);
        w->setAgent(7);
        w->setIdentifyCodeType(2);
        // Comes after the setters because it starts the fetch with the values they stored. The
        // fetch is recorded before this returns; only its answer arrives later.
        w->updateIdentifyCode();
    }
    // Runs the window modally; `step` acts once a picture is on show.
    void ShowAndThen(const std::function<void()>& step) {
        // Showing the window blocks until it closes, so the step has to run from a timer inside
        // the window's own event loop. The step must close the window, or the show call does not
        // return.
        QTimer poll;
        bool done = false;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (done || !w->window()->isVisible() || w->identifyImageID.isEmpty()) return;
            // Set before the step runs: the step processes events itself, and a further tick
            // during that time would otherwise start it again.
            done = true;
            step();
        });
        poll.start(5);
        w->showIdentifyWindow();
        // Without this check, a window that closed before its picture arrived would skip the step
        // and all its expectations unnoticed.
        EXPECT_TRUE(done);
    }
    bool PictureShown() {
        return shelltest::ProcessUntil([&] {
            const QPixmap p = w->identifyImageView()->pixmap();
            // A pixmap of 80 pixels or less in width does not count as the picture, so the wait
            // goes on until a wider one is set or the time runs out.
            return !p.isNull() && p.width() > 80;
        });
    }

    IMIdentifyCodeWindowController* w =
        IMIdentifyCodeWindowController::getIdentifyCodeWindowController();
    CPictureCore core;
};

TEST_F(IdentifyCodeWindowTest, AWrongCodeBringsTheErrorLineAndAFreshPictureTheRightOneIsSent) {
    Request(0);
    // Can be checked without processing events, since the fake records the fetch during the call
    // itself.
    ASSERT_EQ(core.fetches.size(), 1u);
    EXPECT_EQ(core.fetches[0].algorithm, "picc");
    EXPECT_EQ(w->errorTextField()->text(), "");
    ShowAndThen([&] {
        ASSERT_TRUE(PictureShown());
        EXPECT_EQ(w->identifyImageID, "pic-1");
        EXPECT_TRUE(w->window()
                        ->findChild<QLabel*>("tipTextField")
                        ->text()
                        .contains(U("为了您的帐号安全")));
        // Empty: the window stays and sends nothing.
        w->confirmButton()->click();
        EXPECT_EQ(w->errorTextField()->text(), U("请输入验证码！"));
        EXPECT_TRUE(w->window()->isVisible());
        EXPECT_TRUE(core.inputs.empty());
        QDir().mkpath(QString(TALVEX_BUILD_DIR) + "/identify_code");
        windowtest::Type(w->inputTextField(), "K7MZ");
        // The image is only kept in the build directory to be looked at and is compared with
        // nothing. It is grabbed before the confirming click, which hides the window.
        w->window()->grab().save(QString(TALVEX_BUILD_DIR) + "/identify_code/window.png");
        w->confirmButton()->click();
    });
    // Exactly one, although confirm was clicked twice: the click on the empty field sent nothing.
    ASSERT_EQ(core.inputs.size(), 1u);
    const CPictureCore::Input& sent = core.inputs[0];
    EXPECT_EQ(sent.agent, 7);
    EXPECT_EQ(sent.handle, 41u);
    EXPECT_EQ(sent.type, 2);
    EXPECT_EQ(sent.algorithm, "picc");
    EXPECT_EQ(sent.pictureId, "pic-1");
    EXPECT_EQ(sent.code, "K7MZ");
    EXPECT_FALSE(w->window()->isVisible());
    EXPECT_TRUE(w->identifyImageView()->pixmap().isNull());  // dropped with the window

    // Refused: the core asks again with reason 1.
    Request(1);
    EXPECT_EQ(w->errorTextField()->text(), U("您输入的图形验证码有误，请重新输入"));
    // The refused "K7MZ" must not remain in the field, or the next code would be typed into old
    // text.
    EXPECT_TRUE(w->inputTextField()->text().isEmpty());
    ShowAndThen([&] {
        ASSERT_TRUE(PictureShown());
        EXPECT_EQ(w->identifyImageID, "pic-2");
        windowtest::Type(w->inputTextField(), "K7MX");
        w->confirmButton()->click();
    });
    ASSERT_EQ(core.inputs.size(), 2u);
    EXPECT_EQ(core.inputs[1].pictureId, "pic-2");
    // Closing by confirm must not also withdraw the request, in either round.
    EXPECT_TRUE(core.cancels.empty());
}

TEST_F(IdentifyCodeWindowTest, ANewPictureIsCarriedByTheAnswerAFailedOneKeepsTheOld) {
    Request(0);
    ShowAndThen([&] {
        ASSERT_TRUE(PictureShown());
        w->changeImageButton()->click();
        ASSERT_EQ(core.fetches.size(), 2u);
        EXPECT_EQ(core.fetches[1].algorithm, "picc");
        // The answer comes from another thread, so the new id appears only after events have been
        // processed.
        ASSERT_TRUE(shelltest::ProcessUntil([&] { return w->identifyImageID == "pic-2"; }));
        // A fetch that fails leaves the picture and its id.
        core.failNext = 5;
        w->changeImageButton()->click();
        // The condition is never true, so this runs events for the whole limit. It gives the
        // failed answer time to arrive; checking at once would pass even if the window wrongly
        // took "pic-3".
        shelltest::ProcessUntil([] { return false; }, 200);
        EXPECT_EQ(w->identifyImageID, "pic-2");
        windowtest::Type(w->inputTextField(), "AB34");
        w->confirmButton()->click();
    });
    ASSERT_EQ(core.inputs.size(), 1u);
    // Three fetches were made, but the answer names the last one that succeeded.
    EXPECT_EQ(core.inputs[0].pictureId, "pic-2");
}

TEST_F(IdentifyCodeWindowTest, CancelAndTheCloseBoxWithdrawTheRequestOnce) {
    Request(0);
    ShowAndThen([&] { w->cancelButton()->click(); });
    ASSERT_EQ(core.cancels.size(), 1u);
    // Agent 7 and handle 41 are the values set by the request helper.
    EXPECT_EQ(core.cancels[0], std::make_pair(7, 41u));
    Request(0);
    ShowAndThen([&] { w->window()->close(); });
    // Two in total, one for each showing, so neither way of closing reports its withdrawal twice.
    EXPECT_EQ(core.cancels.size(), 2u);
    EXPECT_TRUE(core.inputs.empty());
}

}  // namespace
