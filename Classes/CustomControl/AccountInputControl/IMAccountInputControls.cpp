/*
 * Supplies the login input controls: a line edit that passes each edit to a formatter, the login
 * or cancel button, and a drop-down of accounts. The line edit records its text and selection
 * after each change, so that its validator can give the formatter the state before the next edit.
 * The drop-down builds its popup once and refills the rows at each opening; a row reports back by
 * index, which is checked again before use. Choices and deletions reach the delegate after the
 * popup is hidden.
 */
#include "Classes/CustomControl/AccountInputControl/IMAccountInputControls.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "Classes/CustomControl/IMDrawing.h"
#include "Classes/CustomControl/IMImages.h"
#include "Classes/CustomControl/MainWindow/IMHoverTableView.h"
#include "Classes/Utility/IMPlainText.h"
#include "Classes/Utility/IMWindowGeometry.h"

// Adapts the formatter to QLineEdit's validation, which is asked about each edit before it stands.
class IMFormattedTextField::CValidator : public QValidator {
public:
    explicit CValidator(IMFormattedTextField* field) : QValidator(field), m_field(field) {}
    // There are three outcomes: the edit is accepted as it is; it is refused with a replacement,
    // which is written back through input and pos and accepted in its place; or it is refused with
    // none, and Invalid makes the line edit undo it. Without a formatter everything is accepted.
    State validate(QString& input, int& pos) const override {
        IMFormatter* f = m_field->m_formatter;
        if (!f) return Acceptable;
        QString replacement;
        int caret = 0;
        bool replaced = false;
        if (f->isPartialStringValid(input, pos, m_field->m_before, m_field->m_beforeStart,
                                    &replacement, &caret, &replaced))
            return Acceptable;
        if (!replaced) return Invalid;
        input = replacement;
        pos = caret;
        return Acceptable;
    }

private:
    IMFormattedTextField* m_field;
};

IMFormattedTextField::IMFormattedTextField(QWidget* parent) : QLineEdit(parent) {
    m_validator = new CValidator(this);
    setValidator(m_validator);
    // The formatter compares with the text and selection as they stood before each edit.
    connect(this, &QLineEdit::textChanged, this, [this] { remember(); });
    // The caret and the selection can move without a text change, so they need their own
    // connections; otherwise m_beforeStart would be out of date at the next edit.
    connect(this, &QLineEdit::cursorPositionChanged, this, [this] { remember(); });
    connect(this, &QLineEdit::selectionChanged, this, [this] { remember(); });
}

// The start is the left end of a selection, else the caret: with "cde" selected in "abcdef" it is
// 2, whether the caret stands at 2 or at 5.
void IMFormattedTextField::remember() {
    m_before = text();
    m_beforeStart = hasSelectedText() ? selectionStart() : cursorPosition();
}

// Where pasting is refused, the context menu and drops are turned off too, as both would bring
// text in past the blocked keys. Both settings are written on each call, so a later formatter that
// allows pasting gets them back.
void IMFormattedTextField::setFormatter(IMFormatter* formatter) {
    m_formatter = formatter;
    const bool refuse = pasteRefused();
    setContextMenuPolicy(refuse ? Qt::NoContextMenu : Qt::DefaultContextMenu);
    setAcceptDrops(!refuse);
}

void IMFormattedTextField::keyPressEvent(QKeyEvent* event) {
    if (pasteRefused()) {
        const bool paste =
            event->matches(QKeySequence::Paste) ||
            (event->key() == Qt::Key_Insert && event->modifiers() == Qt::ShiftModifier);
        if (paste) {
            // Refused outright: the key never reaches the line edit, so nothing of the
            // clipboard gets in and the formatter's paste flag is never left set.
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

void IMFormattedTextField::mousePressEvent(QMouseEvent* event) {
    // X11's middle-button paste of the primary selection is a paste too.
    if (pasteRefused() && event->button() == Qt::MiddleButton) {
        event->accept();
        return;
    }
    QLineEdit::mousePressEvent(event);
}

// QLineEdit pastes the primary selection when the middle button comes up, so swallowing the press
// alone would not stop it.
void IMFormattedTextField::mouseReleaseEvent(QMouseEvent* event) {
    if (pasteRefused() && event->button() == Qt::MiddleButton) {
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void IMFormattedTextField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // Waits for the next turn of the event loop, so that a selection made along with the focus
    // change is already there to be cleared. With this as context, the call is dropped if the
    // field is destroyed first.
    if (echoMode() == QLineEdit::Password && !text().isEmpty()) {
        // After the usual selection the caret goes to the end instead of selecting all.
        QTimer::singleShot(0, this, [this] {
            deselect();
            setCursorPosition(static_cast<int>(text().size()));
        });
    }
}

IMSecureTextField::IMSecureTextField(QWidget* parent) : IMFormattedTextField(parent) {
    setEchoMode(QLineEdit::Password);
}

IMLoginButton::IMLoginButton(QWidget* parent) : QPushButton(parent) {
    setObjectName("loginButton");
    IMDrawing::followKeyboardFocus();
    setIsCancelButtonCell(false);
}

// An empty title counts as a change, so the constructor's call sets the text even when m_cancel
// already has that value. Later calls with the same value return without a repaint.
void IMLoginButton::setIsCancelButtonCell(bool cancel) {
    const bool changed = cancel != m_cancel || text().isEmpty();
    m_cancel = cancel;
    if (!changed) return;
    setText(QString::fromUtf8(cancel ? "取消" : "登录"));
    setAccessibleName(text());
    update();
}

// The name joins the role and the pressed state: a cancel button held down gives
// "login_btn_cancel_active".
QString IMLoginButton::imageName() const {
    return QString("login_btn_%1_%2")
        .arg(m_cancel ? "cancel" : "login", isDown() ? "active" : "normal");
}

// One of the four images over the whole frame, then the title on it.
void IMLoginButton::paintEvent(QPaintEvent*) {
    QPainter g(this);
    g.setRenderHint(QPainter::SmoothPixmapTransform);
    // The opacity stays on the painter, so it dims the title as well as the image.
    if (!isEnabled()) g.setOpacity(0.6);
    g.drawPixmap(rect(), IMImages::image(imageName()));
    g.setFont(IMDrawing::systemFont(14, true));
    g.setPen(m_cancel ? QColor(50, 50, 50) : QColor(Qt::white));
    g.drawText(rect(), Qt::AlignCenter, text());
    // The keyboard's place: the selection colour would vanish on the blue face, so a light
    // ring just inside it.
    if (IMDrawing::showsKeyboardFocus(this))
        IMDrawing::drawFocusRing(g, this, QRectF(rect()).adjusted(2, 2, -2, -2), 3,
                                 QColor(255, 255, 255, 210));
}

IMAccountPopUpButton::IMAccountPopUpButton(QWidget* parent) : QToolButton(parent) {
    setObjectName("accountPopUpButton");
    setAutoRaise(true);
    setImageName("login_input_dropdown_normal");
    connect(this, &QToolButton::clicked, this, [this] { togglePopup(); });
}

// The popup has no parent widget, so Qt would not delete it along with the button.
IMAccountPopUpButton::~IMAccountPopUpButton() { delete m_list; }

void IMAccountPopUpButton::setImageName(const QString& name) {
    m_imageName = name;
    setIcon(QIcon(IMImages::image(name)));
}

bool IMAccountPopUpButton::isListVisible() const { return m_list && m_list->isVisible(); }

void IMAccountPopUpButton::togglePopup() {
    if (!isEnabled()) return;
    if (!m_accounts || m_accounts->empty()) {
        // Nothing to open: the image flips back as the mouse comes up.
        setImageName("login_input_dropdown_normal");
        return;
    }
    // Must come first: it creates m_list and m_view on the first use, and both are used below.
    prepareAccountListWindow();
    if (m_list->isVisible()) {
        m_list->hide();
        setImageName("login_input_dropdown_normal");
    } else {
        m_view->clearSelection();
        setImageName("login_input_dropdown_active");
        m_list->show();
        m_list->raise();
        m_list->activateWindow();
    }
}

// The frame, the view and their connections are made once; the rows, size and position are redone
// on each call, so a changed account list or a moved window shows at the next opening.
void IMAccountPopUpButton::prepareAccountListWindow() {
    if (!m_list) {
        m_list = new QFrame(nullptr, Qt::Popup | Qt::FramelessWindowHint);
        m_list->setObjectName("IMAccountListWindow");
        m_list->setFrameShape(QFrame::StyledPanel);
        auto* layout = new QVBoxLayout(m_list);
        layout->setContentsMargins(1, 4, 1, 4);
        auto* table = new IMHoverTableView(m_list);
        m_view = table;
        m_view->setObjectName("accountTableView");
        // The row under the mouse reads white on the hover band.
        table->setHoverDelegate([this](int row) {
            // Goes over all rows rather than just the hovered one, so that the row the mouse left
            // turns black again.
            for (int i = 0; i < m_view->count(); ++i)
                if (QWidget* w = m_view->itemWidget(m_view->item(i)))
                    for (QLabel* l : w->findChildren<QLabel*>()) {
                        QPalette p = l->palette();
                        p.setColor(QPalette::WindowText, i == row ? Qt::white : Qt::black);
                        l->setPalette(p);
                    }
        });
        m_view->setMinimumHeight(0);
        m_view->setFrameShape(QFrame::NoFrame);
        layout->addWidget(m_view);
        connect(m_view, &QListWidget::itemClicked, this,
                [this](QListWidgetItem* item) { chooseRow(m_view->row(item)); });
        // A popup closing by a click outside restores the normal look.
        m_list->installEventFilter(this);
        // If the frame is destroyed in some other way, the next opening builds a new one and the
        // destructor deletes a null pointer.
        connect(m_list, &QObject::destroyed, this, [this] { m_list = nullptr; });
    }
    m_view->clear();
    const int count = m_accounts ? static_cast<int>(m_accounts->size()) : 0;
    for (int row = 0; row < count; ++row) {
        const IMAccountData& a = *(*m_accounts)[row];
        auto* item = new QListWidgetItem(m_view);
        item->setSizeHint(QSize(0, 30));
        auto* rowWidget = new QWidget;
        auto* h = new QHBoxLayout(rowWidget);
        h->setContentsMargins(8, 0, 4, 0);
        auto* portrait = new QLabel(rowWidget);
        QPixmap pix = a.portraitImage.isNull() ? IMImages::image("avatar_default")
                                               : QPixmap::fromImage(a.portraitImage);
        portrait->setPixmap(pix.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        auto* id = IMPlainText::plain(new QLabel(rowWidget));
        id->setText(a.accountID);
        id->setFont(IMDrawing::systemFont(14));
        auto* del = new QToolButton(rowWidget);
        del->setObjectName("deleteButton");
        del->setText(QString::fromUtf8("×"));
        del->setAccessibleName(QString::fromUtf8("删除 ") + a.accountID);
        // The index is captured by value and belongs to this filling of the list; deleteRow checks
        // its range again in case the accounts have changed since.
        connect(del, &QToolButton::clicked, this, [this, row] { deleteRow(row); });
        h->addWidget(portrait);
        h->addWidget(id, 1);
        h->addWidget(del);
        // The visible name is in a label, so the item itself has no text; this gives screen
        // readers the account.
        item->setData(Qt::AccessibleTextRole, a.accountID);
        // The view takes ownership of rowWidget, and the clear() of the next filling deletes it
        // with its item.
        m_view->setItemWidget(item, rowWidget);
    }
    // The popup is a top-level window, so its place is worked out in screen coordinates.
    auto global = [](const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); };
    QRect anchor;
    if (m_anchor) {
        // Across the field and this button, hanging from the field's own bottom edge.
        const QRect field = global(m_anchor);
        // A field 200 wide at x 100 and a button 24 wide at x 300 give a row 224 wide from x 100,
        // while top and height stay the field's.
        const QRect row = field.united(global(this));
        anchor = QRect(row.left(), field.top(), row.width(), field.height());
    } else {
        // Without a set anchor the upper half of the parent stands in: a panel 80 high gives an
        // anchor 40 high, whose bottom edge is at the panel's middle.
        const QWidget* panel = parentWidget() ? parentWidget() : this;
        const QRect p = global(panel);
        anchor = QRect(p.left(), p.top(), p.width(), p.height() / 2);
    }
    const QRect frame = IMWindowGeometry::dropDownFrame(
        anchor, listHeightForCount(count), IMWindowGeometry::availableArea(anchor.center()));
    // The list is at least 60 wide, however narrow the anchor is.
    m_list->setFixedSize(std::max(frame.width(), 60), frame.height());
    // Up to five rows fit the list's height; more scroll.
    m_view->setVerticalScrollBarPolicy(count < 6 ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    m_list->move(frame.topLeft());
}

// Covers each way the popup can close, by a click outside or by hide(). The event is only
// observed: the base class's answer is returned, so the popup still handles it.
bool IMAccountPopUpButton::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list && event->type() == QEvent::Hide)
        setImageName("login_input_dropdown_normal");
    return QToolButton::eventFilter(watched, event);
}

// Hides the popup whether or not the row is valid; the delegate hears only of a row that is in the
// list.
void IMAccountPopUpButton::chooseRow(int row) {
    if (m_accounts && row >= 0 && row < static_cast<int>(m_accounts->size()) && m_delegate) {
        // A copy, because the delegate may change the account list while it handles the choice,
        // and a reference into the list could then dangle.
        const IMAccountData chosen = *(*m_accounts)[row];
        if (m_list) m_list->hide();
        setImageName("login_input_dropdown_normal");
        m_delegate->selectAccountData(chosen);
        return;
    }
    if (m_list) m_list->hide();
    setImageName("login_input_dropdown_normal");
}

// The popup is hidden before the checks, so it closes even when nothing is deleted. The rows are
// not touched here; the next opening rebuilds them from the account list.
void IMAccountPopUpButton::deleteRow(int row) {
    if (m_list) m_list->hide();
    setImageName("login_input_dropdown_normal");
    if (!m_accounts || row < 0 || row >= static_cast<int>(m_accounts->size()) || !m_delegate)
        return;
    // Copied out for the same reason as in chooseRow: the entry may be gone before the delegate
    // has finished with its ID.
    const QString id = (*m_accounts)[row]->accountID;
    m_delegate->deleteAccountWithID(id);
}
