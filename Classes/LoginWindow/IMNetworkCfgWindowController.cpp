/*
 * Lets the user view and change the client's HTTP proxy through a small modal dialog, over a thin
 * adapter to the Qz client functions and the desktop's proxy query. The constructor builds the
 * widgets, connects them and then loads the stored setting, so the dialog is filled before it
 * runs. From then on m_useProxy holds the mode in effect for the window, and the line edits
 * themselves hold the texts. Picking a list entry refills the fields and moves m_useProxy;
 * applying sends both to the core and shows its answer.
 */
#include "Classes/LoginWindow/IMNetworkCfgWindowController.h"

#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include "Classes/AlertWindow/IMAlertController.h"
#include "Classes/Utility/ApplicationUtility.h"
#include "Classes/Utility/IMPendingWindow.h"
#include "platform/SystemProxy.h"
#include "qzlib/QzAccountStore.h"

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

// A null pointer becomes an empty QString, so a proxy record without a user or password can be
// read without checks at each call.
QString Text(const wchar_t* s) { return s ? ApplicationUtility::fromWide(s) : QString(); }

// "host:port" as the stored setting keeps it: the host, and the port when there is one.
QStringList SplitAddress(const QString& address) { return address.split(':', Qt::SkipEmptyParts); }

}  // namespace

// The client interface ---------------------------------------------------------------------

INetworkCfgCore::TStoredProxy CNetworkCfgCore::queryHttpProxy() {
    // When the query returns null, the defaults go back unchanged: mode 0 with empty texts, which
    // the window treats as no proxy.
    TStoredProxy stored;
    _QzClientProxyInfo* info = QzQueryHttpProxy();
    if (!info) return stored;
    stored.mode = info->mode;
    stored.address = Text(info->address);
    stored.user = Text(info->user);
    stored.password = Text(info->password);
    // Must come after the last read through info; the texts have been turned into QStrings by
    // then.
    QzFreeHttpProxy(info);
    return stored;
}

int CNetworkCfgCore::updateHttpProxy(int mode, const QString& address, const QString& user,
                                     const QString& password) {
    // Named locals keep the wide strings alive until the call returns; c_str() on temporaries in
    // separate statements would leave dangling pointers.
    const std::wstring a = ApplicationUtility::toWide(address),
                       u = ApplicationUtility::toWide(user),
                       p = ApplicationUtility::toWide(password);
    return QzUpdateHttpProxy(mode, a.c_str(), u.c_str(), p.c_str());
}

INetworkCfgCore::TSystemProxy CNetworkCfgCore::systemHttpProxy() {
    const platform::TSystemProxy system = platform::QuerySystemProxy("http");
    TSystemProxy out;
    out.enabled = system.enabled;
    out.host = QString::fromStdString(system.host);
    out.port = system.port;
    return out;
}

// The window -----------------------------------------------------------------------------------

IMNetworkCfgWindowController::IMNetworkCfgWindowController(INetworkCfgCore* core) : m_core(core) {
    // m_core is used everywhere, while m_ownCore is filled only when no core was passed in. A core
    // from the caller must therefore outlive this controller.
    if (!m_core) {
        m_ownCore = std::make_unique<CNetworkCfgCore>();
        m_core = m_ownCore.get();
    }
    m_window = std::make_unique<QDialog>();
    m_window->setObjectName("IMNetworkCfgWindowController");
    m_window->setWindowTitle(U("网络设置"));
    m_window->setModal(true);

    auto* layout = new QVBoxLayout(m_window.get());
    auto* form = new QFormLayout;
    m_comboNetworkType = new QComboBox(m_window.get());
    m_comboNetworkType->setObjectName("comboNetworkType");
    // The order of the entries must match kNoProxy, kSystemProxy and kManualProxy (0, 1, 2),
    // because the list index is used directly as the mode, and the mode as the index.
    m_comboNetworkType->addItems({U("不使用代理"), U("使用系统代理设置"), U("使用 HTTP 代理")});
    form->addRow(U("连接方式："), m_comboNetworkType);
    // Each edit is a child of the dialog, which deletes it, so the raw member pointers stay valid
    // only as long as m_window.
    const auto field = [this, form](const char* label, const char* name) {
        auto* edit = new QLineEdit(m_window.get());
        edit->setObjectName(name);
        edit->setAccessibleName(U(label));
        form->addRow(U(label) + U("："), edit);
        return edit;
    };
    m_textServer = field("服务器", "textServer");
    m_textPort = field("端口", "textPort");
    m_textUser = field("用户名", "textUser");
    m_textPwd = field("密码", "textPwd");
    m_textPwd->setEchoMode(QLineEdit::Password);
    layout->addLayout(form);

    auto* buttons = new QHBoxLayout;
    m_btnTest = new QPushButton(U("测试"), m_window.get());
    m_btnTest->setObjectName("btnTest");
    m_btnApply = new QPushButton(U("应用"), m_window.get());
    m_btnApply->setObjectName("btnApply");
    m_btnClose = new QPushButton(U("关闭"), m_window.get());
    m_btnClose->setObjectName("btnClose");
    buttons->addWidget(m_btnTest);
    buttons->addStretch();
    buttons->addWidget(m_btnApply);
    buttons->addWidget(m_btnClose);
    layout->addLayout(buttons);
    // Testing the connection belongs to a window of its own, which nothing opens yet.
    IMPendingWindow::markPending(m_btnTest, U("网络测试窗口"));
    // Pressing Enter in a text field triggers the apply button, which leaves the dialog open.
    m_btnApply->setDefault(true);

    // Only the user's choice counts as a change: selecting the stored choice does not.
    connect(m_comboNetworkType, &QComboBox::activated, this, [this] { changeType(); });
    connect(m_btnApply, &QPushButton::clicked, this, [this] { applyConfig(); });
    // Closing goes through reject(), which ends exec() without storing anything typed since the
    // last apply.
    connect(m_btnClose, &QPushButton::clicked, m_window.get(), &QDialog::reject);
    // Has to run last, since it writes to the fields and the list created above and reads from
    // m_core.
    windowDidLoad();
}

// Defined here because the header only forward-declares QDialog, and unique_ptr needs the complete
// type to delete it.
IMNetworkCfgWindowController::~IMNetworkCfgWindowController() = default;

void IMNetworkCfgWindowController::runModal() { m_window->exec(); }

QString IMNetworkCfgWindowController::server() const { return m_textServer->text(); }
QString IMNetworkCfgWindowController::port() const { return m_textPort->text(); }
QString IMNetworkCfgWindowController::user() const { return m_textUser->text(); }
QString IMNetworkCfgWindowController::pwd() const { return m_textPwd->text(); }
void IMNetworkCfgWindowController::setServer(const QString& t) { m_textServer->setText(t); }
void IMNetworkCfgWindowController::setPort(const QString& t) { m_textPort->setText(t); }
void IMNetworkCfgWindowController::setUser(const QString& t) { m_textUser->setText(t); }
void IMNetworkCfgWindowController::setPwd(const QString& t) { m_textPwd->setText(t); }

void IMNetworkCfgWindowController::setFieldsEnabled(bool enabled) {
    for (QLineEdit* f : {m_textServer, m_textPort, m_textUser, m_textPwd}) f->setEnabled(enabled);
}

void IMNetworkCfgWindowController::clearFields() {
    for (QLineEdit* f : {m_textServer, m_textPort, m_textUser, m_textPwd}) f->clear();
}

bool IMNetworkCfgWindowController::fillFromStoredManual() {
    const INetworkCfgCore::TStoredProxy stored = m_core->queryHttpProxy();
    if (stored.mode != kManualProxy) return false;
    const QStringList parts = SplitAddress(stored.address);
    if (parts.isEmpty()) return false;
    setServer(parts[0]);
    if (parts.size() > 1) setPort(parts[1]);
    setUser(stored.user);
    setPwd(stored.password);
    return true;
}

bool IMNetworkCfgWindowController::fillFromSystem() {
    const INetworkCfgCore::TSystemProxy system = m_core->systemHttpProxy();
    if (!system.enabled) return false;
    setServer(system.host);
    setPort(QString::number(system.port));
    return true;
}

// Starts from no proxy with locked fields and moves to another mode only if its values could be
// filled in. m_useProxy may thus differ from the stored mode: a stored manual mode with an empty
// address shows as no proxy. This changes only the window, not the stored setting.
void IMNetworkCfgWindowController::windowDidLoad() {
    m_useProxy = kNoProxy;
    setFieldsEnabled(false);
    const int stored = m_core->queryHttpProxy().mode;
    if (stored == kSystemProxy) {
        // Without an HTTP proxy in the system's settings there is nothing to show as used.
        if (fillFromSystem()) m_useProxy = kSystemProxy;
    } else if (stored == kManualProxy && fillFromStoredManual()) {
        m_useProxy = kManualProxy;
        setFieldsEnabled(true);
    }
    m_comboNetworkType->setCurrentIndex(m_useProxy);
}

// Clears the fields first so that values of the previous mode cannot linger when the new one has
// nothing to fill in. Unlike on loading, the results of the fill methods are ignored: the user's
// choice becomes m_useProxy even if the fields stay empty.
void IMNetworkCfgWindowController::changeType() {
    const int chosen = m_comboNetworkType->currentIndex();
    clearFields();
    switch (chosen) {
        case kManualProxy:
            // The stored manual proxy, not whatever was typed before another choice.
            fillFromStoredManual();
            setFieldsEnabled(true);
            m_useProxy = kManualProxy;
            break;
        case kSystemProxy:
            setFieldsEnabled(false);
            fillFromSystem();
            m_useProxy = kSystemProxy;
            break;
        case kNoProxy:
            setFieldsEnabled(false);
            m_useProxy = kNoProxy;
            break;
        // Reached for an index outside the three modes, such as -1 when nothing is selected;
        // m_useProxy keeps its earlier value.
        default:
            setFieldsEnabled(false);
            break;
    }
}

void IMNetworkCfgWindowController::applyConfig() {
    // The proxy's own user and password go with a manual proxy: stored without them, a
    // proxy that asks for them could never be used, and those stored before would be lost.
    const bool manual = m_useProxy == kManualProxy;
    const int result =
        m_core->updateHttpProxy(m_useProxy, server() + ":" + port(), manual ? user() : QString(),
                                manual ? pwd() : QString());
    // Only results 0 and 1 have a message; for other values content stays null and no alert
    // appears.
    const char* content = result == 0   ? "代理方式修改成功!"
                          : result == 1 ? "服务器地址或端口格式有误，请重新输入!"
                                        : nullptr;
    if (content)
        IMAlertController::alertController()->showAlertWithAlertType(0, U("提示"), U(content), true,
                                                                     nullptr);
}
