/*
 * Builds the sign-in window and carries a sign-in from the typed or stored account to the client
 * library's login controller. User actions arrive in buttonPressed, which checks the fields and
 * then either signs in at once or restarts the initialisation and waits for its notification.
 * Status reports arrive in loginStatusChanged, which, depending on the transition, reloads the
 * accounts, signs in by itself, locks or frees the controls, shows a failure or saves the options.
 * Two pieces of state link these paths: m_loginStatus decides whether the login button starts or
 * cancels, and the password field's placeholder tells whether a stored digest may stand in for a
 * typed password.
 */
#include "Classes/LoginWindow/IMLoginWindowController.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "Classes/Adapter/QzAdapter.h"
#include "Classes/AlertWindow/IMAlertController.h"
#include "Classes/Controller/IMNavigation.h"
#include "Classes/Controller/TalvexPaths.h"
#include "Classes/CustomControl/AccountInputControl/IMLoginViews.h"
#include "Classes/CustomControl/IMDrawing.h"
#include "Classes/CustomControl/IMImages.h"
#include "Classes/CustomControl/MainWindow/IMPortraitButtonCells.h"
#include "Classes/CustomControl/StatusPopUpButton/IMStatusMenuController.h"
#include "Classes/LoginWindow/IMNetworkCfgWindowController.h"
#include "Classes/Utility/ApplicationUtility.h"
#include "Classes/Utility/CStringInfo.h"
#include "Classes/Utility/IMNotificationCenter.h"
#include "qzlib/QzAccount.h"
#include "qzlib/QzConfig.h"
#include "qzlib/QzLib.h"
#include "qzlib/QzUtility.h"

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

QString Info(int type, unsigned code) {
    return ApplicationUtility::fromWide(CStringInfo(type, code).GetInformation());
}

QString AlertTitle() { return Info(CStringInfo::INFORMATION, 6); }

// Observers are found by these exact strings, so they must equal the names under which the
// initialisation posts its outcome.
const char* const kInitSuccess = "Init Success";
const char* const kInitFailure = "Init Failure";
// The registration page's path is fixed; the host is ours to choose.
const char* const kRegisterUrl = "https://talvex.example/account/register/";
const char* const kFeedbackUrl = "https://support.talvex.example/feedback/";

// Makes a flat push button that looks like an underlined link. The grey of the disabled state is
// visible on the network link, which updateControlStatus disables during a sign-in.
QPushButton* Link(const char* title, QWidget* parent, const char* name) {
    auto* b = new QPushButton(U(title), parent);
    b->setObjectName(name);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    QFont f = IMDrawing::systemFont(13);
    f.setUnderline(true);
    b->setFont(f);
    b->setStyleSheet(
        "QPushButton { color: rgb(17, 121, 174); border: none; }"
        "QPushButton:disabled { color: rgb(160, 160, 160); }");
    b->setAccessibleName(U(title));
    return b;
}

}  // namespace

// The program's core -------------------------------------------------------------------

int CLoginWindowCore::toLogin(const TLogin& login) {
    CLoginController* machine = CLoginController::GetInstance();
    // Without a login controller the result is -1, which loginButtonPressed answers with its
    // general failure text.
    if (!machine) return -1;
    // The account structure holds bare pointers, so these strings need names of their own: they
    // have to live until ToLogin has returned. A c_str() taken from a temporary would dangle at
    // once.
    const std::wstring account = ApplicationUtility::toWide(login.accountId);
    const std::wstring mobile = ApplicationUtility::toWide(login.mobileNo);
    const std::wstring internal = ApplicationUtility::toWide(login.internalId);
    const std::wstring digest = ApplicationUtility::toWide(login.passwordDigest);
    _QzLoginAccountData data{};
    data.accountId = account.c_str();
    data.mobileNo = mobile.c_str();
    data.serviceAddress = L"";
    data.internalId = internal.c_str();
    data.passwordDigest = digest.c_str();
    data.idType = login.idType;
    data.presence = login.presence;
    return machine->ToLogin(data, 0);
}

uint32_t CLoginWindowCore::stateChangedError() {
    CLoginController* machine = CLoginController::GetInstance();
    return machine ? machine->GetStateChangedError() : 0;
}

void CLoginWindowCore::logonCancel() { QzLogonCancel(qzadapter::get_agent_handle()); }

QString CLoginWindowCore::encryptPassword(const QString& password, const QString& internalId) {
    const std::wstring pw = ApplicationUtility::toWide(password);
    const std::wstring id = ApplicationUtility::toWide(internalId);
    // The buffer has 51 characters while the call is told 50, which leaves a zero at the end even
    // if all 50 are written.
    wchar_t buffer[51] = {};
    // A failed encryption gives an empty text. The callers test the digest for being empty, so the
    // user then sees the same message as for a missing password.
    if (QuEncryptPasswordV4(pw.c_str(), id.c_str(), 50, buffer) != 0) return QString("");
    return ApplicationUtility::fromWide(buffer);
}

bool CLoginWindowCore::isMobileNum(const QString& text) {
    const std::wstring number = ApplicationUtility::toWide(text);
    bool isOperator = false;
    // Both answers are needed: the call has to succeed and the out flag has to be set. A failed
    // call therefore counts as "not a mobile number".
    return QzIsCorvaneMobileNo(number.c_str(), &isOperator) == 0 && isOperator;
}

bool CLoginWindowCore::isInitSuccess() {
    IMNavigation* nav = IMNavigation::shared();
    // Without a navigation object both this and isOnInit answer false, so autoLogin frees the
    // controls and reports the failed initialisation.
    return nav && nav->isInitSuccess();
}

bool CLoginWindowCore::clientConfigUsable() { return QzIsClientConfigUsable() != 0; }

bool CLoginWindowCore::isOnInit() {
    IMNavigation* nav = IMNavigation::shared();
    return nav && nav->isOnInit();
}

void CLoginWindowCore::restartAppInit() {
    if (IMNavigation* nav = IMNavigation::shared()) nav->restartAppInit();
}

QString CLoginWindowCore::webUrl(int kind) {
    _QzWebUrl* url = QzQueryWebUrl(kind);
    if (!url) return QString();
    // The text is copied out before the structure is freed. A missing structure or a missing
    // address gives a null string, and the caller then opens nothing.
    const QString text = url->url ? ApplicationUtility::fromWide(url->url) : QString();
    QzFreeWebUrl(url);
    return text;
}

bool CLoginWindowCore::isWebAddress(const QUrl& url) {
    return ApplicationUtility::isWebAddress(url);
}

void CLoginWindowCore::openUrl(const QUrl& url) {
    // Anything that is not a web address is dropped silently. The address may come from webUrl, so
    // the check stands here, in front of the desktop call, and covers every caller.
    if (isWebAddress(url)) QDesktopServices::openUrl(url);
}

// The window ------------------------------------------------------------------------------

const QString& IMLoginWindowController::bulletsPlaceholder() {
    // This text is more than decoration: resolvePassword compares the field's placeholder with it
    // to decide whether the stored digest applies. Setting and comparing must therefore both use
    // this one string.
    static const QString bullets = U("••••••••");
    return bullets;
}

IMLoginWindowController::IMLoginWindowController(ILoginWindowCore* core) : m_core(core) {
    // A core passed in stays the caller's and has to outlive the window, whose destructor may
    // still use it. Without one the window makes and owns the program's core.
    if (!m_core) {
        m_ownCore = std::make_unique<CLoginWindowCore>();
        m_core = m_ownCore.get();
    }
    auto view = std::make_unique<IMLoginView>();
    // The raw pointer stays good after the move below, because only the ownership changes hands,
    // not the object. It is needed for the view's own setters further down.
    IMLoginView* loginView = view.get();
    m_window = std::move(view);
    m_window->setObjectName("IMLoginWindowController");
    m_window->setWindowTitle("Talvex");
    m_window->setAccessibleName(U("登录"));
    m_window->resize(280, 480);

    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(24, 8, 24, 16);
    auto* top = new QHBoxLayout;
    top->addStretch();
    m_close = new QToolButton(m_window.get());
    m_close->setObjectName("closeButton");
    m_close->setText(U("×"));
    m_close->setAccessibleName(U("关闭"));
    m_close->setAutoRaise(true);
    loginView->setCloseButton(m_close);
    loginView->setTitleFrame(QRect(0, 0, 0, 30));
    top->addWidget(m_close);
    layout->addLayout(top);

    m_portrait = new IMPortraitButtonCell(m_window.get());
    m_portrait->setObjectName("portraitButton");
    m_portrait->setFixedSize(96, 96);
    auto* portraitRow = new QHBoxLayout;
    portraitRow->addStretch();
    portraitRow->addWidget(m_portrait);
    portraitRow->addStretch();
    layout->addLayout(portraitRow);
    layout->addSpacing(12);

    auto* inputPanel = new IMAccountInputView(m_window.get());
    auto* panelLayout = new QVBoxLayout(inputPanel);
    panelLayout->setContentsMargins(IMAccountInputView::kIconColumn, 6, 6, 6);
    panelLayout->setSpacing(10);
    auto* accountRow = new QHBoxLayout;
    m_account = new IMFormattedTextField(m_window.get());
    m_account->setObjectName("accountTextField");
    m_account->setAccessibleName(U("帐号"));
    m_accountPopUp = new IMAccountPopUpButton(m_window.get());
    m_accountPopUp->setAccessibleName(U("已保存的帐号"));
    m_accountPopUp->setAnchorWidget(m_account);
    accountRow->addWidget(m_account, 1);
    accountRow->addWidget(m_accountPopUp);
    panelLayout->addLayout(accountRow);
    m_password = new IMSecureTextField(m_window.get());
    m_password->setObjectName("passwordTextField");
    m_password->setAccessibleName(U("密码"));
    panelLayout->addWidget(m_password);
    // The fields sit borderless on the drawn panel.
    for (QLineEdit* field :
         {static_cast<QLineEdit*>(m_account), static_cast<QLineEdit*>(m_password)}) {
        field->setFrame(false);
        field->setStyleSheet("background: transparent;");
    }
    layout->addWidget(inputPanel);

    auto* optionRow = new QHBoxLayout;
    // An empty host for now. windowDidLoad puts the shared presence control into its layout, and
    // the destructor takes it out again.
    m_menuView = new QWidget(m_window.get());
    m_menuView->setObjectName("menuView");
    auto* menuLayout = new QHBoxLayout(m_menuView);
    menuLayout->setContentsMargins(0, 0, 0, 0);
    m_remember = new QCheckBox(U("记住密码"), m_window.get());
    m_remember->setObjectName("rememberPasswordButton");
    m_autoLogin = new QCheckBox(U("自动登录"), m_window.get());
    m_autoLogin->setObjectName("autoLoginButton");
    optionRow->addWidget(m_menuView);
    optionRow->addWidget(m_remember);
    optionRow->addWidget(m_autoLogin);
    layout->addLayout(optionRow);

    m_loginButton = new IMLoginButton(m_window.get());
    m_loginButton->setMinimumHeight(32);
    layout->addWidget(m_loginButton);
    m_progress = new QProgressBar(m_window.get());
    m_progress->setObjectName("progressIndicator");
    m_progress->setAccessibleName(U("正在登录"));
    // A range from 0 to 0 makes Qt show a busy indicator instead of a percentage; the length of a
    // sign-in is unknown. updateControlStatus shows and hides it.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(6);
    m_progress->hide();
    layout->addWidget(m_progress);
    layout->addStretch();

    auto* links = new QHBoxLayout;
    m_register = Link("注册", m_window.get(), "registerButton");
    m_retrieve = Link("找回密码", m_window.get(), "retrievePasswordButton");
    m_network = Link("网络设置", m_window.get(), "networkButton");
    m_feedback = Link("建议反馈", m_window.get(), "feedbackButton");
    // The grey texts beside the two account links.
    auto grey = [this](const char* text, const char* name) {
        auto* l = new QLabel(U(text), m_window.get());
        l->setObjectName(name);
        l->setFont(IMDrawing::systemFont(13));
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, QColor(160, 160, 160));
        l->setPalette(p);
        return l;
    };
    links->setSpacing(2);
    links->addWidget(grey("没有帐号？", "registerTextField"));
    links->addWidget(m_register);
    links->addWidget(grey(" / ", "slashTextField"));
    links->addWidget(grey("忘记密码？", "retrievePasswordTextField"));
    links->addWidget(m_retrieve);
    links->addStretch();
    layout->addLayout(links);
    auto* tools = new QHBoxLayout;
    tools->setSpacing(12);
    tools->addStretch();
    tools->addWidget(m_network);
    tools->addWidget(m_feedback);
    layout->addLayout(tools);

    // One handler serves all buttons and tells them apart by the pointer. A button added to this
    // list also needs its branch in buttonPressed, or its click does nothing.
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
             m_close, m_loginButton, m_register, m_retrieve, m_network, m_feedback}) {
        connect(b, &QAbstractButton::clicked, this, [this, b] { buttonPressed(b); });
    }
    // The signal is clicked and not toggled, so setChecked from code does not come back into
    // buttonPressed. The two boxes can then change each other, and an account can fill both,
    // without a loop.
    connect(m_remember, &QCheckBox::clicked, this, [this] { buttonPressed(m_remember); });
    connect(m_autoLogin, &QCheckBox::clicked, this, [this] { buttonPressed(m_autoLogin); });
    // textEdited reports only the user's typing. With textChanged, the setText in
    // setAccountControlContentWithAccountData would call controlTextDidChange again while the form
    // is being filled.
    connect(m_account, &QLineEdit::textEdited, this, [this] { controlTextDidChange(); });
    // The keyboard as in any desktop program: Return in the password field signs in (the
    // login button is the window's default), Return in the account field moves on to the
    // password, and Tab goes account, password, the boxes, the login button; the saved
    // accounts' button is the mouse's.
    connect(m_password, &QLineEdit::returnPressed, this, [this] {
        // Not while a sign-in runs: the same button would cancel it.
        if (!m_password->isReadOnly() && m_loginButton->isEnabled()) m_loginButton->click();
    });
    connect(m_account, &QLineEdit::returnPressed, this, [this] { m_password->setFocus(); });
    m_loginButton->setDefault(true);
    m_accountPopUp->setFocusPolicy(Qt::NoFocus);
    // The drawn title bar's close button belongs to the frame, as a window manager's does.
    m_close->setFocusPolicy(Qt::NoFocus);
    QWidget::setTabOrder(m_account, m_password);
    QWidget::setTabOrder(m_password, m_remember);
    QWidget::setTabOrder(m_remember, m_autoLogin);
    QWidget::setTabOrder(m_autoLogin, m_loginButton);
    // The portrait only shows the chosen account; it is no button here.
    m_portrait->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_portrait->setFocusPolicy(Qt::NoFocus);
    // Runs last because it works on the widgets made above: the presence host, both fields, the
    // check boxes and the portrait.
    windowDidLoad();
}

IMLoginWindowController::~IMLoginWindowController() {
    // A sign-in still under way is cancelled while the core exists; members are destroyed only
    // after this body has run.
    if (m_loginStatus == QzLoginStatus_connect) cancelLogin();
    // The observers of observeInit capture this window, so none may stay registered after it is
    // gone.
    IMNotificationCenter::defaultCenter().removeObserver(this);
    // The shared presence control outlives this window.
    IMStatusMenuController* menu = IMStatusMenuController::statusMenuController();
    // A Qt parent deletes its children, so the shared control must be detached before the window's
    // widgets go. The parent is compared first because another window may have taken the control
    // over in the meantime, and it must then be left where it is.
    if (menu->view()->parentWidget() == m_menuView) menu->view()->setParent(nullptr);
}

void IMLoginWindowController::windowDidLoad() {
    m_loginStatus = 0;
    m_isCanceling = false;
    IMStatusMenuController* menu = IMStatusMenuController::statusMenuController();
    menu->setDelegate(nullptr);
    // The shared control may still sit in an earlier window. It is detached, then given to this
    // window's host by the layout. Changing a widget's parent hides it, hence the explicit show()
    // afterwards.
    menu->view()->setParent(nullptr);
    m_menuView->layout()->addWidget(menu->view());
    menu->view()->show();
    menu->setLoginStatusMenu(true);
    intializeControlPattern();
    setPortrait(nullptr);
}

void IMLoginWindowController::intializeControlPattern() {
    const QFont bold = IMDrawing::systemFont(14, true);
    m_account->setFont(bold);
    m_account->setPlaceholderText(U("Talvex号/手机号"));
    // The formatter only limits the input: digits, at most 50. The lengths that count for a
    // sign-in, 9 or 11, are checked when the button is pressed.
    m_accountFormatter.isHaveLengthLimit = true;
    m_accountFormatter.maxLength = 50;
    m_accountFormatter.isOnlyNumber = true;
    // The field gets the address of a member, so the formatter belongs to this object and its
    // settings can be changed here without passing it again.
    m_account->setFormatter(&m_accountFormatter);
    m_password->setFont(bold);
    m_passwordFormatter.isHaveLengthLimit = true;
    m_passwordFormatter.maxLength = 16;
    m_passwordFormatter.isPasteAble = false;
    m_password->setFormatter(&m_passwordFormatter);
    updatePasswordPlaceholder(U("密码"));
    // The check boxes' titles: dark grey while the box can be ticked, light grey while not.
    for (QCheckBox* box : {m_remember, m_autoLogin}) {
        box->setFont(IMDrawing::systemFont(13));
        QPalette p = box->palette();
        // The dark colour has to be set for the active and the inactive group, or the titles would
        // change colour when the window loses the focus.
        for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive})
            p.setColor(g, QPalette::WindowText, QColor(51, 51, 51));
        p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(153, 153, 153));
        box->setPalette(p);
    }
}

void IMLoginWindowController::updatePasswordPlaceholder(const QString& text) {
    m_password->setPlaceholderText(text);
}

// A null account and an account without a saved image both show the default picture.
// m_portraitName records which kind is shown, so that controlTextDidChange resets the picture only
// when needed.
void IMLoginWindowController::setPortrait(const IMAccountData* account) {
    if (account && !account->portraitImage.isNull()) {
        m_portrait->setImage(QPixmap::fromImage(account->portraitImage));
        m_portraitName = "account";
    } else {
        m_portrait->setImage(IMImages::image("avatar_default"));
        m_portraitName = "avatar_default";
    }
}

// Password and validation ------------------------------------------------------------------

QString IMLoginWindowController::resolvePassword() const {
    // Typed text has priority and is encrypted with the internal id of the stored account, or with
    // an empty id for an unknown account. An empty field gives the stored digest only if the
    // placeholder shows the bullets and the account has a digest. In the remaining cases the
    // result is empty, which the callers report as a missing password.
    const QString typed = m_password->text();
    const IMAccountData* stored =
        m_accountHandler ? m_accountHandler->getAccountDataByAccountID(m_account->text()) : nullptr;
    const QString internalId = stored ? stored->internalID : QString("");
    if (typed.isEmpty()) {
        if (m_password->placeholderText() == bulletsPlaceholder() && stored &&
            !stored->password.isEmpty())
            return stored->password;
        return typed;
    }
    return m_core->encryptPassword(typed, internalId);
}

bool IMLoginWindowController::isValidAccountPassword() {
    const QString digest = resolvePassword();
    const int length = static_cast<int>(m_account->text().size());
    // Counts characters only: 9 or 11 pass, so "123456789" is accepted and a text of 10 digits
    // gets the account message. Whether 11 digits are a mobile number is tested later, in
    // loginButtonPressed.
    if (length == 9 || length == 11) {
        if (!digest.isEmpty()) return true;
        showAlert(Info(CStringInfo::INFORMATION, 8), true);
        return false;
    }
    showAlert(Info(CStringInfo::INFORMATION, 13), true);
    return false;
}

bool IMLoginWindowController::loginButtonPressed() {
    // The same button cancels while a sign-in is connecting. Once a cancel is on its way
    // m_isCanceling is set, and another press falls through to the status test below and returns
    // false.
    if (m_loginStatus == QzLoginStatus_connect && !m_isCanceling) {
        cancelLogin();
        return true;
    }
    // A sign-in can start only from the disconnected or the connection-lost status; in any other
    // the press has no effect. The result false tells the callers to free the controls again.
    if (m_loginStatus != QzLoginStatus_disconnection &&
        m_loginStatus != QzLoginStatus_connection_lost)
        return false;
    // Everything is checked again here, because initSuccessHandleForLogin comes straight to this
    // method after the wait, without isValidAccountPassword.
    const QString digest = resolvePassword();
    const QString account = m_account->text();
    if (account.size() != 9 && account.size() != 11) {
        showAlert(Info(CStringInfo::INFORMATION, 13), true);
        return false;
    }
    // Only an 11-digit entry has to pass the mobile number test; a 9-digit account id skips it.
    if (account.size() == 11 && !m_core->isMobileNum(account)) {
        showAlert(Info(CStringInfo::INFORMATION, 12), true);
        return false;
    }
    if (digest.isEmpty()) {
        showAlert(Info(CStringInfo::INFORMATION, 8), true);
        return false;
    }
    // The controls are locked before the call. After result 0 they stay locked until
    // loginStatusChanged reports how the sign-in went; after any other result they are freed
    // below.
    updateControlStatus(false);
    const int tag = IMStatusMenuController::statusMenuController()->getCurMenuItemID();
    const IMAccountData* stored =
        m_accountHandler ? m_accountHandler->getAccountDataByAccountID(account) : nullptr;
    const int result = doLogin(account, digest, tag, stored ? stored->internalID : QString(""));
    if (result == 0) return true;
    // The general text is the default. Only results 1 and 2 with the offline presence chosen have
    // a text of their own; the same results with another presence keep the general one.
    QString content = Info(CStringInfo::INFO_NONE, 0);
    if (tag == IMStatusMenuController::kOffline && (result == 1 || result == 2))
        content = Info(CStringInfo::LOGIN_ERROR, static_cast<unsigned>(result));
    showAlert(content, true);
    updateControlStatus(true);
    return false;
}

int IMLoginWindowController::doLogin(const QString& account, const QString& digest, int menuTag,
                                     const QString& internalId) {
    // Clears the mark of an earlier cancel; otherwise the login button could not cancel this new
    // sign-in.
    m_isCanceling = false;
    ILoginWindowCore::TLogin login;
    // The length alone decides the kind: 11 characters go into mobileNo with id type 2, while 9 go
    // into accountId with id type 1. The field not used is left empty.
    const bool mobile = account.size() == 11;
    login.accountId = mobile ? QString("") : account;
    login.mobileNo = mobile ? account : QString("");
    // A null QString is replaced by an empty one, so the core receives the same form whether the
    // account has no internal id or is not stored.
    login.internalId = internalId.isNull() ? QString("") : internalId;
    login.passwordDigest = digest;
    login.idType = mobile ? 2 : 1;
    // The menu yields only presence tags here; anything else signs in for offline browsing.
    login.presence = IMStatusMenuController::presenceForTag(menuTag);
    return m_core->toLogin(login);
}

void IMLoginWindowController::cancelLogin() {
    // The mark is set before the request, so a status report arriving during the call already
    // finds it. The controls stay as they are; the report that ends the sign-in frees them.
    m_isCanceling = true;
    m_core->logonCancel();
}

// Buttons and fields ----------------------------------------------------------------------

void IMLoginWindowController::buttonPressed(QObject* sender) {
    if (sender == m_loginButton) {
        if (!isValidAccountPassword()) return;
        if (m_core->isInitSuccess()) {
            // The result false covers a failed check, a failed start and a status that allows no
            // sign-in; the controls are freed for all of them.
            if (!loginButtonPressed()) updateControlStatus(true);
        } else {
            // The initialisation has not succeeded yet, so the press is kept as a wait: lock,
            // register, then restart. Registering first matters, as an outcome posted during the
            // restart would otherwise be missed.
            updateControlStatus(false);
            observeInit(false);
            m_core->restartAppInit();
        }
    } else if (sender == m_autoLogin) {
        // The boxes obey one rule: automatic sign-in requires a remembered password. Ticking this
        // one ticks the other, and unticking the other, below, unticks this one.
        if (m_autoLogin->isChecked()) m_remember->setChecked(true);
    } else if (sender == m_remember) {
        if (!m_remember->isChecked()) m_autoLogin->setChecked(false);
    } else if (sender == m_retrieve) {
        const QString url = m_core->webUrl(1);
        if (!url.isEmpty()) m_core->openUrl(QUrl(url));
    } else if (sender == m_register) {
        m_core->openUrl(QUrl(kRegisterUrl));
    } else if (sender == m_close) {
        m_window->close();
    } else if (sender == m_feedback) {
        m_core->openUrl(QUrl(kFeedbackUrl));
    } else if (sender == m_network) {
        // A fresh window each time, released when its modal run ends.
        IMNetworkCfgWindowController settings(m_core->networkCfgCore());
        settings.runModal();
    }
}

void IMLoginWindowController::controlTextDidChange() {
    const IMAccountData* stored =
        m_accountHandler ? m_accountHandler->getAccountDataByAccountID(m_account->text()) : nullptr;
    if (stored) {
        // The copy keeps the account's values independent of the handler's list while the form is
        // being filled.
        const IMAccountData copy = *stored;
        setAccountControlContentWithAccountData(&copy);
        return;
    }
    // A text matching no stored account resets the portrait and the password, so neither can
    // remain from the account shown before. Both boxes become ticked, whereas clearing the whole
    // form with a null account unticks them.
    if (m_portraitName != "avatar_default") setPortrait(nullptr);
    setPasswordControlEmpty();
    m_autoLogin->setChecked(true);
    m_remember->setChecked(true);
}

void IMLoginWindowController::selectAccountData(const IMAccountData& account) {
    setAccountControlContentWithAccountData(&account);
    // Takes the focus from whichever field had it, after the form shows the chosen account.
    if (QWidget* focus = m_window->focusWidget()) focus->clearFocus();
}

void IMLoginWindowController::deleteAccountWithID(const QString& accountID) {
    // The handler refills its list after a successful removal, so the list is fetched only
    // afterwards. A null id removes nothing, and the form is filled again all the same.
    if (!accountID.isNull() && m_accountHandler) m_accountHandler->removeAccountData(accountID);
    const auto* list = m_accountHandler ? m_accountHandler->getAccountArray() : nullptr;
    if (list && !list->empty()) {
        const IMAccountData first = *list->front();
        setAccountControlContentWithAccountData(&first);
    } else {
        setAccountControlContentWithAccountData(nullptr);
    }
}

void IMLoginWindowController::setAccountControlContentWithAccountData(
    const IMAccountData* account) {
    IMStatusMenuController* menu = IMStatusMenuController::statusMenuController();
    if (account) {
        m_account->setText(account->accountID);
        m_password->clear();
        // The flag alone is not enough: with rememberPassword set but no digest stored, the box
        // stays unticked and the normal placeholder appears, asking for the password.
        const bool remembered = account->rememberPassword && !account->password.isEmpty();
        // The field itself remains empty, and the bullets are only its placeholder. The digest
        // never enters the field; resolvePassword takes it from the stored account.
        updatePasswordPlaceholder(remembered ? bulletsPlaceholder() : U("密码"));
        m_remember->setChecked(remembered);
        setPortrait(account);
        // Signing in by itself needs the remembered digest: without it (no keyring kept the
        // password) the box would promise what the next start cannot do.
        m_autoLogin->setChecked(account->autoLogin && remembered);
        menu->setMenuItemID(account->presenceValue);
    } else {
        setPortrait(nullptr);
        m_account->clear();
        setPasswordControlEmpty();
        m_remember->setChecked(false);
        m_autoLogin->setChecked(false);
        // The same presence value that a new IMAccountData starts with.
        menu->setMenuItemID(400);
    }
}

void IMLoginWindowController::setDefaultAccountControlContent() {
    const IMAccountData* d = m_accountHandler ? m_accountHandler->getDefaultAccountData() : nullptr;
    if (d) {
        const IMAccountData copy = *d;
        setAccountControlContentWithAccountData(&copy);
    } else {
        setAccountControlContentWithAccountData(nullptr);
    }
}

void IMLoginWindowController::setPasswordControlEmpty() {
    // Putting the normal placeholder back also stops resolvePassword from using the stored digest;
    // clearing the text alone would leave it in use.
    m_password->clear();
    updatePasswordPlaceholder(U("密码"));
}

// False means that a sign-in or an initialisation is running: the inputs are locked, the progress
// bar appears and the login button becomes the cancel button. True reverses this.
void IMLoginWindowController::updateControlStatus(bool enabled) {
    IMStatusMenuController::statusMenuController()->setEnabled(enabled);
    const QString colour = enabled ? "color: rgb(102, 102, 102);" : "color: rgb(195, 195, 195);";
    m_account->setStyleSheet(colour);
    m_account->setEnabled(enabled);
    m_accountPopUp->setEnabled(enabled);
    m_password->setStyleSheet(colour);
    // The password field is made read-only rather than disabled. Its Return handler reads that
    // flag, so Return cannot press the button while it means cancel.
    m_password->setReadOnly(!enabled);
    m_remember->setEnabled(enabled);
    m_autoLogin->setEnabled(enabled);
    m_network->setEnabled(enabled);
    m_loginButton->setIsCancelButtonCell(!enabled);
    m_progress->setVisible(!enabled);
    if (!enabled)
        if (QWidget* focus = m_window->focusWidget()) focus->clearFocus();
}

// Alerts ------------------------------------------------------------------------------------

void IMLoginWindowController::showAlert(const QString& content, bool modal, const QString& title) {
    IMAlertController::alertController()->showAlertWithAlertType(
        0, title.isNull() ? AlertTitle() : title, content, modal, m_window.get());
}

void IMLoginWindowController::showReason(int reason, bool modal) {
    const QString text =
        reason == 128
            ? Info(CStringInfo::LOGIN_STATUS_CHANGE_ERROR, m_core->stateChangedError())
            : Info(CStringInfo::LOGIN_STATUS_CHANGE_REASON, static_cast<unsigned>(reason));
    if (!text.isEmpty()) showAlert(text, modal);
}

void IMLoginWindowController::reportSignInFailure(int reason) {
    if (reason == 128) {
        const uint32_t e = m_core->stateChangedError();
        // Only the last three digits count here, so 11011420 and 10032420 are treated alike: no
        // alert, just the focus taken from the button. This test comes before the ones for whole
        // codes.
        if (e % 1000 == 420 || e % 1000 == 421) {
            m_loginButton->clearFocus();
        } else if (e == 11011888) {
            m_loginButton->clearFocus();
            showAlert(U("您的网络存在异常。"), false);
        } else if (e == 11013002) {
            m_loginButton->clearFocus();
            showAlert(U("您尚未开通Talvex服务。"), false);
        } else if (e == 10032494) {
            showAlert(U("您的账号已被冻结，请先解除冻结再登录。"), false);
        } else {
            // Codes without a fixed text above use the table. For the two ending in 401 the
            // password is emptied as well, which also drops the bullets, so the next attempt needs
            // a typed password.
            showAlert(Info(CStringInfo::LOGIN_STATUS_CHANGE_ERROR, e), false);
            if (e == 10011401 || e == 10032401) {
                setPasswordControlEmpty();
                m_account->clearFocus();
            } else if (e == 10011404 || e == 10032404) {
                m_password->clearFocus();
            }
        }
        return;
    }
    const QString text =
        Info(CStringInfo::LOGIN_STATUS_CHANGE_REASON, static_cast<unsigned>(reason));
    // A text from the table is shown as a modal alert. Without one the network message appears,
    // except for reason 8, which then stays silent.
    if (!text.isEmpty())
        showAlert(text, true);
    else if (reason != 8)
        showAlert(U("由于网络原因导致登录失败，请检查您的网络连接。"), false);
}

// State reports ---------------------------------------------------------------------------

void IMLoginWindowController::reloadAccounts() {
    m_accountHandler = IMAccountHandler::getAccountHandler();
    // The list is read before it goes to the pop-up and before the default account is looked up,
    // as both use the handler's current content.
    m_accountHandler->updateAccount();
    m_accountPopUp->setAccountArray(m_accountHandler->getAccountArray());
    m_accountPopUp->setAccountListDelegate(this);
    setDefaultAccountControlContent();
}

const IMAccountData* IMLoginWindowController::autoLoginAccount() const {
    const IMAccountData* d = m_accountHandler ? m_accountHandler->getDefaultAccountData() : nullptr;
    // Never a sign-in with an empty credential: an account whose digest was not kept waits
    // for the user to type the password.
    if (!d || !d->autoLogin || !d->rememberPassword || d->password.isEmpty()) return nullptr;
    // A copy started beside a running one (the menu's 新建Talvex) starts at this window, and
    // no copy signs into an account another running copy is signed in with: the service
    // would sign that one out.
    if (QCoreApplication::arguments().contains(QStringLiteral("--no-auto-login"))) return nullptr;
    if (TalvexPaths::isAccountSignedInElsewhere(d->accountID)) return nullptr;
    return d;
}

void IMLoginWindowController::autoLogin() {
    const IMAccountData* d = autoLoginAccount();
    // Without an account fit for automatic sign-in the window simply waits for the user, with its
    // controls free.
    if (!d) {
        updateControlStatus(true);
        return;
    }
    if (m_core->isInitSuccess()) {
        updateControlStatus(false);
        // Starting the sign-in can lead to status changes that empty the handler's list; the copy
        // keeps the id and the digest valid throughout.
        const IMAccountData copy = *d;
        doLogin(copy.accountID, copy.password,
                IMStatusMenuController::statusMenuController()->getCurMenuItemID(),
                copy.internalID);
    } else if (m_core->isOnInit()) {
        // The initialisation is still running, so the sign-in is put off until its notification.
        // If it is neither done nor running it has failed, and the user is told.
        updateControlStatus(false);
        observeInit(true);
    } else {
        updateControlStatus(true);
        showInitFailure();
    }
}

// The flag chooses what follows success: the stored account for an automatic sign-in, or the
// fields as they stand for a pressed button. Failure is handled the same way for both.
void IMLoginWindowController::observeInit(bool forAutoLogin) {
    auto& center = IMNotificationCenter::defaultCenter();
    center.addObserver(this, kInitSuccess, [this, forAutoLogin](const IMNotification&) {
        if (forAutoLogin)
            initSuccessHandleForAutoLogin();
        else
            initSuccessHandleForLogin();
    });
    center.addObserver(this, kInitFailure,
                       [this](const IMNotification&) { initFailureHandleForLogin(); });
}

void IMLoginWindowController::stopObservingInit() {
    // Both names are removed as soon as either outcome arrives. Otherwise a later initialisation
    // would trigger a second sign-in from this registration.
    auto& center = IMNotificationCenter::defaultCenter();
    center.removeObserver(this, kInitSuccess);
    center.removeObserver(this, kInitFailure);
}

void IMLoginWindowController::initSuccessHandleForLogin() {
    stopObservingInit();
    if (!loginButtonPressed()) updateControlStatus(true);
}

void IMLoginWindowController::initFailureHandleForLogin() {
    stopObservingInit();
    updateControlStatus(true);
    showInitFailure();
}

void IMLoginWindowController::showInitFailure() {
    // A start that could not even name the service is the configuration file's fault.
    if (!m_core->clientConfigUsable())
        showAlert(U("配置文件“Client.config”已损坏或无法读取，无法登录。请重新安装Talvex。"), true,
                  U("提示"));
    else
        showAlert(U("由于网络原因导致登录失败，请检查您的网络链接。"), true, U("提示"));
}

void IMLoginWindowController::initSuccessHandleForAutoLogin() {
    stopObservingInit();
    // The account is looked up again instead of being carried over from autoLogin, because the
    // list, or its use by another running copy, may have changed during the wait.
    const IMAccountData* d = autoLoginAccount();
    if (!d) {
        updateControlStatus(true);
        return;
    }
    const IMAccountData copy = *d;
    doLogin(copy.accountID, copy.password,
            IMStatusMenuController::statusMenuController()->getCurMenuItemID(), copy.internalID);
}

void IMLoginWindowController::loginStatusChanged(int from, int to, int reason) {
    // Each report is recorded, and the status is stored before anything else happens, since the
    // methods called below may read it.
    m_statuses.push_back({from, to, reason});
    m_loginStatus = to;
    // The hold taken on a successful sign-in is given up whatever the previous status was, and
    // before reloadAccounts and autoLogin look at the accounts.
    if (to == QzLoginStatus_disconnection) TalvexPaths::releaseSignedInAccount();
    if (to == QzLoginStatus_disconnection) {
        // Every way back to the disconnected status starts locked, and the branch taken frees the
        // controls. After the initialisation that is left to autoLogin, which keeps them locked if
        // it signs in or waits.
        updateControlStatus(false);
        switch (from) {
            case QzLoginStatus_initialize:
                reloadAccounts();
                autoLogin();
                break;
            case QzLoginStatus_connect:
                // The controls are freed before the report, because for some errors the report
                // goes on to empty the password field or move the focus.
                updateControlStatus(true);
                reportSignInFailure(reason);
                break;
            case QzLoginStatus_connected:
                // Alerts still open from the session are closed first, so that the one giving the
                // reason for its end is not closed along with them.
                IMAlertController::alertController()->stopAllAlerts();
                reloadAccounts();
                showReason(reason, false);
                updateControlStatus(true);
                break;
            case QzLoginStatus_disconnect:
                IMAlertController::alertController()->stopAllAlerts();
                showReason(reason, true);
                reloadAccounts();
                updateControlStatus(true);
                break;
            case QzLoginStatus_browse:
                reloadAccounts();
                updateControlStatus(true);
                break;
            default:
                break;
        }
        return;
    }
    if (from == QzLoginStatus_disconnection && to == QzLoginStatus_connect) {
        updateControlStatus(false);
    } else if (from == QzLoginStatus_connect && to == QzLoginStatus_connected) {
        updateControlStatus(true);
        m_loginButton->setEnabled(false);
        // Marks the account as in use by this copy; autoLoginAccount asks for such marks of other
        // copies. The field holds the right id after an automatic sign-in too, as reloadAccounts
        // filled it.
        TalvexPaths::holdSignedInAccount(m_account->text());
        const bool remember = m_remember->isChecked();
        // The handler is normally set by reloadAccounts; it is fetched here in case a sign-in
        // succeeds before any reload.
        if (m_accountHandler || (m_accountHandler = IMAccountHandler::getAccountHandler())) {
            // Automatic sign-in is saved only together with the remembered password, the same rule
            // the boxes follow. The options are stored first, then the list in memory is emptied;
            // the next return to this window reads it again.
            m_accountHandler->saveAccountData(remember, remember && m_autoLogin->isChecked());
            m_accountHandler->clearAccountDataArray();
        }
    } else if (from == QzLoginStatus_disconnection && to == QzLoginStatus_browse) {
        updateControlStatus(true);
        if (m_accountHandler) m_accountHandler->clearAccountDataArray();
    } else if (to == QzLoginStatus_quit &&
               (from == QzLoginStatus_disconnection || from == QzLoginStatus_connect)) {
        // On quitting, the list itself is released rather than just emptied, so a pointer from
        // getAccountArray must not be used any more.
        if (m_accountHandler) m_accountHandler->disposeAccountHandler();
    }
}
