/*
 * Builds two context menus once, with a numeric tag in each action's data, and afterwards enables,
 * hides, retitles and moves those same actions for the clicked row. The update methods look
 * actions up by tag instead of keeping pointers, so titles and positions can change without
 * breaking them. The group update works from the node alone, while the buddy update reads the
 * contact reader and refills the move and copy submenus. An update has to run before its menu is
 * shown, because state from the previous row stays in the actions.
 */
#include "Classes/MainWindow/IMBuddyMenus.h"

#include <algorithm>

#include "Classes/Utility/IMPlainText.h"

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

QAction* Add(QMenu* menu, int tag, const char* title) {
    QAction* a = menu->addAction(U(title));
    a->setData(tag);
    return a;
}

}  // namespace

IMBuddyMenus::IMBuddyMenus()
    : m_group(std::make_unique<QMenu>()), m_buddy(std::make_unique<QMenu>()) {
    m_group->setObjectName("groupMenu");
    Add(m_group.get(), 1003, "添加好友");
    Add(m_group.get(), 1004, "添加分组");
    Add(m_group.get(), 1006, "重命名分组");
    Add(m_group.get(), 1007, "删除分组");
    Add(m_group.get(), 1009, "")->setSeparator(true);
    Add(m_group.get(), 1010, "")->setSeparator(true);
    Add(m_group.get(), 1008, "全部折叠");

    m_buddy->setObjectName("buddyMenu");
    Add(m_buddy.get(), 2001, "发送即时消息");
    Add(m_buddy.get(), 2002, "发送短信");
    Add(m_buddy.get(), 2014, "")->setSeparator(true);
    Add(m_buddy.get(), 2011, "查看资料");
    Add(m_buddy.get(), 2004, "添加备注名称");
    QAction* groups = Add(m_buddy.get(), 2007, "分组");
    auto* sub = new QMenu(m_buddy.get());
    groups->setMenu(sub);
    Add(sub, 2008, "移动到")->setMenu(new QMenu(sub));
    Add(sub, 2009, "复制到")->setMenu(new QMenu(sub));
    Add(sub, 2010, "从本组删除");
    Add(m_buddy.get(), 2016, "")->setSeparator(true);
    Add(m_buddy.get(), 2005, "加入黑名单");
    Add(m_buddy.get(), 2006, "删除好友");
    Add(m_buddy.get(), 2015, "")->setSeparator(true);
    Add(m_buddy.get(), 2012, "加为好友");
}

// Searches depth first: an action is tested before its submenu, and the submenu before the next
// action. Items nested under 2007 are therefore reachable from the top menu. An unknown tag gives
// null.
QAction* IMBuddyMenus::itemWithTag(QMenu* menu, int tag) {
    for (QAction* a : menu->actions()) {
        if (a->data().toInt() == tag) return a;
        if (a->menu())
            if (QAction* inner = itemWithTag(a->menu(), tag)) return inner;
    }
    return nullptr;
}

// With no group under the click, adding a buddy and adding a group stay enabled even offline.
// Groups 0, -1 and -2 can't be renamed or deleted, yet group 0 still accepts a new buddy: online
// with g = 0, 1003 and 1004 are enabled while 1006 and 1007 are not.
void IMBuddyMenus::groupMenuNeedsUpdate(const IMNodeObject* node, bool offline, bool expanded) {
    const bool group = node && node->isParent;
    const int g = group ? node->nodeID : 0;
    auto set = [&](int tag, bool enabled) {
        if (QAction* a = itemWithTag(m_group.get(), tag)) a->setEnabled(enabled);
    };
    set(1004, group ? !offline : true);
    set(1006, group && !offline && g != 0 && g != -1 && g != -2);
    set(1007, group && !offline && g != 0 && g != -1 && g != -2);
    set(1003, group ? !offline && g != -1 && g != -2 : true);
    set(1008, expanded);
    // Visibility is written on every update, in both directions, because the actions are reused
    // and would otherwise stay hidden from an earlier call.
    const bool hide = offline && !expanded;
    for (int tag : {1004, 1006, 1007, 1003, 1009, 1010, 1008})
        if (QAction* a = itemWithTag(m_group.get(), tag)) a->setVisible(!hide);
}

void IMBuddyMenus::buddyMenuNeedsUpdate(const IMNodeObject* node, bool offline, bool searchActive) {
    IMContactReader* reader = IMContactReader::getContactReader();
    // A null node, a group row or the offline state leaves b null; every flag below then stays
    // false and the table at the end disables and hides its items.
    const IMBuddyInfo* b = node && !node->isParent && !offline
                               ? reader->getBuddyInfoWithBuddyID(node->nodeID)
                               : nullptr;
    bool im = false, sms = false, remark = false, readd = false, move = false, copy = false,
         remove = false, groups = false;
    QMenu* m = m_buddy.get();
    QMenu* moveMenu = itemWithTag(m, 2008)->menu();
    QMenu* copyMenu = itemWithTag(m, 2009)->menu();
    if (b) {
        const auto& in = b->belongToGroups;
        const bool S = std::find(in.begin(), in.end(), -1) != in.end();
        const bool E = b->isInBlacklist(), I = b->isWaitingForAcceptingBuddyRequest(),
                   J = b->isRefuseBuddy(), C = b->isServiceClosed(), N = b->isNotCorvaneUser();
        im = !C && !E && (S || (!I && !J));
        sms = !(S || E || N || I || C || J);
        remark = !S && !E;
        readd = S || I || J;
        itemWithTag(m, 2005)->setText(U(E ? "移出黑名单" : "加入黑名单"));
        itemWithTag(m, 2006)->setText(U(S ? "删除陌生人" : "删除好友"));
        if (readd) {
            QAction* again = itemWithTag(m, 2012);
            // Looked up before removal, since the tag search only sees actions in the menu. Taking
            // it out first also keeps it from being found as its own insertion point.
            m->removeAction(again);
            if (I || J) {
                again->setText(U("重新发出添加好友邀请"));
                m->insertAction(m->actions().value(0), again);
            } else {
                again->setText(U("加为好友"));
                const QList<QAction*> all = m->actions();
                const int at = all.indexOf(itemWithTag(m, 2015));
                // Goes right after separator 2015. If that separator is last, value() returns null
                // and insertAction appends.
                m->insertAction(all.value(at + 1), again);
            }
        }
        // Cleared before the stranger and blacklist test, so destinations from the previous buddy
        // don't survive.
        moveMenu->clear();
        copyMenu->clear();
        if (!S && !E) {
            itemWithTag(m, 2004)->setText(
                U(b->localName.isEmpty() ? "添加备注名称" : "修改备注名称"));
            // Only groups the buddy is not yet in are offered: for a buddy in group 3 and eligible
            // groups 3 and 5, both submenus list 5 alone, with its id as the action's data.
            for (int g : reader->getGroupIDsExceptStrangerBlacklist()) {
                if (std::find(in.begin(), in.end(), g) != in.end()) continue;
                const IMGroupInfo* info = reader->getGroupInfoWithGroupID(g);
                if (!info) continue;
                moveMenu->addAction(IMPlainText::menuText(info->groupName))->setData(g);
                copyMenu->addAction(IMPlainText::menuText(info->groupName))->setData(g);
            }
            copy = !copyMenu->isEmpty();
            // Needs two memberships, so that removing one still leaves the buddy in a group.
            remove = in.size() >= 2 && !searchActive;
        }
        move = in.size() == 1;
        groups = remark && (move || copy || remove);
    }
    const bool online = !offline;
    const struct {
        int tag;
        bool enabled, hidden;
    } items[] = {
        {2001, im, offline || !im},
        {2002, sms, offline || !sms},
        {2004, remark, offline || !remark},
        {2007, groups, offline || !groups},
        {2008, move, !move},
        {2009, copy, !copy},
        {2010, remove, !remove},
        {2012, readd, offline || !readd},
    };
    for (const auto& i : items) {
        QAction* a = itemWithTag(m, i.tag);
        a->setEnabled(i.enabled);
        a->setVisible(!i.hidden);
    }
    // The separator shows only when at least one of the two items above it does, so the menu never
    // opens with a bare line from it.
    itemWithTag(m, 2014)->setVisible(online && (im || sms));
    itemWithTag(m, 2016)->setVisible(!offline);
    itemWithTag(m, 2005)->setVisible(!offline);
    itemWithTag(m, 2006)->setVisible(!offline);
}
