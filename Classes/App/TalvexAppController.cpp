/*
 * Builds the about panel and applies process-wide Qt settings: locale, translations, icon, desktop
 * entry name and closing on Esc. The panel is created on first request; later requests refresh its
 * version text, centre it again and bring it forward. The Esc rule works through one filter on the
 * application object, which catches a listed window as it is shown and gives it a shortcut that
 * closes it. Both setup functions need an existing application object and affect what is shown
 * after them.
 */
#include "Classes/App/TalvexAppController.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTranslator>
#include <QVBoxLayout>

#ifndef TALVEX_VERSION
#error "the build sets TALVEX_VERSION"
#endif

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

}  // namespace

AppController* AppController::sharedController() {
    static AppController controller;
    return &controller;
}

QString AppController::bundleVersion() { return QStringLiteral(TALVEX_VERSION); }

// The first call builds the widgets and later calls reuse them. The button only hides the dialog,
// which isn't set to delete itself on closing, so both stored pointers stay valid.
void AppController::showAboutPanel() {
    if (!m_aboutPanel) {
        m_aboutPanel = std::make_unique<QDialog>();
        m_aboutPanel->setObjectName("ImAboutWndController");
        m_aboutPanel->setWindowTitle(U("关于Talvex"));
        auto* layout = new QVBoxLayout(m_aboutPanel.get());
        layout->setContentsMargins(32, 24, 32, 20);
        layout->setSpacing(8);
        auto* icon = new QLabel(m_aboutPanel.get());
        icon->setPixmap(QIcon(":/talvex.svg").pixmap(64, 64));
        icon->setAlignment(Qt::AlignCenter);
        layout->addWidget(icon);
        auto* name = new QLabel("Talvex", m_aboutPanel.get());
        QFont big = name->font();
        big.setPointSize(big.pointSize() + 6);
        big.setBold(true);
        name->setFont(big);
        name->setAlignment(Qt::AlignCenter);
        layout->addWidget(name);
        m_labelVersion = new QLabel(m_aboutPanel.get());
        m_labelVersion->setObjectName("m_labelVersion");
        m_labelVersion->setTextFormat(Qt::PlainText);
        m_labelVersion->setAlignment(Qt::AlignCenter);
        layout->addWidget(m_labelVersion);
        auto* ok = new QPushButton(U("确定"), m_aboutPanel.get());
        ok->setDefault(true);
        connect(ok, &QPushButton::clicked, m_aboutPanel.get(), &QDialog::accept);
        auto* row = new QHBoxLayout;
        row->addStretch();
        row->addWidget(ok);
        row->addStretch();
        layout->addLayout(row);
    }
    m_labelVersion->setText(U("版本 ") + bundleVersion());
    // Sizes the panel to its text before centring, since the move is worked out from that size: a
    // 300x260 frame on an available area of 1920x1080 at the origin has its centre put at (959,
    // 539) and its top left at (810, 410).
    m_aboutPanel->adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = m_aboutPanel->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        m_aboutPanel->move(frame.topLeft());
    }
    m_aboutPanel->show();
    m_aboutPanel->raise();
    m_aboutPanel->activateWindow();
}

namespace TalvexAppSetup {

namespace {

// Windows of the dialog kind that are plain widgets (dialogs proper close on Esc by Qt's rule).
bool ClosesOnEscape(const QWidget* w) {
    static const char* const kNames[] = {"IMBuddyInfoWindow", "IMUserInfoWindow",
                                         "IMGroupBuddyInviteVerifyWindow", "IMGroupInviteWindow",
                                         "IMGroupVerifyWindow"};
    for (const char* name : kNames)
        if (w->objectName() == QLatin1String(name)) return true;
    return false;
}

class CEscapeCloser : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Events for objects throughout the application pass here, so the cheap type test goes
        // first, and the widget test makes the cast below valid.
        if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
        auto* w = static_cast<QWidget*>(watched);
        if (!w->isWindow() || qobject_cast<QDialog*>(w) || !ClosesOnEscape(w) ||
            w->property("talvexEscapeCloses").toBool())
            return false;
        // Marks the window so that showing it again adds no second shortcut: two on the same key
        // would be ambiguous, and Qt would then emit activated for neither.
        w->setProperty("talvexEscapeCloses", true);
        // A window shortcut: a control that takes Esc itself (an editor, an open list) keeps it.
        auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), w);
        escape->setContext(Qt::WindowShortcut);
        QObject::connect(escape, &QShortcut::activated, w, &QWidget::close);
        return false;
    }
};

}  // namespace

void installKeyboardConventions() {
    static CEscapeCloser* closer = [] {
        auto* c = new CEscapeCloser;
        qApp->installEventFilter(c);
        return c;
    }();
    (void)closer;
}

bool installLanguageAndIdentity() {
    // The program's own texts are Chinese: dates, the calendar and number forms follow, and
    // Qt's standard texts (context menus of text fields, file dialogs, buttons) come from its
    // Chinese translations.
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    QLocale::setDefault(chinese);
    // Static because the application keeps only a pointer to the translator and doesn't own it.
    static QTranslator qtTexts;
    // Looks in Qt's own translations folder for names such as qt_zh_CN.qm. A failed load installs
    // no translator but doesn't stop the icon and entry name from being set.
    const bool loaded = qtTexts.load(chinese, QStringLiteral("qt"), QStringLiteral("_"),
                                     QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    if (loaded) QCoreApplication::installTranslator(&qtTexts);
    QGuiApplication::setDesktopFileName(QStringLiteral("talvex"));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/talvex.svg")));
    return loaded;
}

}  // namespace TalvexAppSetup
