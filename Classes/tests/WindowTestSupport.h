// Helpers of the window tests: answering the alert that a step is about to show modally
// (the answer is queued before the step runs, and given as soon as the alert is open), a
// table-driven account store, and the texts of the open alerts.
#pragma once

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>

#include "Classes/AlertWindow/IMAlertController.h"
#include "Classes/Controller/IMAccountHandler.h"

namespace windowtest {

inline QString U(const char* s) { return QString::fromUtf8(s); }

// Types the text one character at a time as key events carrying that character (QtTest's
// keyClicks takes ASCII only).
inline void Type(QWidget* widget, const QString& text) {
    for (QChar c : text) {
        const Qt::Key key = c.unicode() < 128 && c.isLetterOrNumber()
                                ? Qt::Key(c.toUpper().unicode())
                                : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Click, widget, key, QString(c), Qt::NoModifier);
    }
}

// Clicks the confirm or cancel button of the next modal alert once one is open; records the
// alert's content. The timer polls the event loop, including the alert's nested one.
class CAlertAnswerer {
public:
    explicit CAlertAnswerer(bool confirm = true) : m_confirm(confirm) {
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start();
    }
    const QStringList& contents() const { return m_contents; }

private:
    void poll() {
        for (IMAlertWindowController* a : IMAlertController::alertController()->openAlerts()) {
            if (!a->isModal() || !a->window()->isVisible()) continue;
            m_contents << a->contentTextField()->text();
            (m_confirm ? a->confirmButton() : a->cancelButton())->click();
            return;
        }
    }
    bool m_confirm;
    QTimer m_timer;
    QStringList m_contents;
};

// The contents of the open non-modal alerts, oldest first.
inline QStringList OpenAlertTexts() {
    QStringList out;
    for (IMAlertWindowController* a : IMAlertController::alertController()->openAlerts())
        out << a->contentTextField()->text();
    return out;
}

class CTableAccountStore : public IAccountStore {
public:
    std::optional<std::pair<std::vector<TStoredAccount>, QString>> accounts() override {
        if (list.empty()) return std::nullopt;
        return std::make_pair(list, lastLoginId);
    }
    QImage portrait(const QString&) override { return {}; }
    int remove(const QString& id) override {
        removed << id;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const TStoredAccount& d) { return d.accountId == id; }),
                   list.end());
        return 0;
    }
    int saveSignedIn(bool autoLogin, bool remember) override {
        saves.push_back({remember, autoLogin});
        return 0;
    }
    std::vector<TStoredAccount> list;
    QString lastLoginId;
    QStringList removed;
    std::vector<std::pair<bool, bool>> saves;  // (remember, auto-login)
};

}  // namespace windowtest

namespace windowtest {

// A double click as the window system delivers it: press and release, then the double-click
// event and its release (QtTest's own double click leaves an item view mid-press).
inline void DoubleClick(QWidget* widget, const QPoint& at) {
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, widget->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &dbl);
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, at);
}

}  // namespace windowtest
