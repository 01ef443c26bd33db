// Helpers of the tests that run real windows: the test binary started again on a virtual X
// display (xvfb-run) with one child test, and the sqlite3 command as the reader of history
// files. The children run the client's programs or windows there; the parent checks what they
// left behind.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace shelltest {

// Runs this test binary under xvfb-run with `filter`, `childVar` set to 1 and the extra
// variables; fails the calling test unless the child passed its one test. windowManager: the
// openbox window manager runs on the display first, so windows get real frames.
inline void RunChildUnderXvfb(const char* childVar, const QString& filter,
                              const std::vector<std::pair<QString, QString>>& extra = {},
                              const QString& screen = "1280x800x24", bool windowManager = false) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(childVar, "1");
    for (const auto& [name, value] : extra) env.insert(name, value);
    env.insert("QT_QPA_PLATFORM", "xcb");
    // No keyring: a password is not kept rather than waited on.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/talvex-test-bus");
    // The X keyboard library hands strndup a buffer without a terminating zero; that is within
    // its bound, but a sanitizer's strict string checks read it as an overflow.
    if (env.contains("ASAN_OPTIONS"))
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":strict_string_checks=0");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args = {"-a", "-s", "-screen 0 " + screen};
    if (windowManager)
        args << "sh"
             << "-c"
             << "openbox >/dev/null 2>&1 & wm=$!; sleep 0.5; \"$0\" \"$1\"; rc=$?; kill $wm; "
                "exit $rc";
    args << QCoreApplication::applicationFilePath() << "--gtest_filter=" + filter;
    child.start("xvfb-run", args);
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(child.waitForFinished(240000));
    const QByteArray out = child.readAll();
    ASSERT_EQ(child.exitCode(), 0) << out.toStdString();
    ASSERT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

// Starts the program with its window driver (talvex_demo) in its own TALVEX_HOME, outside the
// child's own test filter.
inline void StartDemo(QProcess& p, const char* childVar, const QString& home,
                      const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(childVar);
    env.insert("TALVEX_HOME", home);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QString(TALVEX_BUILD_DIR) + "/talvex_demo", args);
}

// A grabbed window is a picture: not one flat colour, and at least the size it was shown at.
inline void ExpectPicture(const QString& path, const QSize& atLeast = QSize()) {
    QImage image(path);
    ASSERT_FALSE(image.isNull()) << path.toStdString();
    EXPECT_GE(image.width(), atLeast.width());
    EXPECT_GE(image.height(), atLeast.height());
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 20) << path.toStdString();
}

// The sqlite3 command's output for one statement on the file, without the last line break.
inline QString Sqlite(const QString& file, const QString& select) {
    QProcess p;
    p.start("sqlite3", {"-batch", file, select});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return "<sqlite3 failed>";
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

}  // namespace shelltest
