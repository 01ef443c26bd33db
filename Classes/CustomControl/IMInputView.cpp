#include "Classes/CustomControl/IMInputView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTimer>

#include "Classes/CustomControl/AccountInputControl/IMAccountInputControls.h"
#include "Classes/CustomControl/IMDrawing.h"

namespace {
// While showing, the field is a transparent layer that takes the click; the view draws the
// value under it. While editing, it is a framed field on the control background.
const QString kShowing = QStringLiteral("QLineEdit { background: transparent; border: none; }");
const QString kEditing = QStringLiteral(
    "QLineEdit { background: palette(base); border: 1px solid rgb(150, 170, 190);"
    " border-radius: 3px; }");
// The line edit's own inset of its text, so the value does not move when editing starts.
const int kTextInset = 2;
}  // namespace

IMInputView::IMInputView(QWidget* parent) : QWidget(parent) {
    m_field = new IMFormattedTextField(this);
    m_field->setFormatter(&m_formatter);
    m_field->setFrame(false);
    m_field->setReadOnly(true);
    // Tab reaches the view too; Return then starts the edit a click would.
    m_field->setFocusPolicy(Qt::StrongFocus);
    IMDrawing::followKeyboardFocus();
    m_field->setStyleSheet(kShowing);
    m_field->installEventFilter(this);
    setAttribute(Qt::WA_Hover);
    // Clicks elsewhere in the window end the edit: the application sees them all first.
    qApp->installEventFilter(this);
    applyFieldLook();
    showTitle();
}

IMInputView::~IMInputView() {
    if (qApp) qApp->removeEventFilter(this);
}

void IMInputView::setTitle(const QString& title) {
    m_title = title;
    if (!isEditing()) showTitle();
    update();
}

void IMInputView::setPlaceholder(const QString& text) {
    if (text.isNull()) return;
    m_placeholder = text;
    m_field->setPlaceholderText(text);
    update();
}

void IMInputView::setTitleColor(const QColor& color) {
    if (!color.isValid()) return;
    m_titleColor = color;
    applyFieldLook();
}

void IMInputView::setTitleFont(const QFont& font) {
    m_titleFont = font;
    m_hasTitleFont = true;
    m_field->setFont(font);
    update();
}

void IMInputView::setHoverBackgroundColor(const QColor& color) {
    m_hover = color;
    update();
}

void IMInputView::setCornerRadius(qreal radius) {
    m_radius = radius;
    update();
}

void IMInputView::setMarginOffset(int margin) {
    m_margin = margin;
    m_field->setGeometry(rect().adjusted(m_margin, m_margin, -m_margin, -m_margin));
    update();
}

void IMInputView::setMaxInputLength(int bytes) {
    m_formatter.maxLength = bytes;
    if (bytes > 0) m_formatter.isHaveLengthLimit = true;
}

void IMInputView::setLineBreakMode(unsigned mode) {
    m_lineBreakMode = mode;
    update();
}

void IMInputView::setTextAlignment(unsigned alignment) {
    m_textAlignment = alignment;
    m_field->setAlignment(qtAlignment());
    update();
}

Qt::Alignment IMInputView::qtAlignment() const {
    switch (m_textAlignment) {
        case 1:
            return Qt::AlignRight | Qt::AlignVCenter;
        case 2:
            return Qt::AlignHCenter | Qt::AlignVCenter;
        case 3:
            return Qt::AlignJustify | Qt::AlignVCenter;
        default:
            return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

void IMInputView::setIsEnable(bool enable) {
    m_enabled = enable;
    m_field->setEnabled(enable);
    if (!enable) {
        m_isHover = false;
        if (isEditing()) {
            m_field->setReadOnly(true);
            m_field->setStyleSheet(kShowing);
            applyFieldLook();
        }
    }
    m_field->setCursor(enable ? Qt::IBeamCursor : Qt::ArrowCursor);
    update();
}

bool IMInputView::isEditing() const { return !m_field->isReadOnly(); }

bool IMInputView::drawsHoverBackground() const {
    return m_enabled && m_isHover && m_hover.isValid() && !isEditing();
}

// Showing: the field's own text and placeholder are invisible, the view draws them. Editing:
// the field draws the text in the title colour.
void IMInputView::applyFieldLook() {
    QPalette p = m_field->palette();
    const QColor text = m_titleColor.isValid() ? m_titleColor : palette().color(QPalette::Text);
    if (isEditing()) {
        p.setColor(QPalette::Text, text);
        p.setColor(QPalette::PlaceholderText, QColor(170, 170, 170));
        p.setColor(QPalette::Highlight, palette().color(QPalette::Highlight));
        p.setColor(QPalette::HighlightedText, palette().color(QPalette::HighlightedText));
    } else {
        // Tab into the showing view selects the hidden text: that selection stays unseen too.
        for (QPalette::ColorRole role : {QPalette::Text, QPalette::PlaceholderText,
                                         QPalette::Highlight, QPalette::HighlightedText})
            p.setColor(role, Qt::transparent);
    }
    m_field->setPalette(p);
    m_field->setCursor(m_enabled ? Qt::IBeamCursor : Qt::ArrowCursor);
    update();
}

void IMInputView::startEditing() {
    m_field->setReadOnly(false);
    m_field->setStyleSheet(kEditing);
    applyFieldLook();
}

void IMInputView::endEditing() {
    m_title = m_field->text();
    m_field->setReadOnly(true);
    m_field->setStyleSheet(kShowing);
    m_field->clearFocus();
    applyFieldLook();
    if (m_didEnd) m_didEnd(this);
    showTitle();
}

void IMInputView::cancelEditing() {
    m_field->setReadOnly(true);
    m_field->setStyleSheet(kShowing);
    applyFieldLook();
    showTitle();
}

void IMInputView::showTitle() {
    m_field->setText(title());
    m_field->setCursorPosition(0);
    update();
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
        if (!isEditing() && m_enabled && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
            startEditing();
            return true;
        }
        if (isEditing() && key == Qt::Key_Escape) {
            // Esc drops the typed text: the value stays as it was, and nobody is told.
            cancelEditing();
            return true;
        }
    }
    // The ring the showing view draws follows the field's focus.
    if (watched == m_field &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    if (watched == m_field && event->type() == QEvent::FocusOut && isEditing()) {
        // The keyboard took the focus to another control of this window (Tab): that ends the
        // edit as a click there would. Focus leaving with the window (another window, a
        // menu) keeps it.
        QTimer::singleShot(0, this, [this] {
            if (isEditing() && window()->focusWidget() != m_field) endEditing();
        });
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
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipPath(IMDrawing::roundedRect(QRectF(rect()), m_radius));
    if (drawsHoverBackground()) p.fillRect(rect(), m_hover);
    if (isEditing()) return;
    // Reached by Tab and not yet editing: the ring around the view (the edit look is its own).
    if (m_enabled && IMDrawing::showsKeyboardFocus(m_field))
        IMDrawing::drawFocusRing(p, this, rect(), std::max<qreal>(m_radius, 3));
    const QString value = title();
    const bool placeholder = value.isEmpty();
    const QString text = placeholder ? m_placeholder : value;
    if (text.isEmpty()) return;
    const QFont font = m_hasTitleFont ? m_titleFont : m_field->font();
    QColor colour = m_titleColor.isValid() ? m_titleColor : palette().color(QPalette::Text);
    if (placeholder) colour = QColor(170, 170, 170);
    if (!m_enabled) colour.setAlphaF(colour.alphaF() * 0.6);
    p.setFont(font);
    p.setPen(colour);
    const QRect box = m_field->geometry().adjusted(kTextInset, 0, -kTextInset, 0);
    const QFontMetrics fm(font);
    const Qt::Alignment align = qtAlignment();
    switch (m_lineBreakMode) {
        case 0:
        case 1: {
            // Wrapped: as many whole lines as the box holds, centred as a block.
            QTextOption option(align & Qt::AlignHorizontal_Mask);
            option.setWrapMode(m_lineBreakMode == 0 ? QTextOption::WordWrap
                                                    : QTextOption::WrapAtWordBoundaryOrAnywhere);
            QTextLayout layout(text, font);
            layout.setTextOption(option);
            layout.beginLayout();
            qreal height = 0;
            std::vector<QTextLine> lines;
            for (;;) {
                QTextLine line = layout.createLine();
                if (!line.isValid()) break;
                line.setLineWidth(box.width());
                if (!lines.empty() && height + line.height() > box.height()) break;
                line.setPosition(QPointF(0, height));
                height += line.height();
                lines.push_back(line);
            }
            layout.endLayout();
            const qreal top = box.y() + std::max<qreal>(0, (box.height() - height) / 2);
            for (const QTextLine& line : lines) line.draw(&p, QPointF(box.x(), top));
            break;
        }
        case 2:
            p.drawText(box, align | Qt::TextSingleLine, text);
            break;
        default: {
            const Qt::TextElideMode mode = m_lineBreakMode == 3   ? Qt::ElideLeft
                                           : m_lineBreakMode == 5 ? Qt::ElideMiddle
                                                                  : Qt::ElideRight;
            p.drawText(box, align | Qt::TextSingleLine, fm.elidedText(text, mode, box.width()));
            break;
        }
    }
}
