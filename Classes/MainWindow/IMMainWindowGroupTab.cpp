#include "Classes/MainWindow/IMMainWindowGroupTab.h"

#include <algorithm>

#include "Classes/Controller/IMNavigation.h"
#include "Classes/Utility/IMNotificationCenter.h"

namespace {
IMPGroupReader* Groups() { return IMPGroupReader::pgroupReader(); }
}  // namespace

IMMainWindowGroupTab::IMMainWindowGroupTab(QWidget* parent) {
    m_dataSource = new IMGroupOutlineViewDataSource(this);
    m_outline = new IMOutlineView(parent);
    m_outline->setObjectName("groupOutlineView");
    m_outline->setAccessibleName(QString::fromUtf8("群组列表"));
    m_outline->setModel(m_dataSource);
    m_outline->setOutlineViewDelegate(this);
    m_outline->setRootIsDecorated(false);
    m_outline->setItemsExpandable(false);
    m_outline->hide();
    connect(m_outline, &QTreeView::doubleClicked, this, [this](const QModelIndex& i) {
        if (const int group = m_dataSource->groupHandle(i))
            showGroupChatWindowWithGroupHandle(group);
    });
}

IMMainWindowGroupTab::~IMMainWindowGroupTab() { removeGroupNotificationObserver(); }

void IMMainWindowGroupTab::showTab(const QString& words) {
    m_visible = true;
    initGroupNotificationObserver();
    Groups()->initGroupList();
    searchGroupWithSearchWords(words);
    m_outline->show();
    if (m_searchTreeNode && !m_searchTreeNode->children.empty()) selectRow(0);
}

void IMMainWindowGroupTab::hideTab() {
    m_visible = false;
    removeGroupNotificationObserver();
    m_outline->hide();
}

bool IMMainWindowGroupTab::searchGroupWithSearchWords(const QString& words) {
    m_searchTreeNode = Groups()->searchGroupWithKeyWords(words);
    m_dataSource->setSearchTreeNode(m_searchTreeNode);
    return words.trimmed().isEmpty() && !words.isEmpty();
}

void IMMainWindowGroupTab::reloadData() { m_dataSource->reloadData(); }

void IMMainWindowGroupTab::initGroupNotificationObserver() {
    auto& c = IMNotificationCenter::defaultCenter();
    c.removeObserver(&m_groupSet);
    const auto reload = [this](const IMNotification&) { groupListModifyWithNotification(); };
    c.addObserver(&m_groupSet, pgroupnote::kListModify, reload);
    c.addObserver(&m_groupSet, pgroupnote::kInfoUpdate, reload);
    if (!Groups()->isLoadGroupSuccess())
        c.addObserver(&m_groupSet, pgroupnote::kLoadFinish, reload);
}

void IMMainWindowGroupTab::removeGroupNotificationObserver() {
    IMNotificationCenter::defaultCenter().removeObserver(&m_groupSet);
}

void IMMainWindowGroupTab::groupListModifyWithNotification() {
    if (!m_visible) return;
    // The tree is built on the first switch to the tab; a list that arrives later builds it.
    Groups()->initGroupList();
    if (m_searchTreeNode) {
        // Groups that left the model leave the result too.
        auto& kids = m_searchTreeNode->children;
        kids.erase(std::remove_if(kids.begin(), kids.end(),
                                  [](const IMGroupTreeNodePtr& n) {
                                      const IMPGroupInfo* g =
                                          Groups()->getGroupInfoWithGroupHandle(n->object.handle());
                                      return !g || !g->isVisible();
                                  }),
                   kids.end());
    }
    m_dataSource->reloadData();
}

void IMMainWindowGroupTab::showGroupChatWindowWithGroupHandle(int group) {
    if (m_open)
        m_open(group);
    else if (IMNavigation* nav = IMNavigation::shared())
        nav->showGroupChat(group);
}

int IMMainWindowGroupTab::selectedRow() const {
    const QModelIndex current = m_outline->currentIndex();
    if (!current.isValid() || !m_outline->selectionModel()->isSelected(current)) return -1;
    return current.row();
}

void IMMainWindowGroupTab::selectRow(int row) {
    if (row < 0 || row >= m_dataSource->rowCount()) return;
    m_outline->selectionModel()->setCurrentIndex(m_dataSource->index(row),
                                                 QItemSelectionModel::ClearAndSelect);
}

void IMMainWindowGroupTab::performUpArrowKeyWithOutlineView(QTreeView*) {
    const int row = selectedRow();
    if (row > 0) selectRow(row - 1);
}

void IMMainWindowGroupTab::performDownArrowKeyWithOutlineView(QTreeView*) {
    const int row = selectedRow();
    selectRow(row < 0 ? 0 : row + 1);
}

void IMMainWindowGroupTab::performKeyEquivalentWithOutlineView(QTreeView*) {
    if (const int group = m_dataSource->groupHandle(m_outline->currentIndex()))
        showGroupChatWindowWithGroupHandle(group);
}
