#include "Classes/CustomControl/StatusPopUpButton/IMStatusMenuController.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QToolButton>

#include "Classes/CustomControl/IMImages.h"

namespace {

struct TItem {
    int tag;
    const char* title;
    const char* image;
};

// Menu order: each presence item followed by a separator tagged 5001..5005.
const TItem kItems[] = {
    {6001, "在线", "state_icon_available.png"},  {5001, nullptr, nullptr},
    {6002, "忙碌", "state_icon_busy.png"},       {5002, nullptr, nullptr},
    {6003, "离开", "state_icon_away.png"},       {5003, nullptr, nullptr},
    {6004, "隐身", "state_icon_invisible.png"},  {5004, nullptr, nullptr},
    {6005, "脱机", "state_icon_offline.png"},    {5005, nullptr, nullptr},
    {6006, "注销登录", "state_icon_logoff.png"},
};

}  // namespace

IMStatusMenuController* IMStatusMenuController::statusMenuController() {
    static IMStatusMenuController* controller = new IMStatusMenuController;
    return controller;
}

int IMStatusMenuController::presenceForTag(int tag) {
    switch (tag) {
        case kOnline:
            return 400;
        case kBusy:
            return 600;
        case kAway:
            return 100;
        case kInvisible:
            return 0;
        default:
            return -2;
    }
}

int IMStatusMenuController::tagForPresence(int presence) {
    switch (presence) {
        case 0:
            return kInvisible;
        case 100:
            return kAway;
        case 400:
            return kOnline;
        case 600:
            return kBusy;
        default:
            return kOffline;
    }
}

IMStatusMenuController::IMStatusMenuController() {
    m_view = new QWidget;
    m_view->setObjectName("IMStatusMenuView");
    auto* layout = new QHBoxLayout(m_view);
    layout->setContentsMargins(0, 0, 0, 0);
    m_button = new QToolButton(m_view);
    m_button->setObjectName("statusPopUpButton");
    m_button->setAutoRaise(true);
    m_button->setPopupMode(QToolButton::InstantPopup);
    m_menu = new QMenu(m_button);
    m_menu->setObjectName("statusMenu");
    for (const TItem& item : kItems) {
        QAction* action = nullptr;
        if (item.title) {
            action = m_menu->addAction(QIcon(IMImages::image(item.image)),
                                       QString::fromUtf8(item.title));
            m_imageNames[item.tag] = IMImages::nameOf(IMImages::image(item.image));
            const int tag = item.tag;
            QObject::connect(action, &QAction::triggered, this, [this, tag] {
                // The choice lands once the menu's own close and flash are over.
                QPointer<IMStatusMenuController> self(this);
                QTimer::singleShot(m_delayMs, this, [this, tag] { statusMenuItemChanged(tag); });
            });
        } else {
            action = m_menu->addSeparator();
        }
        action->setData(item.tag);
        m_items[item.tag] = action;
    }
    m_button->setMenu(m_menu);
    // The menu is a borderless rounded window of items; the hovered item is filled in the
    // windows' blue with a white title.
    m_menu->setWindowFlags(m_menu->windowFlags() | Qt::FramelessWindowHint |
                           Qt::NoDropShadowWindowHint);
    m_menu->setAttribute(Qt::WA_TranslucentBackground);
    m_menu->setStyleSheet(
        "QMenu#statusMenu{background:rgb(250,251,252);border:1px solid rgb(170,190,205);"
        "border-radius:5px;padding:4px 0px}"
        "QMenu#statusMenu::item{padding:6px 26px 6px 10px;color:rgb(110,110,110);"
        "border-radius:4px;margin:0px 3px}"
        "QMenu#statusMenu::item:selected{background:rgb(84,173,219);color:white}"
        "QMenu#statusMenu::item:disabled{color:rgb(180,180,180)}"
        "QMenu#statusMenu::separator{height:1px;background:rgb(222,226,230);margin:3px 2px}"
        "QMenu#statusMenu::icon{padding-left:8px}");
    // The button's normal, hover and pressed backgrounds.
    m_button->setStyleSheet(
        "QToolButton#statusPopUpButton{border:1px solid transparent;border-radius:4px;"
        "padding:2px 12px 2px 4px}"
        "QToolButton#statusPopUpButton:hover{background:rgb(225,238,248);"
        "border-color:rgb(150,185,210)}"
        "QToolButton#statusPopUpButton:pressed{background:rgb(190,215,235);"
        "border-color:rgb(120,160,190)}"
        "QToolButton#statusPopUpButton::menu-indicator{subcontrol-position:right center;"
        "subcontrol-origin:padding}");
    layout->addWidget(m_button);
    showItemImage(m_current);
}

QAction* IMStatusMenuController::itemWithTag(int tag) const {
    auto it = m_items.find(tag);
    return it == m_items.end() ? nullptr : it->second;
}

void IMStatusMenuController::showItemImage(int tag) {
    QAction* item = itemWithTag(tag);
    if (!item) return;
    m_button->setIcon(item->icon());
    m_imageName = m_imageNames[tag];
    m_button->setAccessibleName(item->text());
    m_button->setToolTip(item->text());
}

void IMStatusMenuController::setMenuItemID(int presence) {
    m_current = tagForPresence(presence);
    showItemImage(m_current);
}

void IMStatusMenuController::setLoginStatusMenu(bool loginMode) {
    for (int tag : {6002, 6003, 6005, 6006, 5002, 5003, 5004, 5005})
        if (QAction* a = itemWithTag(tag)) a->setVisible(!loginMode);
}

void IMStatusMenuController::setLogOutItemTitle(const QString& title, const QPixmap& image) {
    QAction* item = itemWithTag(kLogOff);
    if (!item) return;
    if (!title.isNull()) item->setText(title);
    if (!image.isNull()) {
        item->setIcon(QIcon(image));
        m_imageNames[kLogOff] = IMImages::nameOf(image);
    }
}

void IMStatusMenuController::setEnabled(bool enabled) { m_button->setEnabled(enabled); }

void IMStatusMenuController::statusMenuItemChanged(int tag) {
    QAction* item = itemWithTag(tag);
    if (!item || item->isSeparator()) return;
    m_current = tag;
    showItemImage(tag);
    if (m_delegate) m_delegate->selectedMenuItemID(tag);
}
