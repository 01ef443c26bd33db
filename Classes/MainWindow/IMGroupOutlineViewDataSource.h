// The group tab of the main window: a flat list of the user's personal groups (those the
// user is a member of) in the group model's order, or the groups a search found. Each row
// carries what the main window's row cell draws for a group (cell type 2): the portrait
// (grey while the own user is offline), the name (grey then too) and the bulletin on one
// line. Values are read from the group model when a row is painted, so a change reloads only
// what it names. Main thread.
#pragma once

#include <QAbstractListModel>
#include <QImage>
#include <functional>

#include "Classes/GroupReader/IMPGroupReader.h"

// What each group row shows, from its record.
class IMGroupOutlineViewDelegate {
public:
    static constexpr int kRowHeight = 42;
    // The group's portrait or "avatar_default_group", grey while the own user is offline.
    static QImage getGroupPortraitImageWithGroupInfo(const IMPGroupInfo& group, bool ownOffline);
    // 1 (grey) while the own user is offline, else 0.
    static int getGroupNameTypeWithGroupInfo(bool ownOffline) { return ownOffline ? 1 : 0; }
};

class IMGroupOutlineViewDataSource : public QAbstractListModel {
public:
    explicit IMGroupOutlineViewDataSource(QObject* parent = nullptr);

    // The search result to list in place of all groups; none lists all groups. Not owned.
    void setSearchTreeNode(IMGroupTreeNodePtr node);
    const IMGroupTreeNodePtr& searchTreeNode() const { return m_search; }
    void reloadData();
    // Repaints the group's row (nothing when it is not listed).
    void reloadGroup(int handle);
    // The own user's offline state; the own-profile model's by default.
    void setOwnOfflineProvider(std::function<bool()> p) { m_ownOffline = std::move(p); }

    // The group handle of a row, 0 for none.
    int groupHandle(const QModelIndex& index) const;
    QModelIndex indexForGroup(int handle) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    bool ownOffline() const;
    IMGroupTreeNodePtr m_search;
    std::function<bool()> m_ownOffline;
};
