/*
 * Implements a pop-up button with its own drawn menu in three layers: the button, a frameless
 * popup window, and the view that lays out and paints the rows. A press on the button fetches the
 * items, sizes and places the window and shows it; the popup then gets the mouse, so the release
 * of that same press arrives in the view and is handed back to the button through the window's
 * callbacks. m_pressAt, the time of the opening press or -1 when none is pending, decides whether
 * a release belongs to that press or is a choice. A choice flashes its row, hides the window and
 * then calls the chooser.
 */
#include "Classes/CustomControl/StatusPopUpButton/IMStatusMenuView.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include "Classes/CustomControl/IMDrawing.h"
#include "Classes/CustomControl/IMImages.h"
#include "Classes/Utility/IMWindowGeometry.h"

namespace {
const QColor kGreyTitle(110, 110, 110);
const int kRowHeight = 30;

// Used both for measuring and for painting, so the row widths fit the text drawn in them.
QFont TitleFont(const IMStatusMenuItem& item) {
    return item.hasTitleFont ? item.titleFont : IMDrawing::systemFont(12);
}
QPixmap Separator() { return IMImages::image("state_popup_hr"); }
}  // namespace

// The view --------------------------------------------------------------------------------

const QColor IMStatusMenuView::kHoverColor(84, 173, 219);

IMStatusMenuView::IMStatusMenuView(QWidget* parent) : QWidget(parent) {
    setObjectName("IMStatusMenuView");
    setMouseTracking(true);
}

// Replaces the list and lays it out at once. Pointers obtained from visibleItem() do not survive
// this call.
void IMStatusMenuView::setMenuItemArray(std::vector<IMStatusMenuItem> items) {
    m_items = std::move(items);
    m_selected = -1;
    calculateSize();
}

// The index counts shown rows, not the item array: with the second of three items hidden, index 1
// is the third item.
const IMStatusMenuItem* IMStatusMenuView::visibleItem(int index) const {
    if (index < 0 || index >= static_cast<int>(m_visible.size())) return nullptr;
    return &m_items[m_visible[index]];
}

// Lays out the shown rows from top to bottom and resizes the view to them. m_visible and m_rects
// stay parallel: entry i of each describes the same row. With no rows the height is 0, without
// room for the pointer.
QSize IMStatusMenuView::calculateSize() {
    m_visible.clear();
    m_rects.clear();
    std::vector<int> heights;
    int width = 0, total = 0;
    for (size_t i = 0; i < m_items.size(); ++i) {
        const IMStatusMenuItem& item = m_items[i];
        if (item.isHidden) continue;
        int h = 0, w = 0;
        if (item.isSeparateLine) {
            h = Separator().height();
        } else {
            const QFontMetrics fm(TitleFont(item));
            h = kRowHeight;
            // A row is 30 high unless its image or font is taller.
            if (!item.image.isNull() && item.image.height() >= kRowHeight) h = item.image.height();
            if (!item.title.isEmpty() && fm.height() > h) h = fm.height();
            // A 16-wide image with a 30-wide title needs 16 + 20 + 12 + 30 + 26 = 104; the same
            // title alone needs 20 + 30 + 26 = 76.
            w = item.image.isNull() ? 20 : item.image.width() + 20;
            if (!item.title.isEmpty())
                w += (item.image.isNull() ? 0 : 12) + fm.horizontalAdvance(item.title) + 26;
        }
        m_visible.push_back(static_cast<int>(i));
        heights.push_back(h);
        width = std::max(width, w);
        total += h;
    }
    // Needs a second pass, because all rows get the width of the widest one, known only after the
    // first.
    int y = kPointerHeight;
    for (int h : heights) {
        m_rects.emplace_back(0, y, width, h);
        y += h;
    }
    m_content = QRect(0, kPointerHeight, width, total);
    const QSize size(width, total == 0 ? 0 : total + kPointerHeight);
    resize(size);
    return size;
}

// Joins the rounded body and the pointer above it into one path, so a stroke shows no line between
// them. The pointer's base lies 1 point inside the body to make them overlap. At inset 0 and width
// 104 the base runs from 44 to 60 and the tip is at (52, 0).
QPainterPath IMStatusMenuView::outline(qreal inset) const {
    QPainterPath body =
        IMDrawing::roundedRect(QRectF(inset, kPointerHeight + inset, width() - 2 * inset,
                                      std::max<qreal>(0, height() - kPointerHeight - 2 * inset)),
                               5);
    QPainterPath pointer;
    const qreal mid = width() / 2.0;
    pointer.moveTo(mid - 8 + inset, kPointerHeight + inset + 1);
    pointer.lineTo(mid, inset * 2);
    pointer.lineTo(mid + 8 - inset, kPointerHeight + inset + 1);
    pointer.closeSubpath();
    return body.united(pointer).simplified();
}

// Returns -1 outside the rows, the pointer area included. Separators do have an index, so callers
// must check for them.
int IMStatusMenuView::indexAt(const QPoint& pos) const {
    if (!m_content.contains(pos)) return -1;
    for (size_t i = 0; i < m_rects.size(); ++i)
        if (m_rects[i].contains(pos)) return static_cast<int>(i);
    return -1;
}

void IMStatusMenuView::hoverAt(const QPoint& pos) {
    const int at = indexAt(pos);
    if (at == m_selected) return;
    m_selected = at;
    update();
}

void IMStatusMenuView::mouseMoveEvent(QMouseEvent* event) { hoverAt(event->position().toPoint()); }

void IMStatusMenuView::mousePressEvent(QMouseEvent*) {
    // The cast requires the view to sit inside an IMStatusMenuWindow. A new press in the menu ends
    // the claim of the opening press, so its release counts as a choice.
    auto* w = static_cast<IMStatusMenuWindow*>(window());
    if (w->pressInside) w->pressInside();
}

void IMStatusMenuView::mouseReleaseEvent(QMouseEvent* event) {
    auto* w = static_cast<IMStatusMenuWindow*>(window());
    // True means the button has dealt with the release, including any choice; going on would
    // handle it twice.
    if (w->releaseOfOpeningPress && w->releaseOfOpeningPress(event->globalPosition().toPoint()))
        return;
    releaseAt(event->position().toPoint());
}

// Ends a mouse release or a key choice. Outside the rows the menu closes at once; on a row it
// closes after two flash steps. A separator flashes nothing visible and closes the menu without a
// choice.
void IMStatusMenuView::releaseAt(const QPoint& pos) {
    QWidget* menuWindow = window();
    if (!m_content.contains(pos)) {
        menuWindow->hide();
        return;
    }
    const int at = indexAt(pos);
    // The chosen item flashes: off, on again, then the choice lands and the menu closes.
    m_selected = -1;
    update();
    // The view is the timer's context object, so a pending step is dropped if the view is
    // destroyed.
    QTimer::singleShot(m_flashStepMs, this, [this, at] {
        m_selected = at;
        update();
        QTimer::singleShot(m_flashStepMs, this, [this, at] {
            const IMStatusMenuItem* item = visibleItem(at);
            // Copied before hiding, since the item array may be refilled before the chooser is
            // done with the item; afterwards the pointer is only tested for null.
            const IMStatusMenuItem chosen = item ? *item : IMStatusMenuItem{};
            window()->hide();
            if (item && !chosen.isSeparateLine && m_chooser) m_chooser(chosen);
        });
    });
}

void IMStatusMenuView::showEvent(QShowEvent*) { m_selected = -1; }
void IMStatusMenuView::hideEvent(QHideEvent*) { m_selected = -1; }

void IMStatusMenuView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPainterPath shape = outline();
    p.fillPath(shape, palette().color(QPalette::Base));
    const int last = static_cast<int>(m_rects.size()) - 1;
    for (int i = 0; i <= last; ++i) {
        const IMStatusMenuItem& item = m_items[m_visible[i]];
        const QRect r = m_rects[i];
        if (item.isSeparateLine) {
            const QPixmap hr = Separator();
            p.drawPixmap(QRect(r.x() + 2, r.y() + (r.height() - hr.height()) / 2, r.width() - 4,
                               hr.height()),
                         hr);
            continue;
        }
        const bool hovered = i == m_selected;
        if (hovered) {
            p.save();
            // The end items follow the body's rounded corners.
            QPainterPath clip;
            clip.addRect(r);
            // The rounded rectangle reaches 4 points below the row, so its lower corners fall
            // outside the clip and only the upper ones are cut. The last row does the reverse, and
            // a single row gets all four.
            if (i == 0) clip = clip.intersected(IMDrawing::roundedRect(r.adjusted(0, 0, 0, 4), 4));
            if (i == last)
                clip = clip.intersected(IMDrawing::roundedRect(r.adjusted(0, -4, 0, 0), 4));
            p.fillPath(clip, kHoverColor);
            p.restore();
        }
        int x = r.x() + 20;
        if (!item.image.isNull()) {
            // The size in points, not pixels, keeps a high-resolution image centred.
            const QSize s = item.image.deviceIndependentSize().toSize();
            p.drawPixmap(QPoint(x, r.y() + (r.height() - s.height()) / 2), item.image);
            x = r.x() + 44;
        }
        if (item.title.isEmpty()) continue;
        p.setFont(TitleFont(item));
        p.setPen(hovered                     ? QColor(Qt::white)
                 : item.titleColor.isValid() ? item.titleColor
                                             : kGreyTitle);
        p.drawText(QRect(x, r.y(), r.right() - x, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   item.title);
    }
    // No window shadow without a compositor: a fine edge keeps the body apart from the window
    // under it.
    p.setPen(QPen(QColor(140, 158, 176), 1));
    p.setBrush(Qt::NoBrush);
    // The half-point inset keeps the 1-point line inside the window's mask.
    p.drawPath(outline(0.5));
}

// The window ------------------------------------------------------------------------------

IMStatusMenuWindow::IMStatusMenuWindow(QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint) {
    setObjectName("IMStatusMenuWindow");
    // A click on the button that closes the menu must not open it again.
    setAttribute(Qt::WA_NoMouseReplay);
    setMouseTracking(true);
    m_view = new IMStatusMenuView(this);
}

// Takes the size the view gave itself in calculateSize(), so the items must be set first. The mask
// cuts the window to the outline, leaving the area beside the pointer outside it.
void IMStatusMenuWindow::fitToView() {
    resize(m_view->size());
    m_view->move(0, 0);
    setMask(QRegion(m_view->outline().toFillPolygon().toPolygon()));
}

void IMStatusMenuWindow::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    if (didHide) didHide();
}

// Moves and chooses through the same hoverAt() and releaseAt() as the mouse, aiming at row
// centres. Return, Enter and Space do nothing while no row is highlighted.
void IMStatusMenuWindow::keyPressEvent(QKeyEvent* e) {
    // The keyboard walks the presence items, skipping separators.
    const int n = static_cast<int>(m_view->itemRects().size());
    auto step = [&](int from, int by) {
        // Returns the starting index when no further item lies that way, so the highlight stops at
        // the ends instead of wrapping.
        for (int i = from + by; i >= 0 && i < n; i += by)
            if (!m_view->visibleItem(i)->isSeparateLine) return i;
        return from;
    };
    const int at = m_view->currentSelectedIndex();
    switch (e->key()) {
        case Qt::Key_Escape:
            hide();
            return;
        case Qt::Key_Up:
        case Qt::Key_Down: {
            // With nothing highlighted, Down starts from -1 and reaches the first item, Up starts
            // from n and reaches the last. If there is none, the start itself comes back and the
            // range check below rejects it.
            const int next = step(at < 0 ? (e->key() == Qt::Key_Up ? n : -1) : at,
                                  e->key() == Qt::Key_Up ? -1 : 1);
            if (next >= 0 && next < n) m_view->hoverAt(m_view->itemRects()[next].center());
            return;
        }
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            if (at >= 0) m_view->releaseAt(m_view->itemRects()[at].center());
            return;
        default:
            QWidget::keyPressEvent(e);
    }
}

// The button ------------------------------------------------------------------------------

IMStatusPopUpButton::IMStatusPopUpButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName("statusPopUpButton");
    setAttribute(Qt::WA_Hover);
    // Only Tab gives the button focus; a mouse click does not.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    IMDrawing::followKeyboardFocus();
    // The menu opens on the press (mouse or keyboard), as a pop-up button does.
    connect(this, &QAbstractButton::pressed, this, [this] { pressedNow(); });
}

// The window is created without a parent, so Qt would not delete it with the button. Its callbacks
// capture this button and must not outlive it.
IMStatusPopUpButton::~IMStatusPopUpButton() { delete m_window; }

// Only differences between two readings matter. The built-in clock starts at 0, so a reading
// cannot be confused with the -1 of no pending press.
qint64 IMStatusPopUpButton::now() const {
    if (m_now) return m_now();
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    return clock.elapsed();
}

// Kept here as well as in the view, because the window is made only when first needed;
// prepareWindow() passes the stored value on.
void IMStatusPopUpButton::setChooser(std::function<void(const IMStatusMenuItem&)> chooser) {
    m_chooser = std::move(chooser);
    if (m_window) m_window->view()->setChooser(m_chooser);
}

void IMStatusPopUpButton::setFlashStepMs(int ms) {
    m_flashStepMs = ms;
    if (m_window) m_window->view()->setFlashStepMs(ms);
}

bool IMStatusPopUpButton::isMenuVisible() const { return m_window && m_window->isVisible(); }

QString IMStatusPopUpButton::backgroundImageName() const {
    switch (m_status) {
        case kPressed:
            return "state_btn_active_msk";
        case kHover:
            return "state_btn_hover";
        default:
            return "state_btn_normal";
    }
}

QSize IMStatusPopUpButton::sizeHint() const { return IMImages::image("state_btn_normal").size(); }

void IMStatusPopUpButton::setStatus(EStatus s) {
    if (s == m_status) return;
    m_status = s;
    update();
}

IMStatusPopUpButton::EStatus IMStatusPopUpButton::restingStatus() const {
    return isEnabled() && underMouse() ? kHover : kNormal;
}

// Creates the window once, but refills, resizes and places it on every call. The order matters:
// the items set the view's size, the window takes that size, and the placement depends on it.
void IMStatusPopUpButton::prepareWindow() {
    if (!m_window) {
        m_window = new IMStatusMenuWindow;
        m_window->view()->setChooser(m_chooser);
        m_window->view()->setFlashStepMs(m_flashStepMs);
        // The menu closing by any way (a choice, a click outside) leaves the button at rest.
        m_window->didHide = [this] {
            m_pressAt = -1;
            setStatus(restingStatus());
        };
        m_window->pressInside = [this] { m_pressAt = -1; };
        m_window->releaseOfOpeningPress = [this](const QPoint& global) {
            // Without a pending press the release is left to the view, which treats it as a
            // choice.
            if (m_pressAt < 0) return false;
            menuWindowReleasedAt(global);
            return true;
        };
    }
    m_window->view()->setMenuItemArray(m_items ? m_items() : std::vector<IMStatusMenuItem>{});
    m_window->fitToView();
    const QRect button(mapToGlobal(QPoint(0, 0)), size());
    m_window->move(
        IMWindowGeometry::popUpMenuFrame(button, m_window->size(), 4,
                                         IMWindowGeometry::availableArea(button.center()))
            .topLeft());
}

void IMStatusPopUpButton::pressedNow() {
    if (!isEnabled()) return;
    // Read before anything changes: it decides whether this press opens the menu or closes it.
    const bool wasOpen = isMenuVisible();
    m_pressAt = now();
    setStatus(kPressed);
    const std::vector<IMStatusMenuItem> items =
        m_items ? m_items() : std::vector<IMStatusMenuItem>{};
    if (items.empty()) return;
    prepareWindow();
    if (wasOpen) {
        m_window->hide();
    } else {
        // The status stays pressed while the menu is open; didHide resets it.
        m_window->show();
        m_window->raise();
        m_window->activateWindow();
        // The rest of this press belongs to the menu window now.
        setDown(false);
    }
}

// Judges the release of the opening press by how long it was held. After a short click m_pressAt
// is -1 and the menu stays, so the next release chooses; a long hold chooses the row under the
// mouse, or closes the menu when released outside the rows.
void IMStatusPopUpButton::menuWindowReleasedAt(const QPoint& global) {
    if (m_pressAt < 0) return;
    const qint64 held = now() - m_pressAt;
    m_pressAt = -1;
    // A click leaves the menu open; a press held longer ends with its release.
    if (held > kPressRuleMs && m_window)
        m_window->view()->releaseAt(m_window->view()->mapFromGlobal(global));
    if (!isMenuVisible()) setStatus(restingStatus());
    update();
}

// Handles a release that reaches the button itself. With the menu open the pressed look remains.
void IMStatusPopUpButton::mouseReleaseEvent(QMouseEvent* e) {
    if (isEnabled()) {
        m_pressAt = -1;
        if (!isMenuVisible()) setStatus(restingStatus());
    }
    QAbstractButton::mouseReleaseEvent(e);
}

void IMStatusPopUpButton::enterEvent(QEnterEvent* e) {
    if (isEnabled() && !isMenuVisible()) setStatus(kHover);
    QAbstractButton::enterEvent(e);
}

void IMStatusPopUpButton::leaveEvent(QEvent* e) {
    if (isEnabled() && !isMenuVisible()) setStatus(kNormal);
    QAbstractButton::leaveEvent(e);
}

void IMStatusPopUpButton::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange && !isEnabled()) {
        // An open menu must not offer choices for a disabled button.
        if (m_window) m_window->hide();
        setStatus(kNormal);
    }
    QAbstractButton::changeEvent(e);
}

void IMStatusPopUpButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!isEnabled()) p.setOpacity(0.5);
    const QPixmap background = IMImages::image(backgroundImageName());
    const QRect bg(std::max(0, (width() - background.width()) / 2),
                   std::max(0, (height() - background.height()) / 2), background.width(),
                   background.height());
    const QPixmap presence = icon().pixmap(iconSize());
    const QSize s = presence.deviceIndependentSize().toSize();
    const QPoint at(bg.x() + 5, (height() - s.height()) / 2);
    // While pressed, the background image is drawn over the presence icon; otherwise it lies
    // beneath.
    if (m_status == kPressed) {
        p.drawPixmap(at, presence);
        p.drawPixmap(bg.topLeft(), background);
    } else {
        p.drawPixmap(bg.topLeft(), background);
        p.drawPixmap(at, presence);
    }
    if (IMDrawing::showsKeyboardFocus(this)) IMDrawing::drawFocusRing(p, this, bg, 4);
}
