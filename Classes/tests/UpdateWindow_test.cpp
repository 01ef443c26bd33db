// The offer of a newer version: when it shows, that it shows once a run, and that its link
// opens the announced address through the desktop's URL handling and nothing else.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QPushButton>
#include <QUrl>
#include <QWidget>

#include "Classes/App/IMUpdateWindowController.h"

namespace {

// Receives what the program asks the desktop to open, for the web and for the schemes a hostile
// service would name.
constexpr const char* kCaughtSchemes[] = {"http", "https", "file",   "javascript", "smb",
                                          "data", "ftp",   "mailto", "sftp"};

class CUrlCatcher : public QObject {
    Q_OBJECT
public:
    CUrlCatcher() {
        for (const char* scheme : kCaughtSchemes)
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    ~CUrlCatcher() override {
        for (const char* scheme : kCaughtSchemes) QDesktopServices::unsetUrlHandler(scheme);
    }
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened << url; }
};

class UpdateWindowTest : public ::testing::Test {
protected:
    void SetUp() override { w->resetForTest(); }
    void TearDown() override {
        w->resetForTest();
        w->setSource(nullptr);
        w->setOwnVersion(QString());
    }
    void Announce(const QString& url, const QString& version) {
        w->setSource([url, version] { return std::make_pair(url, version); });
    }
    IMUpdateWindowController* w = IMUpdateWindowController::getUpdateWindowController();
};

TEST(UpdateVersions, ComparedPartByPartAsNumbers) {
    struct Case {
        const char *a, *b;
        int sign;
    } cases[] = {
        {"2.0.1", "2.0.0", 1}, {"2.0.0", "2.0.0", 0}, {"1.10", "1.9", 1},  {"1.9", "1.10", -1},
        {"2.0", "2.0.0", 0},   {"2.0.0.1", "2.0", 1}, {"3.0b", "3.0a", 1}, {"10", "9.9", 1},
    };
    for (const Case& c : cases) {
        const int r = IMUpdateWindowController::compareVersions(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST_F(UpdateWindowTest, OfferedOnlyForANewerVersionWithAnAddress) {
    struct Case {
        const char *url, *announced, *own;
        bool shown;
    } cases[] = {
        {"https://dl.example/talvex", "2.0.1", "2.0.0", true},
        {"https://dl.example/talvex", "2.0.0", "2.0.0", false},
        {"https://dl.example/talvex", "1.9", "1.10", false},
        {"https://dl.example/talvex", "1.10", "1.9", true},  // newer, though earlier as text
        {"", "9.0", "2.0.0", false},
        {"https://dl.example/talvex", "", "2.0.0", false},
    };
    for (const Case& c : cases) {
        w->resetForTest();
        Announce(c.url, c.announced);
        w->setOwnVersion(c.own);
        w->showUpdateWindow();
        EXPECT_EQ(w->isTipped(), c.shown) << c.announced << " over " << c.own;
        EXPECT_EQ(w->window() && w->window()->isVisible(), c.shown) << c.announced;
    }
    // No record from the core: nothing.
    w->resetForTest();
    w->setSource([] { return std::optional<std::pair<QString, QString>>(); });
    w->showUpdateWindow();
    EXPECT_FALSE(w->isTipped());
}

TEST_F(UpdateWindowTest, OnceARunAndTheLinkOpensTheAddress) {
    CUrlCatcher catcher;
    Announce("https://dl.example/talvex/2.1", "2.1");
    w->setOwnVersion("2.0");
    w->showUpdateWindow();
    ASSERT_TRUE(w->window()->isVisible());
    w->window()->grab().save(QString(TALVEX_BUILD_DIR) + "/update_window.png");
    w->window()->hide();
    // Whatever comes next in this run, no second offer.
    Announce("https://dl.example/talvex/3.0", "3.0");
    w->showUpdateWindow();
    EXPECT_FALSE(w->window()->isVisible());
    EXPECT_EQ(w->downloadURL(), "https://dl.example/talvex/2.1");
    EXPECT_TRUE(catcher.opened.isEmpty());
    w->window()->show();
    w->redirectButton()->click();
    EXPECT_EQ(catcher.opened, QList<QUrl>{QUrl("https://dl.example/talvex/2.1")});
    EXPECT_FALSE(w->window()->isVisible());
}

// The service names the address: only a web page is offered, and nothing opens before the click.
TEST_F(UpdateWindowTest, OnlyAWebAddressIsOfferedAndOnlyOnTheClick) {
    CUrlCatcher catcher;
    struct Case {
        const char* url;
        bool offered;
    } cases[] = {
        {"http://dl.example/talvex.deb", true},
        {"HTTPS://dl.example/talvex", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"smb://host/share/setup", false},
        {"data:text/html,<b>x</b>", false},
        {"ftp://dl.example/talvex", false},
        {"mailto:a@example.com", false},
        {"/usr/bin/xterm", false},
        {"http:///no-host", false},
        {"https://", false},
        {"not an address", false},
    };
    for (const Case& c : cases) {
        w->resetForTest();
        Announce(c.url, "9.0");
        w->setOwnVersion("2.0");
        w->showUpdateWindow();
        EXPECT_EQ(w->isTipped(), c.offered) << c.url;
        EXPECT_TRUE(catcher.opened.isEmpty()) << "opened before any click: " << c.url;
        if (c.offered) {
            w->redirectButton()->click();
            ASSERT_EQ(catcher.opened.size(), 1) << c.url;
            EXPECT_EQ(catcher.opened.front().scheme(),
                      QUrl(QString::fromUtf8(c.url)).scheme().toLower())
                << c.url;
            catcher.opened.clear();
        } else if (w->redirectButton()) {
            // A window left from an earlier case: its button opens nothing for this address.
            w->redirectButton()->click();
            EXPECT_TRUE(catcher.opened.isEmpty()) << c.url;
        }
    }
}

}  // namespace

#include "UpdateWindow_test.moc"
