// The buddy tab's two context menus, items found by tag: the group menu of a group row and
// the buddy menu of a buddy row. Each is brought up to date for the clicked row just before
// it shows: which items are enabled, hidden and how they are titled follow the row's buddy
// (stranger, blacklisted, waiting for or refusing the request, service closed, operator
// user) and the own user's offline state. The operations the items start belong to the
// contact model and its dialogs. Main thread.
#pragma once

#include <QMenu>
#include <memory>

#include "Classes/Model/IMContactReader.h"

class IMBuddyMenus {
public:
    IMBuddyMenus();
    QMenu* groupMenu() const { return m_group.get(); }
    QMenu* buddyMenu() const { return m_buddy.get(); }
    static QAction* itemWithTag(QMenu* menu, int tag);

    // node: the clicked row's node, or null; expanded: whether any group row is open.
    void groupMenuNeedsUpdate(const IMNodeObject* node, bool offline, bool expanded);
    // searchActive: the list shows a search's flat result.
    void buddyMenuNeedsUpdate(const IMNodeObject* node, bool offline, bool searchActive);

private:
    std::unique_ptr<QMenu> m_group, m_buddy;
};
