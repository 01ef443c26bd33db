/*
 * Turns an announced version into at most one offer window a run. showUpdateWindow() takes the
 * address and version from the set source or the core, gives up quietly unless the version is
 * newer and the address can be opened, then keeps the address, builds the window and shows it. The
 * button leads to buttonPressed(), which checks the kept address again before the browser gets it.
 * The run is marked as done only after the window is shown, so a call that came too early can be
 * repeated.
 */
#include "Classes/App/IMUpdateWindowController.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QUrl>
#include <QVBoxLayout>

#include "Classes/Utility/ApplicationUtility.h"
#include "qzlib/QzConfig.h"

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

std::optional<std::pair<QString, QString>> FromCore() {
    _QzPCMacUpdateInfo* info = QzQueryPCMacUpdateInfo();
    if (!info) return std::nullopt;
    // A null field becomes an empty string, which showUpdateWindow() later refuses.
    auto text = [](const wchar_t* s) { return s ? ApplicationUtility::fromWide(s) : QString(); };
    std::pair<QString, QString> out{text(info->downloadUrl), text(info->version)};
    // The record goes back to the core only after both strings have been copied out of it.
    QzFreePCMacUpdateInfo(info);
    return out;
}

// The address the service names for the download: only a web page with a host is ever opened;
// anything else (a local file, a script, a share, inline data) is no download page.
std::optional<QUrl> DownloadPage(const QString& text) {
    // Spaces and line ends around the address are dropped first, because strict parsing would
    // refuse them.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty())
        return std::nullopt;
    return url;
}

QWidget* TopLevelNamed(const char* name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(name) && w->isVisible()) return w;
    return nullptr;
}

}  // namespace

IMUpdateWindowController* IMUpdateWindowController::getUpdateWindowController() {
    // Never destroyed: its window must not outlive the application object.
    static IMUpdateWindowController* controller = new IMUpdateWindowController;
    return controller;
}

int IMUpdateWindowController::compareVersions(const QString& a, const QString& b) {
    const QStringList x = a.split('.'), y = b.split('.');
    for (int i = 0; i < std::max(x.size(), y.size()); ++i) {
        // The shorter version is filled up with zeros: 2.1 equals 2.1.0 and comes before 2.1.1.
        const QString p = i < x.size() ? x[i] : QString("0");
        const QString q = i < y.size() ? y[i] : QString("0");
        bool pn = false, qn = false;
        const qulonglong pv = p.toULongLong(&pn), qv = q.toULongLong(&qn);
        int c;
        if (pn && qn)
            c = pv < qv ? -1 : pv > qv ? 1 : 0;
        else
            c = QString::compare(p, q, Qt::CaseInsensitive);
        if (c != 0) return c;
    }
    return 0;
}

void IMUpdateWindowController::showUpdateWindow() {
    if (m_isTipped) return;
    const auto info = m_source ? m_source() : FromCore();
    if (!info) return;
    const auto& [url, announced] = *info;
    const QString own =
        m_ownVersion.isEmpty() ? QCoreApplication::applicationVersion() : m_ownVersion;
    // An empty own version has to stop here: it would compare as text, and an announced 1.0 would
    // then count as newer.
    if (url.isEmpty() || announced.isEmpty() || own.isEmpty()) return;
    if (compareVersions(announced, own) <= 0) return;
    // An offer whose button could open nothing is not made.
    if (!DownloadPage(url)) return;
    m_downloadURL = url;
    loadWindow();
    // Centred on the login window, else on the main window.
    QWidget* over = TopLevelNamed("IMLoginWindowController");
    if (!over) over = TopLevelNamed("IMMainWindowController");
    QRect r(QPoint(0, 0), m_window->sizeHint().expandedTo(m_window->size()));
    r.moveCenter(over ? over->geometry().center() : QPoint(0, 0));
    m_window->move(r.topLeft());
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    m_isTipped = true;
}

void IMUpdateWindowController::loadWindow() {
    // The window is built once and reused, so its button is connected only once.
    if (m_window) return;
    // Without a parent the window belongs to the unique_ptr; the layout, label and button go with
    // it, and m_redirect merely points to the button.
    m_window = std::make_unique<QWidget>(nullptr, Qt::Dialog);
    m_window->setObjectName("IMUpdateWindowController");
    m_window->setWindowTitle(U("软件更新"));
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(20, 16, 20, 16);
    auto* text = new QLabel(U("Talvex 有新版本了，欢迎下载使用。"));
    layout->addWidget(text);
    m_redirect = new QPushButton(U("点击下载"));
    m_redirect->setObjectName("redirectButton");
    m_redirect->setFlat(true);
    m_redirect->setCursor(Qt::PointingHandCursor);
    QFont font = m_redirect->font();
    font.setPixelSize(13);
    font.setUnderline(true);
    m_redirect->setFont(font);
    m_redirect->setStyleSheet("QPushButton { color: rgb(17, 121, 174); border: none; }");
    layout->addWidget(m_redirect, 0, Qt::AlignLeft);
    // Capturing this is possible because the controller is never deleted.
    QObject::connect(m_redirect, &QPushButton::clicked, [this] { buttonPressed(); });
}

void IMUpdateWindowController::buttonPressed() {
    const std::optional<QUrl> page = DownloadPage(m_downloadURL);
    if (!page) return;
    QDesktopServices::openUrl(*page);
    // Closing only hides the window, as it is not set to be deleted on close.
    if (m_window) m_window->close();
}

void IMUpdateWindowController::resetForTest() {
    // The window object, the source and the own version set by a test are kept.
    if (m_window) m_window->hide();
    m_isTipped = false;
    m_downloadURL.clear();
}
