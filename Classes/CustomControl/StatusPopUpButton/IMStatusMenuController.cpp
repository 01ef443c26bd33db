/*
 * Builds the presence menu once, as actions found by tag, and keeps the button's icon in step with
 * the current tag. The actions are the model: titles, icons and visibility are changed on them,
 * and the button fetches a fresh copy through menuItems() whenever it prepares its drawn menu. A
 * choice comes either from the drawn menu or from a triggered action, and both end in
 * statusMenuItemChanged(), which updates the state before telling the delegate. Changes made
 * through setMenuItemID() update the button without calling the delegate.
 */
#include "Classes/CustomControl/StatusPopUpButton/IMStatusMenuController.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QTimer>

#include "Classes/CustomControl/IMImages.h"
#include "Classes/CustomControl/StatusPopUpButton/IMStatusMenuView.h"

namespace {

// A null title marks a separator, which has no image either.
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

// Created on first use and not deleted here, so callers may keep the pointer but do not own it.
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

// Not a full inverse of presenceForTag(): 6001 gives 400 and comes back as 6001, but 6006 gives
// -2, which comes back as 6005. An unknown presence also counts as offline.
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
    m_view->setObjectName("IMStatusMenuControllerView");
    auto* layout = new QHBoxLayout(m_view);
    layout->setContentsMargins(0, 0, 0, 0);
    m_button = new IMStatusPopUpButton(m_view);
    m_menu = new QMenu(m_button);
    m_menu->setObjectName("statusMenu");
    // Fills the three tag maps that showItemImage() reads, so it must run before that call at the
    // end of the constructor.
    for (const TItem& item : kItems) {
        QAction* action = nullptr;
        if (item.title) {
            const QPixmap image = IMImages::image(item.image);
            action = m_menu->addAction(QIcon(image), QString::fromUtf8(item.title));
            m_imageNames[item.tag] = IMImages::nameOf(image);
            m_images[item.tag] = image;
            // A copy for the lambda to capture by value, which outlives the loop.
            const int tag = item.tag;
            QObject::connect(action, &QAction::triggered, this, [this, tag] {
                // The choice lands once the menu's own close and flash are over.
                QTimer::singleShot(m_delayMs, this, [this, tag] { statusMenuItemChanged(tag); });
            });
        } else {
            action = m_menu->addSeparator();
        }
        action->setData(item.tag);
        m_items[item.tag] = action;
    }
    m_button->setItemsProvider([this] { return menuItems(); });
    // The drawn menu's flash takes the delay: the choice lands as it ends.
    m_button->setChooser([this](const IMStatusMenuItem& item) { statusMenuItemChanged(item.tag); });
    // The flash has two steps, so each takes half the delay: 200 ms becomes 100 + 100. No further
    // timer is needed on this path.
    m_button->setFlashStepMs(m_delayMs / 2);
    layout->addWidget(m_button);
    showItemImage(m_current);
}

void IMStatusMenuController::setChoiceDelayMs(int ms) {
    m_delayMs = ms;
    m_button->setFlashStepMs(ms / 2);
}

// Hidden items are included and flagged; the drawn menu leaves them out itself. Separators carry
// only their tag and flags.
std::vector<IMStatusMenuItem> IMStatusMenuController::menuItems() const {
    std::vector<IMStatusMenuItem> out;
    for (QAction* a : m_menu->actions()) {
        IMStatusMenuItem item;
        item.tag = a->data().toInt();
        item.isSeparateLine = a->isSeparator();
        item.isHidden = !a->isVisible();
        if (!item.isSeparateLine) {
            item.title = a->text();
            const auto image = m_images.find(item.tag);
            if (image != m_images.end()) item.image = image->second;
        }
        out.push_back(std::move(item));
    }
    return out;
}

QWidget* IMStatusMenuController::popUpWindow() {
    m_button->prepareWindow();
    return m_button->menuWindow();
}

QAction* IMStatusMenuController::itemWithTag(int tag) const {
    auto it = m_items.find(tag);
    return it == m_items.end() ? nullptr : it->second;
}

void IMStatusMenuController::showItemImage(int tag) {
    QAction* item = itemWithTag(tag);
    // An unknown tag leaves the button as it was.
    if (!item) return;
    m_button->setIcon(QIcon(m_images[tag]));
    m_button->setIconSize(m_images[tag].size());
    m_imageName = m_imageNames[tag];
    m_button->setAccessibleName(item->text());
    m_button->setToolTip(item->text());
}

// A presence of 600 selects 6002; a value outside the known four selects 6005.
void IMStatusMenuController::setMenuItemID(int presence) {
    m_current = tagForPresence(presence);
    showItemImage(m_current);
}

void IMStatusMenuController::setLoginStatusMenu(bool loginMode) {
    // In login mode 6001, separator 5001 and 6004 remain. 5004 goes too, or the menu would end in
    // a line.
    for (int tag : {6002, 6003, 6005, 6006, 5002, 5003, 5004, 5005})
        if (QAction* a = itemWithTag(tag)) a->setVisible(!loginMode);
}

void IMStatusMenuController::setLogOutItemTitle(const QString& title, const QPixmap& image) {
    QAction* item = itemWithTag(kLogOff);
    if (!item) return;
    // Null means keep: either argument can be left null to change only the other. An empty title
    // that is not null does replace the text.
    if (!title.isNull()) item->setText(title);
    if (!image.isNull()) {
        item->setIcon(QIcon(image));
        m_imageNames[kLogOff] = IMImages::nameOf(image);
        m_images[kLogOff] = image;
    }
}

void IMStatusMenuController::setEnabled(bool enabled) { m_button->setEnabled(enabled); }

void IMStatusMenuController::statusMenuItemChanged(int tag) {
    QAction* item = itemWithTag(tag);
    if (!item || item->isSeparator()) return;
    // Stored before the delegate is called, so getCurMenuItemID() already returns the new tag
    // inside the callback. Choosing the current item again still calls the delegate.
    m_current = tag;
    showItemImage(tag);
    if (m_delegate) m_delegate->selectedMenuItemID(tag);
}
