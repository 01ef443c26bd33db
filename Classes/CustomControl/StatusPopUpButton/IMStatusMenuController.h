// The one presence control of the login and main windows: a button with the current
// presence icon that drops a menu of presence items. The controller remembers the current
// item's tag for the process (6001 at creation), maps presence values to tags and back, hides
// the items the login window does not offer, and tells its delegate (the main window) of a
// choice a short moment after the menu closes, as the menu's selection flash ends. The items
// are the actions of menu(), which is never shown itself: the button drops its own drawn menu
// (IMStatusMenuView) of the visible ones.
//
// Contract: main thread only. A window takes view() into its own layout when it loads; the
// view is reparented, never destroyed, until the process ends.
#pragma once

#include <QObject>
#include <QPixmap>
#include <QString>
#include <map>
#include <vector>

#include "Classes/CustomControl/StatusPopUpButton/IMStatusMenuView.h"

class QMenu;
class QAction;
class QWidget;

class StatusMenuProtocol {
public:
    virtual ~StatusMenuProtocol() = default;
    virtual void selectedMenuItemID(int tag) = 0;
};

class IMStatusMenuController : public QObject {
public:
    enum ETag {
        kOnline = 6001,
        kBusy = 6002,
        kAway = 6003,
        kInvisible = 6004,
        kOffline = 6005,
        kLogOff = 6006,
    };

    static IMStatusMenuController* statusMenuController();

    // The presence a tag signs in with; -2 (offline browsing) for 6005 and for tags without one.
    static int presenceForTag(int tag);
    static int tagForPresence(int presence);

    void setDelegate(StatusMenuProtocol* delegate) { m_delegate = delegate; }
    StatusMenuProtocol* delegate() const { return m_delegate; }
    QWidget* view() const { return m_view; }
    IMStatusPopUpButton* statusPopUpButton() const { return m_button; }
    QMenu* menu() const { return m_menu; }
    // The drawn menu's window, made and placed as it will drop.
    QWidget* popUpWindow();
    // The visible and hidden items in menu order, as the drawn menu gets them.
    std::vector<IMStatusMenuItem> menuItems() const;

    int getCurMenuItemID() const { return m_current; }
    void setMenuItemID(int presence);
    void setLoginStatusMenu(bool loginMode);
    void setLogOutItemTitle(const QString& title, const QPixmap& image);
    void setEnabled(bool enabled);

    // A choice in the menu (tag of a presence item; separators and unknown tags are ignored).
    void statusMenuItemChanged(int tag);
    // The delay between the release on an item and the delegate's call (200 ms by default).
    void setChoiceDelayMs(int ms);

    QAction* itemWithTag(int tag) const;
    // The name of the icon the button shows, for the tests and accessible descriptions.
    QString currentImageName() const { return m_imageName; }

private:
    IMStatusMenuController();
    void showItemImage(int tag);

    QWidget* m_view = nullptr;
    IMStatusPopUpButton* m_button = nullptr;
    QMenu* m_menu = nullptr;
    std::map<int, QAction*> m_items;
    std::map<int, QString> m_imageNames;
    std::map<int, QPixmap> m_images;
    StatusMenuProtocol* m_delegate = nullptr;
    QString m_imageName;
    int m_current = kOnline;
    int m_delayMs = 200;
};
