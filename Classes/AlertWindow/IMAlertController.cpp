/*
 * Shows small message dialogs and tracks the open ones. Each show call builds an alert, fills it,
 * places it over the caller's window, lists it and then either shows it or runs it modally.
 * However the dialog ends, its finished signal leads to a single close notification, and the
 * controller answers that by dropping the alert from its list. Button titles and the modal flag
 * are set on the alert before its texts are applied, because that step decides which buttons
 * appear.
 */
#include "Classes/AlertWindow/IMAlertController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "Classes/Utility/IMNotificationCenter.h"
#include "Classes/Utility/IMPlainText.h"

namespace {
const char* const kAlertClose = "Alert window close";
const QSize kAlertSize(320, 150);
}  // namespace

IMAlertWindowController::IMAlertWindowController() {
    m_window = new QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    m_window->setObjectName("IMAlertWindow");
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    // The fixed size is also what centring relies on, since the size is read before the dialog is
    // shown.
    m_window->setFixedSize(kAlertSize);
    auto* layout = new QVBoxLayout(m_window);
    m_title = IMPlainText::plain(new QLabel(m_window));
    m_title->setObjectName("titleTextField");
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_content = new QLabel(m_window);
    m_content->setObjectName("contentTextField");
    m_content->setWordWrap(true);
    m_content->setTextFormat(Qt::PlainText);
    auto* buttons = new QHBoxLayout;
    m_cancel = new QPushButton(QString::fromUtf8("取消"), m_window);
    m_cancel->setObjectName("cancelButton");
    m_confirm = new QPushButton(QString::fromUtf8("确定"), m_window);
    m_confirm->setObjectName("confirmButton");
    m_confirm->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    layout->addWidget(m_title);
    layout->addWidget(m_content, 1);
    layout->addLayout(buttons);
    QObject::connect(m_confirm, &QPushButton::clicked, this, [this] { buttonPressed(m_confirm); });
    QObject::connect(m_cancel, &QPushButton::clicked, this, [this] { buttonPressed(m_cancel); });
    // Closing by the window's own close box or Escape counts as cancel.
    QObject::connect(m_window, &QDialog::finished, this, [this](int) { windowWillClose(); });
}

IMAlertWindowController::~IMAlertWindowController() {
    // The last reference can go while the dialog is still emitting finished, so its deletion waits
    // for the event loop.
    if (m_window) m_window->deleteLater();
}

void IMAlertWindowController::updateAlertWithAlertType(int type, const QString& title,
                                                       const QString& content) {
    m_type = type;
    QString windowTitle = title;
    // The fallback goes to the window title only; the bold label keeps the given title, even an
    // empty one.
    if (windowTitle.isEmpty()) windowTitle = QString::fromUtf8(type == 1 ? "警告" : "提示");
    m_window->setWindowTitle(windowTitle);
    m_title->setText(title.isNull() ? QString("") : title);
    m_content->setText(content.isNull() ? QString("") : content);
    m_window->setAccessibleName(windowTitle);
    m_content->setAccessibleName(m_content->text());
    // An empty confirm title keeps the built-in text, while an empty cancel title hides that
    // button and leaves a one-button alert.
    if (!m_confirmTitle.isEmpty()) m_confirm->setText(m_confirmTitle);
    if (!m_cancelTitle.isEmpty()) {
        m_cancel->setText(m_cancelTitle);
        m_cancel->setVisible(true);
    } else {
        m_cancel->setVisible(false);
    }
}

void IMAlertWindowController::buttonPressed(QObject* sender) {
    if (!m_window) return;
    if (sender == m_confirm)
        m_window->done(kConfirm);
    else if (sender == m_cancel)
        m_window->done(kCancel);
}

void IMAlertWindowController::takeDown() {
    if (m_window && !m_closed) m_window->done(kCancel);
}

void IMAlertWindowController::windowWillClose() {
    // Set before the post, this flag makes a second finish or a later takeDown do nothing.
    if (m_closed) return;
    m_closed = true;
    if (m_window) m_window->hide();
    // The post stays last: its handler can release the list's reference, and for a non-modal alert
    // that may destroy this object.
    IMNotificationCenter::defaultCenter().postNotification(
        kAlertClose, QVariant::fromValue(static_cast<void*>(this)));
}

IMAlertController::IMAlertController() {
    IMNotificationCenter::defaultCenter().addObserver(
        this, kAlertClose, [this](const IMNotification& n) {
            alertWindowCloseNotification(
                static_cast<IMAlertWindowController*>(n.object.value<void*>()));
        });
}

IMAlertController* IMAlertController::alertController() {
    static IMAlertController* controller = new IMAlertController;
    return controller;
}

QRect IMAlertController::centredFrame(const QRect& parent, const QSize& alert) {
    // A parent at (100, 100) of 800 by 600 and an alert of 320 by 150 give x = 100 + 400 - 160 =
    // 340 and y = 100 + 300 - 75 = 325.
    if (parent.isNull() || alert.isEmpty()) return {};
    return QRect(parent.x() + parent.width() / 2 - alert.width() / 2,
                 parent.y() + parent.height() / 2 - alert.height() / 2, alert.width(),
                 alert.height());
}

int IMAlertController::showAlertWithAlertType(int type, const QString& title,
                                              const QString& content, bool isModal,
                                              QWidget* parent) {
    return showAlertWithAlertType(type, title, content, QString(), QString(), isModal, parent);
}

int IMAlertController::showAlertWithAlertType(int type, const QString& title,
                                              const QString& content, const QString& confirmTitle,
                                              const QString& cancelTitle, bool isModal,
                                              QWidget* parent) {
    // The list is made on demand because stopAllAlerts discards it.
    if (!m_list) m_list = std::make_unique<TList>();
    auto alert = std::make_shared<IMAlertWindowController>();
    // The parent serves for placement only; the dialog does not become its child.
    QWidget* top = parent ? parent->window() : nullptr;
    const QRect frame = top ? centredFrame(top->frameGeometry(), alert->window()->size()) : QRect();
    alert->setIsModal(isModal);
    alert->setConfirmTitle(confirmTitle);
    alert->setCancelTitle(cancelTitle);
    alert->updateAlertWithAlertType(type, title, content);
    // An empty rectangle has width 0, so without a parent the dialog is not moved.
    if (frame.width() != 0) alert->window()->move(frame.topLeft());
    // Listed before exec, so that the close notification and stopAllAlerts can find it while the
    // nested loop runs.
    m_list->push_back(alert);
    if (!isModal) {
        alert->window()->setModal(false);
        alert->window()->show();
        return -1;
    }
    // The local reference keeps the alert alive across its own close, which drops it from
    // the list while the nested loop is still unwinding.
    const int answer = alert->window()->exec();
    // Escape or the close box ends the dialog with Qt's own rejected code, 0, which is turned into
    // kCancel here.
    return answer == IMAlertWindowController::kConfirm ? IMAlertWindowController::kConfirm
                                                       : IMAlertWindowController::kCancel;
}

void IMAlertController::showAlertWithAlertType(int type, const QString& title,
                                               const QString& content) {
    showAlertWithAlertType(type, title, content, false, nullptr);
}

void IMAlertController::stopAllAlerts() {
    // Counts the call even when no alert is open.
    ++m_stops;
    if (!m_list || m_list->empty()) return;
    // Newest first, so nested modal loops unwind from the innermost one.
    TList alerts = *m_list;
    std::reverse(alerts.begin(), alerts.end());
    for (auto& alert : alerts) alert->takeDown();
    m_list.reset();
}

void IMAlertController::alertWindowCloseNotification(IMAlertWindowController* alert) {
    if (!m_list) return;
    // Compares addresses without dereferencing, so an alert that is no longer listed is simply not
    // found.
    auto it = std::find_if(m_list->begin(), m_list->end(),
                           [alert](const auto& a) { return a.get() == alert; });
    if (it != m_list->end()) m_list->erase(it);
}

std::vector<IMAlertWindowController*> IMAlertController::openAlerts() const {
    std::vector<IMAlertWindowController*> out;
    if (m_list)
        for (const auto& a : *m_list) out.push_back(a.get());
    return out;
}
