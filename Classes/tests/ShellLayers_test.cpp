// The layers of the desktop program, read from its includes: the composition root (App/) alone
// knows every window; a window includes its own files and the shared folders below the
// windows, and reaches another window through the navigation interface; the core bridge
// includes no window; the models include neither the services nor the root.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <string>

namespace {

const QString kSources = QStringLiteral(TALVEX_SOURCE_DIR "/Classes");

const QStringList kWindows = {"AddBuddy",        "BuddyInfoWindow", "ChatWindow",  "GroupApproval",
                              "GroupChatWindow", "HistoryWindow",   "LoginWindow", "MainWindow",
                              "MessageCenter",   "UserInfoWindow"};

// Every "Classes/<folder>/..." include of the files in one folder, as "file -> folder/header".
QStringList IncludesOf(const QString& folder, const QString& classes = kSources) {
    static const QRegularExpression include(
        QStringLiteral("^\\s*#\\s*include\\s+\"Classes/([^/\"]+)/([^\"]+)\""));
    QStringList out;
    QDirIterator it(classes + "/" + folder, {"*.h", "*.cpp"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) continue;
        while (!file.atEnd()) {
            const auto m = include.match(QString::fromUtf8(file.readLine()));
            if (m.hasMatch())
                out << QDir(classes).relativeFilePath(path) + " -> " + m.captured(1) + "/" +
                           m.captured(2);
        }
    }
    return out;
}

QString FolderOf(const QString& edge) {
    const QString target = edge.section(" -> ", 1);
    return target.section('/', 0, 0);
}

// The includes of `folder` whose target folder is not allowed, one a line.
std::string Forbidden(const QString& folder, const QSet<QString>& allowed,
                      const QString& classes = kSources) {
    QStringList out;
    for (const QString& edge : IncludesOf(folder, classes))
        if (FolderOf(edge) != folder && !allowed.contains(FolderOf(edge))) out << edge;
    return out.join('\n').toStdString();
}

}  // namespace

TEST(ShellLayers, TheCheckFindsAWindowIncludingAnother) {
    // A window file in a subfolder including a second window, its own folder and a model;
    // a comment and a system include are no edges.
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    ASSERT_TRUE(QDir(tree.path()).mkpath("MainWindow/Parts"));
    QFile file(tree.path() + "/MainWindow/Parts/A.cpp");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        "#include \"Classes/MainWindow/B.h\"\n"
        "  #  include \"Classes/ChatWindow/ImChatWindow.h\"\n"
        "#include \"Classes/Model/IMContactReader.h\"\n"
        "// #include \"Classes/LoginWindow/X.h\" is not an include\n"
        "#include <QWidget>\n");
    file.close();
    EXPECT_EQ(Forbidden("MainWindow", {"Model"}, tree.path()),
              "MainWindow/Parts/A.cpp -> ChatWindow/ImChatWindow.h");
}

TEST(ShellLayers, TheSourcesAreFound) {
    // A moved tree would make every check below pass on nothing.
    EXPECT_GT(IncludesOf("MainWindow").size(), 10);
    EXPECT_GT(IncludesOf("Adapter").size(), 3);
    EXPECT_GT(IncludesOf("ChatViews").size(), 5);
}

TEST(ShellLayers, AWindowIncludesNoOtherWindow) {
    // Below the windows: shared controls, the views of the chat windows, utilities, the models
    // (with the group models of GroupReader), the shared dialogs, the services and the core
    // bridge.
    const QSet<QString> below = {"CustomControl", "ChatViews",   "Utility",    "Model",
                                 "GroupReader",   "AlertWindow", "Controller", "Adapter"};
    for (const QString& window : kWindows)
        EXPECT_EQ(Forbidden(window, below), "") << window.toStdString();
}

TEST(ShellLayers, BelowTheWindowsNothingIncludesAWindowOrTheRoot) {
    struct Case {
        const char* folder;
        QSet<QString> allowed;
    };
    const Case cases[] = {
        {"Adapter", {"Controller", "Model", "GroupReader", "Utility"}},
        {"Controller", {"Adapter", "Model", "GroupReader", "Utility", "CustomControl"}},
        // The models draw default pictures from the image table of CustomControl.
        {"Model", {"Adapter", "Utility", "CustomControl"}},
        {"GroupReader", {"Adapter", "Model", "Utility", "CustomControl"}},
        // Shared controls may read the services and models (the account list of the sign-in
        // field), never a window.
        {"CustomControl", {"Utility", "Controller", "Model"}},
        // The views the chat, group chat and history windows are drawn with: the emoticons
        // play their sound through the services and the input keeps its font in the settings.
        {"ChatViews", {"CustomControl", "Utility", "Controller"}},
        {"AlertWindow", {"Utility", "Controller", "Model", "CustomControl"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Forbidden(c.folder, c.allowed), "") << c.folder;
}
