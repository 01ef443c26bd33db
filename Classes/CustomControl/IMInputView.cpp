#include "Classes/CustomControl/IMInputView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "Classes/CustomControl/AccountInputControl/IMAccountInputControls.h"

namespace {
// While showing, the value reads as a label over the view's own (hover) background.
const QString kShowing = QStringLiteral("QLineEdit { background: transparent; }");
}  // namespace

IMInputView::IMInputView(QWidget* parent) : QWidget(parent) {
    m_field = new IMFormattedTextField(this);
    m_field->setFormatter(&m_formatter);
    m_field->setFrame(false);
    m_field->setReadOnly(true);
    m_field->setFocusPolicy(Qt::ClickFocus);
    m_field->setStyleSheet(kShowing);
    m_field->installEventFilter(this);
    // Clicks elsewhere in the window end the edit: the application sees them all first.
    qApp->installEventFilter(this);
    showTitle();
}

IMInputView::~IMInputView() {
    if (qApp) qApp->removeEventFilter(this);
}

void IMInputView::setTitle(const QString& title) {
    m_title = title;
    if (!isEditing()) showTitle();
}

void IMInputView::setPlaceholder(const QString& text) {
    if (!text.isNull()) m_field->setPlaceholderText(text);
}

void IMInputView::setTitleColor(const QColor& color) {
    m_titleColor = color;
    QPalette p = m_field->palette();
    p.setColor(QPalette::Text, color);
    m_field->setPalette(p);
}

void IMInputView::setTitleFont(const QFont& font) { m_field->setFont(font); }

void IMInputView::setMarginOffset(int margin) {
    m_margin = margin;
    m_field->setGeometry(rect().adjusted(m_margin, m_margin, -m_margin, -m_margin));
}

void IMInputView::setMaxInputLength(int bytes) {
    m_formatter.isHaveLengthLimit = bytes > 0;
    m_formatter.maxLength = bytes;
}

void IMInputView::setIsEnable(bool enable) {
    m_enabled = enable;
    m_field->setEnabled(enable);
    if (!enable) {
        m_isHover = false;
        m_field->setReadOnly(true);
    }
    update();
}

bool IMInputView::isEditing() const { return !m_field->isReadOnly(); }

void IMInputView::startEditing() {
    m_field->setReadOnly(false);
    m_field->setFrame(true);
    m_field->setStyleSheet(QString());
    update();
}

void IMInputView::endEditing() {
    m_title = m_field->text();
    m_field->setReadOnly(true);
    m_field->setFrame(false);
    m_field->setStyleSheet(kShowing);
    m_field->clearFocus();
    update();
    if (m_didEnd) m_didEnd(this);
    showTitle();
}

void IMInputView::showTitle() {
    m_field->setText(title());
    m_field->setCursorPosition(0);
}

bool IMInputView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (watched == m_field) {
            if (m_enabled && !isEditing() && mouse->button() == Qt::LeftButton) startEditing();
            return false;
        }
        // Only a widget's own press counts (the application filter also sees the window's).
        QWidget* target = qobject_cast<QWidget*>(watched);
        if (!target || !m_enabled || mouse->button() != Qt::LeftButton) return false;
        if (target->window() != window() || target == m_field || m_field->isAncestorOf(target))
            return false;
        if (target->isWindow() && !target->rect().contains(mouse->position().toPoint()))
            return false;
        // A press unhandled by its widget travels up to the parents, and each sees it anew.
        if (m_lastPress == mouse->timestamp()) return false;
        m_lastPress = mouse->timestamp();
        endEditing();
        return false;
    }
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (isEditing() && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
            endEditing();
            return true;
        }
    }
    return false;
}

void IMInputView::resizeEvent(QResizeEvent*) { setMarginOffset(m_margin); }

void IMInputView::enterEvent(QEnterEvent*) {
    if (!m_enabled) return;
    m_isHover = true;
    update();
}

void IMInputView::leaveEvent(QEvent*) {
    if (!m_enabled) return;
    m_isHover = false;
    update();
}

void IMInputView::paintEvent(QPaintEvent*) {
    if (!m_isHover || !m_hover.isValid() || isEditing()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    p.fillPath(path, m_hover);
}
