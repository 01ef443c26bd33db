/*
 * Turns the user's choices in the history window into queries to the history store and shows the
 * answers. A tree selection, a paging button, the page field or the date picker ends in SearchPage
 * or SearchPageByDate, which number the query with m_sequence. The callback finds the controller
 * through g_instance, and OnQueryHistoryMessageSuccessed drops an answer whose number is no longer
 * the latest. An accepted answer replaces the dates and paths first, then the HTML, then the page
 * counters, and is scrolled last, because the later steps read what the earlier ones stored.
 * Clicked links come back as an index into those stored paths.
 */
#include "Classes/HistoryWindow/IMHistoryWndController.h"

#include <QContextMenuEvent>
#include <QDateEdit>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

#include "Classes/Adapter/QzAdapter.h"
#include "Classes/AlertWindow/IMAlertController.h"
#include "Classes/HistoryWindow/IMHistoryPageBuilder.h"
#include "Classes/Utility/ApplicationUtility.h"

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

// Set by GetInstance and cleared by the destructor, so a store callback can ask whether there is
// still a controller to receive it.
IMHistoryWndController* g_instance = nullptr;

// The history store's answers to both page queries land here, on the main thread.
void OnQueryHistoryMessageCallback(_QhArg arg, _QhContactHistoryMessageResult result) {
    // Asks for the existing controller instead of GetInstance, so a late answer cannot build a new
    // window.
    if (IMHistoryWndController* w = IMHistoryWndController::existingInstance())
        w->OnQueryHistoryMessageSuccessed(arg, result);
}

// Types a click would start rather than show: programs, scripts and desktop launchers.
bool IsProgram(const QString& path) {
    const QFileInfo info(path);
    // Directories come first because their search permission would make isExecutable true for
    // them.
    if (info.isDir()) return false;
    if (info.isExecutable()) return true;
    // A program without the execute permission is still recognised here by its type. The test uses
    // inherits, so types derived from the listed ones count as well.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info);
    for (const char* t : {"application/x-executable", "application/x-sharedlib",
                          "application/x-desktop", "application/x-shellscript",
                          "application/x-ms-dos-executable", "application/vnd.appimage"})
        if (type.inherits(QString::fromLatin1(t))) return true;
    return false;
}

}  // namespace

// The page view -------------------------------------------------------------------------------

IMHistoryPageView::IMHistoryPageView(QWidget* parent) : QTextBrowser(parent) {
    // With link opening off, a click just emits anchorClicked and the view stays on its page;
    // openPageLink decides what happens next.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
    setAcceptDrops(false);
    setUndoRedoEnabled(false);
    // No keyboard caret in a page that is only read.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                            Qt::LinksAccessibleByKeyboard);
}

QVariant IMHistoryPageView::loadResource(int type, const QUrl& name) {
    // Only what is compiled into the program; never a file or a network address.
    if (name.scheme() == QLatin1String("qrc")) return QTextBrowser::loadResource(type, name);
    return {};
}

// The event is accepted without calling the base class, so the standard menu is not shown and the
// event does not travel on to the parent widget.
void IMHistoryPageView::contextMenuEvent(QContextMenuEvent* event) { event->accept(); }

void IMHistoryPageView::mousePressEvent(QMouseEvent* event) {
    // Nothing is dragged out of the page: a press never lands on a selection, from which a
    // drag would start; selecting and copying stay.
    QTextCursor cursor = textCursor();
    // textCursor returns a copy, so the cleared cursor has to be set back before the base class
    // handles the press. The base class then starts a new selection at the pressed place.
    if (cursor.hasSelection()) {
        cursor.clearSelection();
        setTextCursor(cursor);
    }
    QTextBrowser::mousePressEvent(event);
}

// The controller -------------------------------------------------------------------------------

IMHistoryWndController* IMHistoryWndController::GetInstance() {
    // Construction has two steps: the constructor makes the bare window, and windowDidLoad fills
    // it. The widget pointers and the tree controller are null until the second step has run.
    if (!g_instance) {
        g_instance = new IMHistoryWndController;
        g_instance->windowDidLoad();
    }
    return g_instance;
}

IMHistoryWndController* IMHistoryWndController::existingInstance() { return g_instance; }

void IMHistoryWndController::showHistoryForBuddy(int buddyID) { GetInstance()->StartUp(buddyID); }

IMHistoryWndController::IMHistoryWndController() : m_window(std::make_unique<QWidget>()) {}

IMHistoryWndController::~IMHistoryWndController() {
    // From here on existingInstance returns null, and answers that are still to come are ignored.
    if (g_instance == this) g_instance = nullptr;
}

// Builds the widgets, connects them and ends on the empty page. The order matters at the end:
// webViewClear goes through SetPage, which touches the page field, both labels' values, the
// buttons and the date picker, so they must exist by then.
void IMHistoryWndController::windowDidLoad() {
    QWidget* w = m_window.get();
    w->setObjectName("IMHistoryWindow");
    w->setWindowTitle(U("消息记录"));
    w->resize(720, 520);
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    m_splitter = new QSplitter(Qt::Horizontal, w);
    m_splitter->setObjectName("splitView");
    m_splitter->setChildrenCollapsible(false);
    layout->addWidget(m_splitter, 1);

    m_treeViewCtrl = std::make_unique<IMHistroyTreeViewController>(m_splitter);
    m_treeViewCtrl->setMyDelegate(this);
    QWidget* left = m_treeViewCtrl->view();
    left->setMinimumWidth(160);
    left->setMaximumWidth(290);
    m_splitter->addWidget(left);

    auto* right = new QWidget(m_splitter);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(0);
    m_showView = new IMHistoryPageView(right);
    m_showView->setObjectName("m_showView");
    m_showView->setAccessibleName(U("消息记录"));
    rightLayout->addWidget(m_showView, 1);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 6, 8, 6);
    m_refreshBtn = new QPushButton(U("刷新"), right);
    m_refreshBtn->setObjectName("refreshBtn");
    m_deleteBtn = new QPushButton(U("删除"), right);
    m_deleteBtn->setObjectName("deleteBtn");
    m_previousBtn = new QToolButton(right);
    m_previousBtn->setObjectName("pageControlPrevious");
    m_previousBtn->setArrowType(Qt::LeftArrow);
    m_previousBtn->setToolTip(U("上一页"));
    m_nextBtn = new QToolButton(right);
    m_nextBtn->setObjectName("pageControlNext");
    m_nextBtn->setArrowType(Qt::RightArrow);
    m_nextBtn->setToolTip(U("下一页"));
    m_curPageLabel = new NumberField(right);
    m_curPageLabel->setObjectName("curPageLabel");
    m_curPageLabel->setFixedWidth(48);
    m_curPageLabel->setAlignment(Qt::AlignRight);
    // The field reports the end of an edit to numberField_textDidEndEditing, which decides whether
    // the number is used.
    m_curPageLabel->setDelegate(this);
    m_totalPageLabel = new QLabel(right);
    m_totalPageLabel->setObjectName("totalPageLabel");
    m_dateControl = new QDateEdit(right);
    m_dateControl->setObjectName("dateControl");
    m_dateControl->setCalendarPopup(true);
    m_dateControl->setDisplayFormat("yyyy-MM-dd");
    // Stored times carry any year (the picker's own range begins in 1752): the picker covers
    // every day a page header can name, from the first year a date has to the last four
    // digits can write.
    m_dateControl->setDateRange(QDate(1, 1, 1), QDate(9999, 12, 31));
    bar->addWidget(m_refreshBtn);
    bar->addWidget(m_deleteBtn);
    bar->addStretch(1);
    bar->addWidget(m_previousBtn);
    bar->addWidget(m_nextBtn);
    bar->addWidget(m_curPageLabel);
    bar->addWidget(m_totalPageLabel);
    bar->addSpacing(12);
    bar->addWidget(m_dateControl);
    rightLayout->addLayout(bar);
    m_splitter->addWidget(right);
    // Resizing the window changes the page pane only.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({200, 520});

    connect(m_refreshBtn, &QPushButton::clicked, this, [this] { doRefreshHistory(); });
    connect(m_deleteBtn, &QPushButton::clicked, this, [this] { doDeleteHistory(); });
    connect(m_previousBtn, &QToolButton::clicked, this, [this] { segmentedControlAction(0); });
    connect(m_nextBtn, &QToolButton::clicked, this, [this] { segmentedControlAction(1); });
    // On Enter, QLineEdit emits returnPressed before editingFinished, so the flag is already set
    // when numberField_textDidEndEditing runs. Losing the focus emits editingFinished alone, and
    // the flag stays false.
    connect(m_curPageLabel, &QLineEdit::returnPressed, this, [this] { m_bCommandNewLine = true; });
    // A date set by setPickerDate also emits dateChanged. Without the m_settingDate test, showing
    // a page would itself start a date search.
    connect(m_dateControl, &QDateEdit::dateChanged, this, [this](const QDate& d) {
        if (!m_settingDate) datePickerDidChoose(d);
    });
    connect(m_showView, &QTextBrowser::anchorClicked, this,
            [this](const QUrl& url) { openPageLink(url); });
    webViewClear();
}

// The tree is reloaded first so that a newly added buddy has a row to select. Selecting that row
// is what starts the query, through the tree's delegate call to SearchPage. A buddy with no row
// leaves the selection alone, and the window still opens.
void IMHistoryWndController::StartUp(int buddyID) {
    m_treeViewCtrl->reloadTreeData();
    m_treeViewCtrl->StartUpByTree(buddyID);
    Show();
}

void IMHistoryWndController::Show() {
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    m_showView->setFocus();
}

bool IMHistoryWndController::reloadContactInfo() {
    if (!m_treeViewCtrl) return false;
    m_treeViewCtrl->reloadTreeData();
    return true;
}

// Closing hides the window: windowDidLoad sets no delete-on-close attribute, so a later Show
// brings back the same widgets.
void IMHistoryWndController::closeWindow() { m_window->close(); }

bool IMHistoryWndController::isVisible() const { return m_window->isVisible(); }

int32_t IMHistoryWndController::historyAgent() const {
    if (m_agent) return m_agent();
    int32_t history = 0;
    // A failed lookup gives agent 0, which the callers pass on in their query argument.
    if (QzQueryHistoryAgent(qzadapter::get_agent_handle(), &history) != 0) return 0;
    return history;
}

// There are three outcomes: a buddy gives its uid; a list gives nothing with *group true; no
// selection, or a buddy the reader does not know, gives nothing with *group false. SearchPage
// needs the difference, because a selected list empties the page.
std::optional<QString> IMHistoryWndController::selectedContactUid(bool* group) const {
    *group = false;
    const std::optional<IMNodeObject> node = m_treeViewCtrl->getSelectedNode();
    if (!node) return std::nullopt;
    if (node->isParent) {
        *group = true;
        return std::nullopt;
    }
    const IMBuddyInfo* b = m_treeViewCtrl->getBuddyInfoWithBuddyID(node->nodeID);
    if (!b) return std::nullopt;
    return b->uID;
}

void IMHistoryWndController::SearchPage(int page) {
    // Set before anything else because SetPage reads it, both in webViewClear below and when the
    // answer arrives, to decide whether the date picker follows the page.
    m_bQueryByPage = true;
    bool group = false;
    const std::optional<QString> uid = selectedContactUid(&group);
    if (group) {
        ++m_sequence;  // an answer still on its way belongs to the previous selection
        webViewClear();
        return;
    }
    if (!uid) return;
    const std::wstring id = ApplicationUtility::toWide(*uid);
    // The increment makes this the latest query. If two quick clicks send numbers 7 and 8, the
    // answer carrying 7 is dropped, and the one carrying 8 is shown, whichever arrives first.
    QhQueryContactHistoryMessage(_QhArg{historyAgent(), ++m_sequence, 0}, page, kPageSize,
                                 id.c_str(), &OnQueryHistoryMessageCallback);
}

void IMHistoryWndController::SearchPageByDate(const QString& day) {
    bool group = false;
    const std::optional<QString> uid = selectedContactUid(&group);
    if (!uid || day.isEmpty()) return;
    // Keeps SetPage from moving the picker when the answer comes, so the day the user chose stays
    // in it.
    m_bQueryByPage = false;
    const std::wstring id = ApplicationUtility::toWide(*uid);
    const std::wstring date = ApplicationUtility::toWide(day);
    QhQueryContactHistoryMessageByDate(_QhArg{historyAgent(), ++m_sequence, 0}, -1, kPageSize,
                                       id.c_str(), &OnQueryHistoryMessageCallback, date.c_str());
}

void IMHistoryWndController::datePickerDidChoose(const QDate& day) {
    const QString text = day.toString("yyyy-MM-dd");
    SearchPageByDate(text);
    // The remembered day tells scrollAfterLoad where to place the page, since the answer may hold
    // several days.
    setQueryDate(text);
}

void IMHistoryWndController::OnQueryHistoryMessageSuccessed(
    _QhArg arg, const _QhContactHistoryMessageResult& result) {
    ++m_answersSeen;
    // Selecting a list and deleting a history also raise m_sequence without sending a page query,
    // so an answer still under way then fails this test too.
    if (arg.word != m_sequence) return;
    // A null record pointer counts as no records, whatever the count says.
    const historypage::THistoryPage page =
        historypage::BuildHistoryPage(result.items, result.items ? result.count : 0);
    // Dates and paths must change together with the HTML. Link numbers index m_pagePaths, so the
    // new page with the old paths would open the wrong file. SetPage and scrollAfterLoad below
    // also read the new dates.
    m_arrayDateValue = page.dates;
    m_pagePaths = page.paths;
    loadPage(page.html);
    if (result.count > 0 && result.items)
        SetPage(result.page, result.pages);
    else
        SetPage(0, 0);
    scrollAfterLoad();
}

void IMHistoryWndController::loadPage(const QString& html) {
    // The text is kept as given, because the view would return its own rewritten markup.
    m_html = html;
    m_showView->setHtml(html);
}

// Leaves m_sequence as it is; a caller that must also stop a pending answer raises the number
// itself, as SearchPage does for a list.
void IMHistoryWndController::webViewClear() {
    m_arrayDateValue.clear();
    m_pagePaths.clear();
    loadPage(historypage::EmptyHistoryPage());
    SetPage(0, 0);
}

void IMHistoryWndController::setPickerDate(const QDate& day) {
    // setDate emits dateChanged before it returns, so the flag has to cover just this one call.
    m_settingDate = true;
    m_dateControl->setDate(day);
    m_settingDate = false;
}

// Shows the counters and derives which controls work. Page 3 of 3 enables the previous button (3 >
// 1) and disables the next one (3 < 3 is false). The pair 0, 0 stands for no page and disables
// both buttons, the field, the picker and deletion.
void IMHistoryWndController::SetPage(int current, int total) {
    m_currentPage = current;
    m_totalPage = total;
    m_curPageLabel->setText(QString::number(current));
    m_curPageLabel->setMaxValue(total);
    m_curPageLabel->setEnabled(total != 0);
    m_totalPageLabel->setText(U("页/%1页").arg(total));
    m_previousBtn->setEnabled(current > 1);
    m_nextBtn->setEnabled(current < total);
    // After a page query the picker shows the page's last day: headers 2024-03-01 and 2024-03-05
    // give 2024-03-05. A page without headers, or a day text that is no valid date, gives today.
    if (m_bQueryByPage) {
        const QDate last = m_arrayDateValue.isEmpty()
                               ? QDate::currentDate()
                               : QDate::fromString(m_arrayDateValue.back(), "yyyy-MM-dd");
        setPickerDate(last.isValid() ? last : QDate::currentDate());
    }
    m_dateControl->setEnabled(total != 0);
    m_deleteBtn->setEnabled(total != 0);
}

void IMHistoryWndController::scrollAfterLoad() {
    QScrollBar* bar = m_showView->verticalScrollBar();
    auto toEnd = [&] {
        m_showView->moveCursor(QTextCursor::End);
        bar->setValue(bar->maximum());
    };
    // Without a searched day the page opens at its end, where the newest records are.
    if (m_strQueryDate.isEmpty()) {
        toEnd();
        return;
    }
    // With headers 2024-03-01 and 2024-03-05, a search for 2024-03-03 gives 1 and scrolls to the
    // second header; 2024-02-28 gives -1 and the top; 2024-03-06 gives 2, the list's size, and the
    // end.
    const int at = historypage::NearestDateHeader(m_arrayDateValue, m_strQueryDate);
    // The day serves one page; left in place, it would also position the pages loaded after it.
    m_strQueryDate.clear();
    if (at < 0) {
        m_showView->moveCursor(QTextCursor::Start);
        bar->setValue(0);
    } else if (at >= m_arrayDateValue.size()) {
        toEnd();
    } else {
        m_showView->scrollToAnchor(historypage::DateAnchor(m_arrayDateValue[at]));
    }
}

// No range is checked here. SetPage enables the buttons just where a neighbouring page exists,
// which keeps clicks within 1 to m_totalPage.
void IMHistoryWndController::segmentedControlAction(int segment) {
    if (segment == 0)
        GoPreviousPage(m_currentPage);
    else if (segment == 1)
        GoNextPage(m_currentPage);
}

void IMHistoryWndController::numberField_textDidEndEditing(NumberField* field) {
    if (field == m_curPageLabel && field->bTextChanged()) {
        bool ok = false;
        const int p = field->text().toInt(&ok);
        // A page is fetched when the edit ended with Enter and the number is in range. Otherwise,
        // as with an empty field or a lost focus, SetPage puts the current number back.
        if (m_bCommandNewLine && ok && p >= 1 && p <= m_totalPage) {
            m_showView->setFocus();
            SearchPage(p);
        } else {
            SetPage(m_currentPage, m_totalPage);
        }
    }
    // Cleared after each edit, so an earlier Enter cannot confirm a later edit that ends by losing
    // the focus.
    m_bCommandNewLine = false;
}

void IMHistoryWndController::doDeleteHistory() {
    if (m_treeViewCtrl->getSelectedRow() < 0) return;
    const int answer = IMAlertController::alertController()->showAlertWithAlertType(
        0, QString(), U("确定要删除选中联系人的历史记录吗?"), U("确定"), U("取消"), true,
        m_window.get());
    if (answer == IMAlertWindowController::kConfirm) deleteHistory();
}

// Deletes without asking; the question is put in doDeleteHistory. A selected list has no uid and
// ends at the check below.
void IMHistoryWndController::deleteHistory() {
    bool group = false;
    const std::optional<QString> uid = selectedContactUid(&group);
    if (!uid) return;
    const std::wstring id = ApplicationUtility::toWide(*uid);
    // The store takes an array of ids, here with one entry, matching the count of 1 in the call.
    const wchar_t* ids[] = {id.c_str()};
    const int rc = QhDeleteContactsHistoryMessage(_QhArg{historyAgent(), 0, 0}, 1, ids, nullptr);
    ++m_sequence;  // a page read before the deletion is not shown after it
    SetPage(0, 0);
    // When the store reports an error, the page keeps its text together with its paths, so its
    // links still resolve.
    if (rc == 0) {
        m_arrayDateValue.clear();
        m_pagePaths.clear();
        loadPage(QString());
    }
}

void IMHistoryWndController::openPageLink(const QUrl& url) {
    const std::optional<historypage::TPageLink> link = historypage::ParsePageLink(url);
    // With two paths on the page, index 1 is the last one accepted, and index 2 is ignored.
    if (!link || link->index >= m_pagePaths.size()) return;
    // A copy, so the path survives if another answer replaces m_pagePaths while an alert is open.
    const QString path = m_pagePaths[link->index];
    if (link->folder)
        openFolderByPath(path);
    else
        openFileByPath(path);
}

bool IMHistoryWndController::open(const QUrl& url) {
    return m_opener ? m_opener(url) : QDesktopServices::openUrl(url);
}

void IMHistoryWndController::pathMissing() {
    IMAlertController::alertController()->showAlertWithAlertType(
        0, U("提示"), U("文件路径不存在！"), true, m_window.get());
}

void IMHistoryWndController::openFileByPath(const QString& path) {
    // Checked at the click, because the file may have been moved or deleted since the record was
    // stored.
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        pathMissing();
        return;
    }
    // A received file is named and typed by the peer: a program is started only when the user
    // says so.
    if (IsProgram(path) &&
        IMAlertController::alertController()->showAlertWithAlertType(
            0, U("提示"), U("该文件是可执行的程序，确定要打开吗？"), U("打开"), U("取消"), true,
            m_window.get()) != IMAlertWindowController::kConfirm)
        return;
    // fromLocalFile keeps characters such as # and % as part of the name; parsed as an address, a
    // # would cut the path short.
    open(QUrl::fromLocalFile(path));
}

void IMHistoryWndController::openFolderByPath(const QString& path) {
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        pathMissing();
        return;
    }
    // absolutePath names the containing folder: /home/a/b.txt opens /home/a.
    open(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}
