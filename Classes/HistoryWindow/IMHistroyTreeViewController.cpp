/*
 * Shows the contact reader's lists and buddies as a two-level tree, reports selections to the
 * delegate, and supplies the bounded number field used for page numbers. The model holds a
 * snapshot of ids taken by reloadData, while names, counts and portraits are looked up in the
 * reader when a cell is drawn. A changed structure therefore needs a reload, which the controller
 * runs on two notifications and on request. Because a reload invalidates the model's indexes, the
 * controller notes open lists and the selection by id and restores them afterwards, without
 * reporting the restored selection as a new one.
 */
#include "Classes/HistoryWindow/IMHistroyTreeViewController.h"

#include <QHeaderView>
#include <QPainter>

#include "Classes/CustomControl/IMImages.h"
#include "Classes/Model/IMUserInfoReader.h"
#include "Classes/Utility/IMFormatter.h"
#include "Classes/Utility/IMNotificationCenter.h"

namespace {

IMContactReader* Reader() { return IMContactReader::getContactReader(); }

}  // namespace

// NumberField --------------------------------------------------------------------------------

NumberField::NumberField(QWidget* parent) : QLineEdit(parent) {
    // textEdited is emitted for the user's typing and not for setText, so neither a page number
    // set by the program nor the correction in textDidChange comes back here.
    connect(this, &QLineEdit::textEdited, this, [this](const QString& t) { textDidChange(t); });
    connect(this, &QLineEdit::editingFinished, this, [this] { textDidEndEditing(); });
}

// Empty text stays empty, so the user can clear the field before typing. With a maximum of 12, "0"
// becomes "1", "15" becomes "12", "007" becomes "7" and "abc" becomes "1".
QString NumberField::boundedText(const QString& text, int maxValue) {
    if (text.isEmpty()) return text;
    bool ok = false;
    qlonglong n = text.toLongLong(&ok);
    if (!ok) {
        // A run of digits too long for a number is still above any page count.
        bool digits = true;
        for (QChar c : text) digits = digits && c.isDigit();
        // The sum is made in 64 bits, so the largest int as maximum does not overflow. With a
        // maximum of 12, a run of 25 digits becomes 13 here and 12 below; other unreadable text
        // becomes 0 and then 1.
        n = digits ? static_cast<qlonglong>(maxValue) + 1 : 0;
    }
    const qlonglong bounded = n > maxValue ? maxValue : (n < 1 ? 1 : n);
    return QString::number(bounded);
}

void NumberField::textDidChange(const QString& text) {
    m_bTextChanged = true;
    const QString bounded = boundedText(text, m_maxValue);
    // Set only when it differs, because setText moves the cursor to the end and would disturb
    // typing in the middle.
    if (bounded != text) setText(bounded);
}

void NumberField::textDidEndEditing() {
    // The delegate runs first because it reads bTextChanged; the flag is cleared after that for
    // the next edit.
    if (m_delegate) m_delegate->numberField_textDidEndEditing(this);
    m_bTextChanged = false;
}

// The model ----------------------------------------------------------------------------------

// Internal ids: 0 a list row, otherwise the 1-based position of the buddy row's list.
IMHistoryContactTreeModel::IMHistoryContactTreeModel(QObject* parent)
    : QAbstractItemModel(parent) {}

// Takes a new snapshot. m_groups and m_buddies run in parallel: entry g of one belongs to entry g
// of the other, and the index arithmetic in this class depends on that. The reset calls around the
// change tell the view to forget its old indexes.
void IMHistoryContactTreeModel::reloadData() {
    beginResetModel();
    m_groups.clear();
    m_buddies.clear();
    IMContactReader* r = Reader();
    const int n = r->getGroupCount();
    for (int row = 0; row < n; ++row) {
        const IMNodeObject* g = r->getGroupNodeObject(row);
        // Skipped before either vector grows, so the two stay in step. Model rows can then differ
        // from the reader's rows, which is why lookups go by id.
        if (!g) continue;
        m_groups.push_back(g->nodeID);
        std::vector<int> buddies;
        const int count = r->getContactCountWithGroupID(g->nodeID);
        for (int i = 0; i < count; ++i)
            if (const IMNodeObject* b = r->getContactWithGroupID(g->nodeID, i))
                buddies.push_back(b->nodeID);
        m_buddies.push_back(std::move(buddies));
    }
    endResetModel();
}

// Turns an index into its id. The vectors are read without a range check, so the index must come
// from the current snapshot; one kept across reloadData must not be passed.
std::optional<IMNodeObject> IMHistoryContactTreeModel::nodeObject(const QModelIndex& i) const {
    if (!i.isValid()) return std::nullopt;
    IMNodeObject node;
    if (i.internalId() == 0) {
        node.isParent = true;
        node.nodeID = m_groups[i.row()];
    } else {
        // Internal id 3 with row 1 is the second buddy of the third list: m_buddies[2][1].
        node.nodeID = m_buddies[i.internalId() - 1][i.row()];
    }
    return node;
}

QModelIndex IMHistoryContactTreeModel::indexForGroup(int groupID) const {
    for (size_t g = 0; g < m_groups.size(); ++g)
        if (m_groups[g] == groupID) return createIndex(static_cast<int>(g), 0, quintptr(0));
    return {};
}

// The list is part of the search because a buddy can belong to several lists and then has a row in
// each. A missing list or buddy gives an empty index.
QModelIndex IMHistoryContactTreeModel::indexForBuddy(int groupID, int buddyID) const {
    const QModelIndex g = indexForGroup(groupID);
    if (!g.isValid()) return {};
    const auto& row = m_buddies[g.row()];
    for (size_t b = 0; b < row.size(); ++b)
        if (row[b] == buddyID) return createIndex(static_cast<int>(b), 0, quintptr(g.row() + 1));
    return {};
}

QModelIndex IMHistoryContactTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    if (!parent.isValid())
        return row < static_cast<int>(m_groups.size()) ? createIndex(row, 0, quintptr(0))
                                                       : QModelIndex();
    // A buddy row has no children. Without this test its row number would be taken for a list's
    // position below.
    if (parent.internalId() != 0) return {};
    if (row >= static_cast<int>(m_buddies[parent.row()].size())) return {};
    // The parent's row plus one keeps 0 free for list rows: a buddy under list row 2 gets internal
    // id 3, and parent() turns 3 back into row 2.
    return createIndex(row, 0, quintptr(parent.row() + 1));
}

QModelIndex IMHistoryContactTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == 0) return {};
    return createIndex(static_cast<int>(child.internalId() - 1), 0, quintptr(0));
}

int IMHistoryContactTreeModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return static_cast<int>(m_groups.size());
    // Stops at buddy rows for the same reason as index().
    if (parent.internalId() != 0) return 0;
    return static_cast<int>(m_buddies[parent.row()].size());
}

// Reads the reader at each call, so a changed name appears with the next repaint. An id the reader
// no longer knows gets cell type 2, which the cell draws without text or portrait until a reload
// removes the row.
QVariant IMHistoryContactTreeModel::data(const QModelIndex& index, int role) const {
    const std::optional<IMNodeObject> node = nodeObject(index);
    if (!node) return {};
    if (role == kNodeIDRole) return node->nodeID;
    if (node->isParent) {
        const IMGroupInfo* g = Reader()->getGroupInfoWithGroupID(node->nodeID);
        if (role == kCellTypeRole) return g ? 0 : 2;
        if (role == Qt::DisplayRole && g)
            return QString::fromUtf8("%1 (%2)").arg(g->groupName).arg(g->getTotalCount());
        return {};
    }
    const IMBuddyInfo* b = Reader()->getBuddyInfoWithBuddyID(node->nodeID);
    if (role == kCellTypeRole) return b ? 1 : 2;
    if (!b) return {};
    if (role == Qt::DisplayRole) return b->showName;
    if (role == kPortraitRole) {
        QImage portrait = b->portraitImage.isNull() ? IMImages::image("avatar_default").toImage()
                                                    : b->portraitImage;
        // Three causes turn a portrait gray: the signed-in user is offline, which grays the whole
        // tree, the buddy is offline, or the buddy is blocked.
        if (IMUserInfoReader::getUserInfoReader()->isOffline() || b->isOffline() ||
            b->blockedHandle != 0)
            portrait = GrayScale::convertToGrayScale(portrait);
        return portrait;
    }
    return {};
}

// The cell -----------------------------------------------------------------------------------

void IMHistoryContactCell::paint(QPainter* p, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    const QRect r = option.rect;
    // The view uses one painter for many cells, so font and pen changes must be undone by the
    // restore at the end.
    p->save();
    if (option.state & QStyle::State_Selected)
        p->fillRect(r, QColor::fromRgbF(66 / 255.0, 163 / 255.0, 214 / 255.0, 1.0));
    // Type 0 is a list, 1 a buddy; for any other value just the selection colour is painted.
    const int type = index.data(IMHistoryContactTreeModel::kCellTypeRole).toInt();
    const QString text = index.data(Qt::DisplayRole).toString();
    QFont font = option.font;
    if (type == 0) {
        font.setPointSize(13);
        p->setFont(font);
        p->setPen(QColor(68, 68, 68));
        const QRect t(r.x() + 4, r.y(), r.width() - 4, r.height());
        p->drawText(t, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(font).elidedText(text, Qt::ElideRight, t.width()));
    } else if (type == 1) {
        // In a row 22 high and 200 wide, the portrait is an 18 by 18 square set in by 2. The text
        // starts 2 + 18 + 6 = 26 from the left and keeps 6 free on the right, which leaves 168.
        // The added ones are needed because QRect::right() is the last pixel inside the rectangle.
        const int side = r.height() - 4;
        const QRect portrait(r.x() + 2, r.y() + 2, side, side);
        p->drawImage(portrait,
                     index.data(IMHistoryContactTreeModel::kPortraitRole).value<QImage>());
        const int x = portrait.right() + 1 + 6;
        const int remaining = r.right() + 1 - x - 6;
        font.setPointSize(12);
        p->setFont(font);
        p->setPen(option.state & QStyle::State_Selected ? Qt::white : Qt::black);
        p->drawText(QRect(x, r.y(), remaining, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(font).elidedText(text, Qt::ElideRight, remaining));
    }
    p->restore();
}

QSize IMHistoryContactCell::sizeHint(const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    const int type = index.data(IMHistoryContactTreeModel::kCellTypeRole).toInt();
    // List rows are 26 high and the others 22, so the view must not assume uniform row heights.
    return QSize(option.rect.width(), type == 0 ? 26 : 22);
}

IMHistoryTreeView::IMHistoryTreeView(QWidget* parent) : QTreeView(parent) {
    setHeaderHidden(true);
    setRootIsDecorated(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformRowHeights(false);
    // outlineViewAction already opens and closes a list on a click; the built-in double-click
    // action would toggle it once more.
    setExpandsOnDoubleClick(false);
}

// The controller -----------------------------------------------------------------------------

IMHistroyTreeViewController::IMHistroyTreeViewController(QWidget* parent)
    : m_view(new IMHistoryTreeView(parent)), m_model(new IMHistoryContactTreeModel(this)) {
    m_view->setObjectName("contactOutlineView");
    m_view->setAccessibleName(QString::fromUtf8("联系人"));
    m_view->setModel(m_model);
    m_view->setItemDelegate(new IMHistoryContactCell(m_view));
    connect(m_view, &QTreeView::clicked, this,
            [this](const QModelIndex& i) { outlineViewAction(i); });
    // Must follow setModel, which gives the view a new selection model; a connection made earlier
    // would listen to the old one.
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { outlineViewSelectionDidChange(); });
    auto& c = IMNotificationCenter::defaultCenter();
    for (const char* name : {"update group data", "update buddy info data"})
        c.addObserver(this, QString::fromLatin1(name),
                      [this](const IMNotification&) { reloadTreeData(); });
}

IMHistroyTreeViewController::~IMHistroyTreeViewController() {
    // The registered handlers capture this, so they have to be gone before the controller is.
    IMNotificationCenter::defaultCenter().removeObserver(this);
}

// Reloads the model and puts the view back as it was. What is to be kept is noted as ids before
// the reset, since rows may shift: a list at row 1 can be at row 2 afterwards.
void IMHistroyTreeViewController::reloadTreeData() {
    // The open lists and the selected item outlive the reload when they are still there.
    const std::optional<IMNodeObject> selected = getSelectedNode();
    int selectedGroup = 0;
    // The buddy's list is noted too, so a buddy with rows in several lists is selected again in
    // the same one.
    if (selected && !selected->isParent)
        selectedGroup = m_model->nodeObject(m_view->currentIndex().parent())->nodeID;
    std::vector<int> expanded;
    for (int g = 0; g < m_model->rowCount(); ++g) {
        const QModelIndex i = m_model->index(g, 0);
        if (m_view->isExpanded(i)) expanded.push_back(m_model->nodeObject(i)->nodeID);
    }
    // Selecting the old item again emits selectionChanged. While this flag is set, that is not
    // passed on; otherwise a contact update would throw the user back from an older page to the
    // newest.
    m_restoring = true;
    m_model->reloadData();
    // A list that is gone gives an empty index, which expand ignores.
    for (int id : expanded) m_view->expand(m_model->indexForGroup(id));
    QModelIndex again;
    if (selected)
        again = selected->isParent ? m_model->indexForGroup(selected->nodeID)
                                   : m_model->indexForBuddy(selectedGroup, selected->nodeID);
    if (again.isValid())
        m_view->selectionModel()->setCurrentIndex(again, QItemSelectionModel::ClearAndSelect);
    // Cleared before the last step, or the report of a lost selection would be held back as well.
    m_restoring = false;
    // A selection the reload took away is a selection change like any other.
    if (selected && !again.isValid()) outlineViewSelectionDidChange();
}

// Counts rows as they are shown from the top, so buddies in closed lists are left out. With two
// buddies in an open first list, the second list is row 3. Gives -1 when nothing is selected or
// the selected row is inside a closed list.
int IMHistroyTreeViewController::getSelectedRow() const {
    const QModelIndexList rows = m_view->selectionModel()->selectedIndexes();
    if (rows.isEmpty()) return -1;
    int row = 0;
    for (QModelIndex i = m_model->index(0, 0); i.isValid(); i = m_view->indexBelow(i), ++row)
        if (i == rows.front()) return row;
    return -1;
}

std::optional<IMNodeObject> IMHistroyTreeViewController::getSelectedNode() const {
    const QModelIndexList rows = m_view->selectionModel()->selectedIndexes();
    if (rows.isEmpty()) return std::nullopt;
    // The view allows a single selection, so the first index is the whole selection.
    return m_model->nodeObject(rows.front());
}

IMBuddyInfo* IMHistroyTreeViewController::getBuddyInfoWithBuddyID(int id) const {
    return Reader()->getBuddyInfoWithBuddyID(id);
}

// Selects the buddy in the first of its lists and opens that list. A buddy that is unknown, in no
// list or not in the current snapshot changes no selection, so callers reload the tree first.
void IMHistroyTreeViewController::StartUpByTree(int buddyID) {
    const IMBuddyInfo* b = getBuddyInfoWithBuddyID(buddyID);
    if (!b || b->belongToGroups.empty()) return;
    const int group = b->belongToGroups.front();
    const QModelIndex g = m_model->indexForGroup(group);
    if (!g.isValid()) return;
    m_view->expand(g);
    const QModelIndex row = m_model->indexForBuddy(group, buddyID);
    if (!row.isValid()) return;
    // Cleared first, so selecting the buddy already selected still asks for its newest page.
    m_view->selectionModel()->clearSelection();
    // Clearing the selection above is reported too, but SearchPage then finds no selected node and
    // sends nothing; this line brings the actual query.
    m_view->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect);
    m_view->scrollTo(row);
}

void IMHistroyTreeViewController::outlineViewAction(const QModelIndex& index) {
    const std::optional<IMNodeObject> node = m_model->nodeObject(index);
    // Clicks on buddies need nothing here, because their selection is reported by
    // outlineViewSelectionDidChange.
    if (!node || !node->isParent) return;
    m_view->setExpanded(index, !m_view->isExpanded(index));
}

void IMHistroyTreeViewController::outlineViewSelectionDidChange() {
    if (m_restoring || !m_delegate) return;
    // Page -1 asks for the newest page. The delegate gets no node and reads the selection itself,
    // so a selected list arrives here too and empties the page.
    m_delegate->SearchPage(-1);
}
