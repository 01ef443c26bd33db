#include "Classes/MessageCenter/IMMessageStatusItem.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <cmath>

#include "Classes/CustomControl/IMImages.h"
#include "Classes/MessageCenter/IMMessageCenterWindowController.h"
#include "Classes/Utility/IMNotificationCenter.h"
#include "Classes/Utility/IMWindowGeometry.h"

namespace msgcenter {

namespace {

const char kNeedUpdate[] = "message center statusbar need update";
const char kSenderClicked[] = "message center statusbar sender clicked";
const char kIgnoreAll[] = "message center statusbar ignoreall clicked";
const char kViewAll[] = "message center statusbar viewall clicked";
const char kShowMain[] = "message center statusbar showmain clicked";

IMMessageCenterWindowController& Center() {
    return *IMMessageCenterWindowController::messageCenterWindowController();
}

int Senders() { return static_cast<int>(Center().messageCollectionArray().size()); }

std::unique_ptr<IMMessageStatusItemController>& Instance() {
    static std::unique_ptr<IMMessageStatusItemController> instance;
    return instance;
}

struct TPlatform {
    std::function<QRect()> statusRect;
    std::function<void(const QIcon&)> setIcon;
};

TPlatform& Platform() {
    static TPlatform platform;
    return platform;
}

void Post(const char* name, const QVariantMap& info = {}) {
    IMNotificationCenter::defaultCenter().postNotification(name, QVariant(), info);
}

}  // namespace

QIcon StatusItemIcon(const QString& count, bool highlighted) {
    QPixmap pix(64, 64);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(highlighted ? QColor(0, 58, 92) : QColor(0, 97, 152));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(pix.rect(), 12, 12);
    if (!count.isEmpty()) {
        p.setBrush(QColor(220, 30, 30));
        p.drawEllipse(QRect(24, 0, 40, 40));
        QFont f;
        f.setBold(true);
        f.setPixelSize(count.size() == 3 ? 15 : 22);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRect(24, 0, 40, 40), Qt::AlignCenter, count);
    }
    return QIcon(pix);
}

bool IMMessageStatusItemView::setHighlighted(bool on) {
    if (on == _isHighlighted) return false;
    _isHighlighted = on;
    return true;
}

// ---- the panel's background ----

void IMMessagePanelView::setArrowX(int x) {
    if (x == _arrowX) return;
    _arrowX = x;
    update();
}

void IMMessagePanelView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRect(rect());
    const QRectF card = QRectF(rect()).adjusted(1, 9, -1, -1);
    QPainterPath path;
    path.addRoundedRect(card, 6, 6);
    QPainterPath arrow;
    arrow.moveTo(_arrowX - 6, card.top() + 0.5);
    arrow.lineTo(_arrowX, 1);
    arrow.lineTo(_arrowX + 6, card.top() + 0.5);
    arrow.closeSubpath();
    path = path.united(arrow);
    p.fillPath(path, QColor(255, 255, 255, 230));
    p.setPen(QPen(QColor(180, 196, 210), 1));
    p.drawPath(path);
}

// ---- the sender rows ----

IMMessagePanelTableView::IMMessagePanelTableView(IMMessageCenterWindowController& center,
                                                 QWidget* parent)
    : QWidget(parent), m_center(center) {
    setMouseTracking(true);
    setObjectName("IMMessagePanelTableView");
}

int IMMessagePanelTableView::rowCount(const QString& countText) {
    // The number the count text begins with: "99+" is 99, an unknown sender's empty text 0.
    int n = 0;
    for (const QChar c : countText) {
        if (!c.isDigit() || n > 9999) break;
        n = n * 10 + c.digitValue();
    }
    return n;
}

int IMMessagePanelTableView::numberOfRows() const {
    return static_cast<int>(m_center.messageCollectionArray().size());
}

void IMMessagePanelTableView::reloadData() {
    setFixedHeight(std::max(1, numberOfRows()) * kRowHeight);
    if (mouseOverRow >= numberOfRows()) mouseOverRow = lastOverRow = -1;
    update();
}

void IMMessagePanelTableView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& entries = m_center.messageCollectionArray();
    for (int row = 0; row < static_cast<int>(entries.size()); ++row) {
        const IMMessageSenderInfo& e = *entries[row];
        const QRect cell(0, row * kRowHeight, width(), kRowHeight);
        if (row == mouseOverRow) p.fillRect(cell, QColor(230, 230, 230));
        // Portrait, clipped to rounded corners, with the count's bubble on its corner.
        const QRect portrait(cell.x() + 10, cell.y() + (cell.height() - 40) / 2, 40, 40);
        const QPixmap face = e.buddyPortraitImage.isNull()
                                 ? IMImages::image("avatar_default")
                                 : QPixmap::fromImage(e.buddyPortraitImage);
        p.save();
        QPainterPath clip;
        clip.addRoundedRect(QRectF(portrait), 3, 3);
        p.setClipPath(clip);
        p.drawPixmap(portrait, face);
        p.restore();
        const int num = IMMessagePanelTableView::rowCount(e.messageCountString);
        const QRect bubble(portrait.right() - 9, portrait.top() - 9, 20, 20);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(220, 30, 30));
        p.drawEllipse(bubble);
        QFont small;
        small.setBold(true);
        small.setPixelSize(10);
        p.setFont(small);
        p.setPen(Qt::white);
        p.drawText(bubble, Qt::AlignCenter, QString::number(num));
        // Name, and the last text below it.
        QFont title;
        title.setBold(true);
        title.setPixelSize(14);
        p.setFont(title);
        p.setPen(QColor(51, 51, 51));
        const int textWidth = cell.width() - cell.x() - 120;
        p.drawText(QRect(cell.x() + 80, portrait.top(), textWidth, 20),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWrapAnywhere,
                   p.fontMetrics().elidedText(e.buddyShowName, Qt::ElideRight, textWidth));
        p.setFont(small);
        p.setPen(QColor(160, 160, 160));
        const QString last = e.lastmessage.isEmpty() ? QStringLiteral("...") : e.lastmessage;
        p.drawText(QRect(cell.x() + 80, portrait.top() + 25, textWidth, 20),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   p.fontMetrics().elidedText(last.simplified(), Qt::ElideRight, textWidth));
        p.setPen(QColor(240, 240, 240));
        p.drawLine(0, cell.bottom(), width(), cell.bottom());
    }
}

void IMMessagePanelTableView::mouseMoveEvent(QMouseEvent* event) {
    const int row = static_cast<int>(event->position().y()) / kRowHeight;
    mouseOverRow = row < numberOfRows() ? row : -1;
    if (mouseOverRow != lastOverRow) {
        lastOverRow = mouseOverRow;
        update();
    }
}

void IMMessagePanelTableView::leaveEvent(QEvent*) {
    mouseOverRow = lastOverRow = -1;
    update();
}

void IMMessagePanelTableView::mousePressEvent(QMouseEvent* event) {
    // Only a click opens a sender; hovering or reading the row for accessibility does not.
    if (event->button() != Qt::LeftButton) return;
    const int row = static_cast<int>(event->position().y()) / kRowHeight;
    const auto& entries = m_center.messageCollectionArray();
    if (row < 0 || row >= static_cast<int>(entries.size())) return;
    Post(kSenderClicked, {{"sender", entries[row]->senderHandle}});
}

// ---- the panel ----

IMMessagePanelController::IMMessagePanelController(IMMessageCenterWindowController& center,
                                                   std::function<QRect()> statusRect,
                                                   std::function<void(bool)> open)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_center(center),
      m_statusRect(std::move(statusRect)),
      m_open(std::move(open)) {
    setObjectName("IMMessagePanelController");
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(true);
    _panelView = new IMMessagePanelView(this);
    _scrollView = new QScrollArea(_panelView);
    _scrollView->setFrameShape(QFrame::NoFrame);
    _scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scrollView->setWidgetResizable(true);
    _scrollView->setStyleSheet("QScrollArea,QScrollArea>QWidget>QWidget{background:transparent}");
    _tableView = new IMMessagePanelTableView(center, nullptr);
    _scrollView->setWidget(_tableView);
    _btnIgnore = new QPushButton(QStringLiteral("忽略全部"), _panelView);
    _btnIgnore->setObjectName("_btnIgnore");
    _btnView = new QPushButton(QStringLiteral("查看全部"), _panelView);
    _btnView->setObjectName("_btnView");
    _btnMain = new QPushButton(QStringLiteral("显示主面板"), _panelView);
    _btnMain->setObjectName("_btnMain");
    QObject::connect(_btnIgnore, &QPushButton::clicked, [this] {
        setHasActivePanel(false);
        Post(kIgnoreAll);
    });
    QObject::connect(_btnView, &QPushButton::clicked, [this] {
        setHasActivePanel(false);
        Post(kViewAll);
    });
    QObject::connect(_btnMain, &QPushButton::clicked, [this] {
        setHasActivePanel(false);
        Post(kShowMain);
    });
}

void IMMessagePanelController::layOut() {
    const int n = static_cast<int>(m_center.messageCollectionArray().size());
    _panelView->setGeometry(rect());
    const int buttonWidth = (width() - 40) / 3, buttonHeight = 28;
    const int buttonsTop = height() - 10 - buttonHeight;
    // The rows below the arrow; a list taller than the panel scrolls.
    _scrollView->setGeometry(8, 25, width() - 16, std::min(n * 70 + 15, buttonsTop - 35));
    int x = 14;
    for (QPushButton* b : {_btnIgnore, _btnView, _btnMain}) {
        b->setGeometry(x, buttonsTop, buttonWidth, buttonHeight);
        x += buttonWidth + 6;
    }
}

void IMMessagePanelController::refreshData() {
    _tableView->reloadData();
    layOut();
}

void IMMessagePanelController::setHasActivePanel(bool active) {
    if (active == _hasActivePanel) return;
    if (active && m_center.messageCollectionArray().empty()) {
        m_center.showMainWindow();
        return;
    }
    _hasActivePanel = active;
    if (m_open) m_open(active);
    if (!active) {
        if (m_opening) m_opening->stop();
        hide();
        return;
    }
    const int n = static_cast<int>(m_center.messageCollectionArray().size());
    QRect status = m_statusRect ? m_statusRect() : QRect();
    if (!status.isValid()) status = QRect(QCursor::pos(), QSize(1, 1));
    const QRect area = IMWindowGeometry::availableArea(status.center());
    const int h = std::min(heightFor(n), std::max(260, area.height() - 16));
    const double middle = status.x() + status.width() / 2.0;
    QRect frame(static_cast<int>(std::lround(middle - kWidth / 2.0)), status.bottom() + 1, kWidth,
                h);
    // Below the item when there is room, else above it (a panel at the bottom of the screen).
    if (frame.bottom() > area.bottom()) frame.moveBottom(status.top() - 1);
    frame = IMWindowGeometry::keepInside(frame, QMargins(0, 0, 8, 0), area);
    // The panel grows out of the item, transparent at first, to its frame and full opacity in
    // 0.15 s; the rows take the keyboard once it stands.
    if (m_opening) m_opening->stop();
    setWindowOpacity(0.0);
    setGeometry(status);
    refreshData();
    show();
    raise();
    activateWindow();
    auto* group = new QParallelAnimationGroup(this);
    auto* grow = new QPropertyAnimation(this, "geometry", group);
    grow->setDuration(kOpeningMs);
    grow->setStartValue(status);
    grow->setEndValue(frame);
    auto* fade = new QPropertyAnimation(this, "windowOpacity", group);
    fade->setDuration(kOpeningMs);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    group->addAnimation(grow);
    group->addAnimation(fade);
    const int arrow = static_cast<int>(std::lround(middle)) - frame.x();
    QObject::connect(group, &QAbstractAnimation::finished, this, [this, arrow] {
        _panelView->setArrowX(arrow);
        refreshData();
        _tableView->setFocus();
    });
    m_opening = group;
    _panelView->setArrowX(arrow);
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void IMMessagePanelController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOut();
}

void IMMessagePanelController::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow())
        setHasActivePanel(false);
}

void IMMessagePanelController::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape)
        setHasActivePanel(false);
    else
        QWidget::keyPressEvent(event);
}

void IMMessagePanelController::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    setHasActivePanel(false);
}

// ---- the item ----

IMMessageStatusItemController* IMMessageStatusItemController::statusItemController() {
    if (!Instance()) Instance().reset(new IMMessageStatusItemController());
    return Instance().get();
}

bool IMMessageStatusItemController::IsExist() { return Instance() != nullptr; }

void IMMessageStatusItemController::uninit() { Instance().reset(); }

void IMMessageStatusItemController::setPlatform(std::function<QRect()> statusRect,
                                                std::function<void(const QIcon&)> setIcon) {
    Platform() = {std::move(statusRect), std::move(setIcon)};
}

IMMessageStatusItemController::IMMessageStatusItemController() {
    IMNotificationCenter& nc = IMNotificationCenter::defaultCenter();
    nc.addObserver(this, kNeedUpdate, [this](const IMNotification&) { statusbarUdate(); });
    nc.addObserver(this, kSenderClicked, [this](const IMNotification& n) {
        senderClicked(n.userInfo.value("sender").toInt());
    });
    nc.addObserver(this, kIgnoreAll,
                   [](const IMNotification&) { Center().ignorAllMessagesWindowHandle(); });
    nc.addObserver(this, kViewAll,
                   [](const IMNotification&) { Center().showAllMessagesWindowHandle(); });
    nc.addObserver(this, kShowMain, [](const IMNotification&) { Center().showMainWindow(); });
}

IMMessageStatusItemController::~IMMessageStatusItemController() {
    IMNotificationCenter::defaultCenter().removeObserver(this);
    if (_panelController) _panelController->setHasActivePanel(false);
}

void IMMessageStatusItemController::statusbarUdate() {
    if (Platform().setIcon) {
        const int n = Senders();
        // The item draws min(n, 99), never "99+".
        Platform().setIcon(StatusItemIcon(
            n == 0 ? QString() : QString::number(IMMessageStatusItemView::shownNumber(n)),
            _statusItemView.isHighlighted()));
    }
    if (_statusItemView.isHighlighted() && _panelController) {
        // The last sender gone: nothing is left to list.
        if (Senders() == 0)
            _panelController->setHasActivePanel(false);
        else
            _panelController->refreshData();
    }
}

void IMMessageStatusItemController::senderClicked(int sender) {
    panelController()->setHasActivePanel(false);
    Center().showChatWindowWithBuddyID(sender);
}

void IMMessageStatusItemController::toggleStatusBarPanel() {
    const bool on = !_statusItemView.isHighlighted();
    setHasActiveIcon(on);
    panelController()->setHasActivePanel(on);
    // Opening with nobody waiting showed the main window; the icon follows the panel.
    if (on && !panelController()->hasActivePanel()) setHasActiveIcon(false);
}

void IMMessageStatusItemController::setHasActiveIcon(bool on) {
    if (_statusItemView.setHighlighted(on)) statusbarUdate();
}

IMMessagePanelController* IMMessageStatusItemController::panelController() {
    if (!_panelController)
        _panelController = std::make_unique<IMMessagePanelController>(
            Center(), [] { return Platform().statusRect ? Platform().statusRect() : QRect(); },
            [this](bool open) { setHasActiveIcon(open); });
    return _panelController.get();
}

}  // namespace msgcenter
