// The member list of the group chat window's drawer: one flat row per loaded member in the
// group model's order, each with the owner's or an administrator's badge, a small rounded
// portrait (grey while the member or the user is offline) and the display name (red for VIP
// members). Also the header's portrait button, which draws its image over its whole bounds.
//
// Contract: main thread only. The data source keeps only member handles; every row is filled
// from the host's record when it is painted, so a stale handle paints an empty row and never
// a wrong member. Names are drawn as plain text on one line, cut with an ellipsis.
#pragma once

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <optional>
#include <vector>

#include "Classes/GroupChatWindow/IMGroupChatHost.h"

// What one row shows.
struct TGroupMemberCell {
    QImage levelImage;
    QImage portraitImage;
    QString name;
    int nameType = 0;  // 0 normal, 1 grey, 2 VIP
};

class IMGroupMemberOutlineViewDataSource : public QAbstractListModel {
public:
    static constexpr int kHandleRole = Qt::UserRole + 1;
    IMGroupMemberOutlineViewDataSource(IGroupChatHost& host, int group, QObject* parent = nullptr);
    int groupHandle() const { return m_group; }
    void setGroupHandle(int group);
    // Takes the model's current member order.
    void reloadData();
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    int handleAt(int row) const;

private:
    IGroupChatHost& m_host;
    int m_group;
    std::vector<int> m_handles;
};

class IMGroupMemberOutlineViewDelegate : public QStyledItemDelegate {
public:
    static constexpr int kRowHeight = 25;
    explicit IMGroupMemberOutlineViewDelegate(IGroupChatHost& host, QObject* parent = nullptr);

    // The row's content, or none when the model has no record for the handle.
    std::optional<TGroupMemberCell> cellFor(int memberHandle) const;
    // The member's portrait, "avatar_default" without one, grey when the user is offline or
    // the member is not online; null for no record.
    QImage getGroupPortraitImageWithMemberInfo(const std::optional<TGroupChatMember>& m) const;
    static QColor nameColor(int nameType, bool highlighted);
    static QColor highlightColor() { return QColor(84, 173, 219); }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    IGroupChatHost& m_host;
};

// The header's group portrait: not clickable, its image over the whole button with rounded
// corners of radius 3.
class IMGroupChatPortraitButton : public QToolButton {
public:
    explicit IMGroupChatPortraitButton(QWidget* parent = nullptr);
    void setPortrait(const QImage& image);
    QImage portrait() const { return m_image; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage m_image;
};
