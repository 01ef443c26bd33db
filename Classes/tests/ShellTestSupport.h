// Helpers of the shell tests: a fresh TALVEX_HOME per test, running the Qt event loop until a
// condition holds (never sleeping for a deadline), and running python3 as a counterpart.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdlib>
#include <functional>
#include <memory>

#include "qzbiz/core/Framework.h"
#include "qzbiz/login/AccountCache.h"

namespace shelltest {

// The core keeps the accounts it read or stored for the process, as the program's one home
// folder allows; a test's own home forgets those of the home before it, else an account
// signed in by an earlier test is listed (and signed in by itself) at the next start.
class CTempHome {
public:
    CTempHome() : m_dir(std::make_unique<QTemporaryDir>()) {
        m_path = m_dir->path() + "/Talvex";
        setenv("TALVEX_HOME", m_path.toUtf8().constData(), 1);
        qzbiz::CFramework::Instance().GetAccountCache().UnloadCache();
    }
    ~CTempHome() {
        qzbiz::CFramework::Instance().GetAccountCache().UnloadCache();
        unsetenv("TALVEX_HOME");
    }
    const QString& path() const { return m_path; }
    void keep() { m_dir->setAutoRemove(false); }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

// Runs posted events until `done` answers true; fails the test after `limitMs` of real time
// (a safety net for a hang, not a deadline the code under test depends on).
inline bool ProcessUntil(const std::function<bool()>& done, int limitMs = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// Runs python3 with a script, the input on its standard input; answers its standard output.
inline QByteArray Python(const QString& script, const QByteArray& input = QByteArray()) {
    QProcess p;
    p.start(TALVEX_PYTHON, {"-c", script});
    p.waitForStarted();
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(60000);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

}  // namespace shelltest
