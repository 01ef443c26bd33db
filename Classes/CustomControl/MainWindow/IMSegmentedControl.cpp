/*
 * Draws a row of tab buttons and keeps one of them marked as selected. The control owns the
 * buttons and the selected index; each button knows only its own status, its two image names and
 * its text. A click runs setSelectedSegment(), which moves the mark from the old button to the new
 * one, and then the owner's callback, which therefore already sees the new index. Selecting from
 * code moves the mark without calling back.
 */
#include "Classes/CustomControl/MainWindow/IMSegmentedControl.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "Classes/CustomControl/IMDrawing.h"
#include "Classes/CustomControl/IMImages.h"

IMSegmentedButton::IMSegmentedButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    IMDrawing::followKeyboardFocus();
}

void IMSegmentedButton::setStatusType(int type) {
    if (type == m_status) return;
    m_status = type;
    update();
}

void IMSegmentedButton::setImages(const QString& normal, const QString& selected) {
    m_normal = normal;
    m_selected = selected;
    update();
}

void IMSegmentedButton::paintEvent(QPaintEvent*) {
    QPainter g(this);
    g.setRenderHint(QPainter::Antialiasing);
    // The rectangle ends half a point below the widget, so the shape runs off the lower edge
    // instead of stopping above it.
    const QRectF r = QRectF(rect()).adjusted(0.5, 2.5, -0.5, 0.5);
    if (m_status == 1) {
        // The selected tab: white, rounded at the top, joined to the list below it.
        QLinearGradient fill(0, r.top(), 0, r.bottom());
        fill.setColorAt(0, Qt::white);
        fill.setColorAt(1, QColor(246, 250, 253));
        g.setPen(QPen(QColor(178, 200, 216), 1));
        g.setBrush(fill);
        QPainterPath tab;
        tab.moveTo(r.bottomLeft());
        tab.lineTo(r.left(), r.top() + 4);
        tab.quadTo(r.topLeft(), QPointF(r.left() + 4, r.top()));
        tab.lineTo(r.right() - 4, r.top());
        tab.quadTo(r.topRight(), QPointF(r.right(), r.top() + 4));
        // The path is left open: the brush fills it as if it were closed, but the pen draws no
        // line along the foot.
        tab.lineTo(r.bottomRight());
        g.drawPath(tab);
        g.setPen(QPen(QColor(84, 173, 219), 2));
        g.drawLine(QPointF(r.left() + 6, r.top() + 1), QPointF(r.right() - 6, r.top() + 1));
    } else if (isEnabled() && underMouse()) {
        g.setPen(Qt::NoPen);
        g.setBrush(QColor(225, 238, 248));
        g.drawRoundedRect(r.adjusted(2, 1, -2, -2), 4, 4);
    }
    const QPixmap icon = IMImages::image(imageName());
    QFont f = font();
    f.setPixelSize(12);
    // Set before the text is measured, because bold text is wider and the centring below depends
    // on it.
    f.setBold(m_status == 1);
    g.setFont(f);
    const QFontMetrics fm(f);
    // Icon, a gap of 4 and text are centred as one block: 16 + 4 + 40 makes 60, so in a button 100
    // wide the icon starts at 20 and the text at 40.
    const int width = icon.width() + 4 + fm.horizontalAdvance(text());
    const int x = (this->width() - width) / 2;
    // Set only now, so a disabled segment fades its icon and text but not the tab behind them.
    if (!isEnabled()) g.setOpacity(0.45);
    g.drawPixmap(x, (height() - icon.height()) / 2 + 1, icon);
    g.setPen(m_status == 1 ? QColor(30, 80, 120) : QColor(90, 90, 90));
    g.drawText(QRect(x + icon.width() + 4, 1, width, height()), Qt::AlignVCenter | Qt::AlignLeft,
               text());
    if (IMDrawing::showsKeyboardFocus(this))
        IMDrawing::drawFocusRing(g, this, QRectF(rect()).adjusted(1, 2, -1, -1), 4);
}

IMSegmentedControl::IMSegmentedControl(QWidget* parent) : QWidget(parent) {
    setObjectName("segmentedControl");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(2);
    setFixedHeight(32);
}

// Rebuilds all segments, so images, texts and enabled states set on the old buttons are gone and
// must be set again. Deleting a button also takes it out of the layout. The selected index
// survives the rebuild.
void IMSegmentedControl::setSegmentedCount(int count) {
    for (IMSegmentedButton* b : m_buttons) delete b;
    m_buttons.clear();
    for (int i = 0; i < count; ++i) {
        auto* b = new IMSegmentedButton(this);
        b->setObjectName(QString("segment%1").arg(i));
        // Equal widths: the layout shares the control's width among the segments.
        layout()->addWidget(b);
        // A click on the segment already selected still reaches the owner.
        connect(b, &QAbstractButton::clicked, this, [this, i] {
            setSelectedSegment(i);
            if (segmentedControlClicked) segmentedControlClicked(this);
        });
        m_buttons.push_back(b);
    }
    if (m_selected < count) m_buttons[m_selected]->setStatusType(1);
}

// The index is stored even when no such button exists yet: 2 set before setSegmentedCount(3) is
// marked once the buttons are made.
void IMSegmentedControl::setSelectedSegment(int index) {
    if (index >= 0 && index < segmentedCount()) {
        if (m_selected != index && m_selected >= 0 && m_selected < segmentedCount())
            m_buttons[m_selected]->setStatusType(0);
        m_buttons[index]->setStatusType(1);
    }
    m_selected = index;
}

void IMSegmentedControl::setSegmentedImageWithSegmentedIndex(int index, const QString& normal,
                                                             const QString& selected) {
    if (IMSegmentedButton* b = button(index)) b->setImages(normal, selected);
}

void IMSegmentedControl::setControlEnable(bool enabled) {
    for (IMSegmentedButton* b : m_buttons) b->setEnabled(enabled);
}

IMSegmentedButton* IMSegmentedControl::button(int index) const {
    return index >= 0 && index < segmentedCount() ? m_buttons[index] : nullptr;
}

void IMSegmentedControl::paintEvent(QPaintEvent*) {
    // The base line the tabs stand on.
    QPainter g(this);
    g.setPen(QColor(178, 200, 216));
    g.drawLine(0, height() - 1, width(), height() - 1);
}
