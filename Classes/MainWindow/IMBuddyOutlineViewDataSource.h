// The buddy tab's tree over the window-side contact model: groups at the top level, buddies
// under each group they belong to, or the flat list of a search's results. Each index carries
// the values its row cell draws (IMMainOutlineViewCell roles), computed when the row is
// painted, so a presence change repaints only the rows it names. Main thread.
#pragma once

#include <QAbstractItemModel>
#include <QImage>

#include "Classes/Model/IMContactReader.h"

class IMBuddyOutlineViewDataSource : public QAbstractItemModel {
public:
    enum ERole {
        kCellTypeRole = Qt::UserRole + 1,  // 0 group header, 1 buddy row
        kNodeIDRole,
        kPortraitRole,     // QImage (grey when the buddy or the user is offline)
        kNameTypeRole,     // 0 normal, 1 grey, 2 VIP red
        kDescriptionRole,  // "(online / total)" or the buddy's status text
        kDescriptionHiddenRole,
        kSubtitleRole,  // mood phrase
        kSubtitleHiddenRole,
        kStatusImageRole,  // image name of the presence icon ("" none)
        kStatusHighlightedImageRole,
        kStatusImageHiddenRole,
        kPortraitGreyRole,  // whether the portrait is drawn grey
    };

    explicit IMBuddyOutlineViewDataSource(QObject* parent = nullptr);

    void setSearchTreeNode(IMTreeNodePtr node);
    const IMTreeNodePtr& searchTreeNode() const { return m_search; }
    // Reload after the model changed its shape.
    void reloadData();
    // Repaint one buddy's rows (every group it is listed in, or its search result).
    void reloadBuddy(int handle);
    // After the model re-sorted rows in place (a presence change moves a buddy within its
    // group): moves the views' persistent indexes, so selection and expansion follow their
    // items, and answers whether anything moved.
    bool followSort();
    void reloadGroup(int groupID);
    // The own user's offline state decides greys and hidden icons; tests may inject it.
    void setOwnOfflineProvider(std::function<bool()> p) { m_ownOffline = std::move(p); }

    QModelIndex indexForGroup(int groupID) const;
    std::vector<QModelIndex> indexesForBuddy(int handle) const;
    const IMNodeObject* nodeObject(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& = {}) const override { return 1; }
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    // The tree's order as the views last saw it: group ids, and each group's buddy handles.
    struct TShape {
        std::vector<int> groups;
        std::vector<std::vector<int>> buddies;
        bool operator==(const TShape& o) const {
            return groups == o.groups && buddies == o.buddies;
        }
    };
    TShape currentShape() const;
    bool ownOffline() const;
    // Keeps the portrait controller's subscription on the listed buddies.
    void watchPortraits();
    TShape m_shape;
    uint64_t m_portraits = 0;  // the portrait controller's subscription
    IMContactReader* reader() const { return IMContactReader::getContactReader(); }
    IMTreeNodePtr m_search;
    std::function<bool()> m_ownOffline;
};
