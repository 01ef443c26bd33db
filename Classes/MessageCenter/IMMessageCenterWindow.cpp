#include "Classes/MessageCenter/IMMessageCenterWindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "Classes/CustomControl/IMImages.h"
#include "Classes/Utility/IMPlainText.h"

namespace msgcenter {

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

// The sender's portrait with rounded corners (radius 5), the default one when none is known.
QIcon Portrait(const QImage& image) {
    const QPixmap source =
        image.isNull() ? IMImages::image("avatar_default") : QPixmap::fromImage(image);
    QPixmap out(48, 48);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, 48, 48), 5, 5);
    p.setClipPath(clip);
    p.drawPixmap(out.rect(), source);
    return QIcon(out);
}

}  // namespace

IMMessageCenterWindow::IMMessageCenterWindow() : QWidget(nullptr, Qt::Popup) {
    setObjectName("IMMessageCenterWindowController");
    setAccessibleName(U("新消息"));
    setStyleSheet(
        "QWidget#IMMessageCenterWindowController { background: white; "
        "border: 1px solid rgb(160, 160, 160); }");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    m_count = new QLabel(this);
    m_count->setObjectName("countTextField");
    m_count->setStyleSheet("color: rgb(0, 97, 152);");
    layout->addWidget(m_count);
    m_grid = new QListWidget(this);
    m_grid->setObjectName("messageCollectionView");
    m_grid->setViewMode(QListView::IconMode);
    m_grid->setMovement(QListView::Static);
    m_grid->setResizeMode(QListView::Adjust);
    m_grid->setIconSize(QSize(48, 48));
    m_grid->setGridSize(QSize(kItemWidth, kItemHeight));
    m_grid->setFrameShape(QFrame::NoFrame);
    m_grid->setWordWrap(true);
    m_grid->setFixedWidth(3 * kItemWidth + 4);
    layout->addWidget(m_grid);
    auto* buttons = new QHBoxLayout;
    m_openAll = new QPushButton(U("全部打开"), this);
    m_openAll->setObjectName("showAllMessagesWindowButton");
    m_ignoreAll = new QPushButton(U("全部忽略"), this);
    m_ignoreAll->setObjectName("ignorAllMessagesWindowButton");
    m_main = new QPushButton(U("主窗口"), this);
    m_main->setObjectName("mainWindowButton");
    for (QPushButton* b : {m_openAll, m_ignoreAll, m_main}) buttons->addWidget(b);
    layout->addLayout(buttons);
}

void IMMessageCenterWindow::setEntries(const std::vector<IMMessageSenderInfo*>& entries) {
    std::vector<IMMessageSenderInfo*> sorted = entries;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
        return a->messageArrivalDate > b->messageArrivalDate;
    });
    m_grid->clear();
    for (const IMMessageSenderInfo* e : sorted) {
        const QString name =
            e->buddyShowName.isEmpty() ? QString::number(e->senderHandle) : e->buddyShowName;
        auto* item = new QListWidgetItem(
            Portrait(e->buddyPortraitImage),
            e->messageCountString.isEmpty() ? name : name + " (" + e->messageCountString + ")",
            m_grid);
        item->setData(Qt::UserRole, e->senderHandle);
        item->setToolTip(IMPlainText::toolTip(e->lastmessage));
        item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
    }
    const int rows = IMMessageCenterWindowController::gridRows(sorted.size());
    m_grid->setFixedHeight(std::max(rows, 1) * kItemHeight + 4);
    m_count->setText(QString::number(sorted.size()) + U(" 位联系人发来新消息"));
    adjustSize();
}

void IMMessageCenterWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (m_hidden) m_hidden();
}

}  // namespace msgcenter
