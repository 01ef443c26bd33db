// The history window: the contact tree on the left, one page of the selected buddy's stored
// history on the right (40 records a page, newest page first), paging, a page field, a date
// picker, refresh and delete. Pages come from the history store's flat interface through the
// signed-in account's history agent; the page is HTML in a QTextBrowser that runs no script
// and loads nothing but the program's own resources. The page's open links are the window's
// own scheme and name a path only by its place among the transfer records of the shown page.
//
// Contract: main thread only; one controller for the process (GetInstance), made on first use.
// Every query carries a sequence number in its context word: an answer that is not for the
// latest query (another buddy, an older page, a page from before a deletion) is dropped. The
// records of an answer are read inside the callback only.
#pragma once

#include <QDate>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTextBrowser>
#include <QUrl>
#include <functional>
#include <memory>

#include "Classes/HistoryWindow/IMHistroyTreeViewController.h"
#include "qhlib/History.h"

class QDateEdit;
class QLabel;
class QPushButton;
class QToolButton;
class QSplitter;
class QWidget;

// The page view: read-only rich text whose links are reported, never followed, and which
// fetches only resources compiled into the program; no context menu, no drop into it and no
// drag out of it.
class IMHistoryPageView : public QTextBrowser {
public:
    explicit IMHistoryPageView(QWidget* parent = nullptr);
    QVariant loadResource(int type, const QUrl& name) override;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

class IMHistoryWndController : public QObject,
                               public IMHistoryTreeCtrlDelegate,
                               public NumberFieldDelegate {
public:
    static constexpr int kPageSize = 40;

    static IMHistoryWndController* GetInstance();
    // The one controller when it was made, else none (the callbacks and the shell ask this).
    static IMHistoryWndController* existingInstance();
    // The chat window's history button and the buddy menu: the window at that buddy.
    static void showHistoryForBuddy(int buddyID);
    ~IMHistoryWndController() override;

    void StartUp(int buddyID);
    void Show();
    bool reloadContactInfo();
    void closeWindow();
    bool isVisible() const;

    // IMHistoryTreeCtrlDelegate
    void SearchPage(int page) override;
    void SearchPageByDate(const QString& day);
    void setQueryDate(const QString& day) { m_strQueryDate = day; }
    // NumberFieldDelegate
    void numberField_textDidEndEditing(NumberField* field) override;

    void OnQueryHistoryMessageSuccessed(_QhArg arg, const _QhContactHistoryMessageResult& result);
    void SetPage(int current, int total);
    void webViewClear();
    void doDeleteHistory();
    void deleteHistory();
    void doRefreshHistory() { SearchPage(-1); }
    void segmentedControlAction(int segment);
    void GoPreviousPage(int current) { SearchPage(current - 1); }
    void GoNextPage(int current) { SearchPage(current + 1); }
    // The date picker's choice (the user's, never one SetPage made).
    void datePickerDidChoose(const QDate& day);
    // A link of the page; a path outside the page's transfer records opens nothing.
    void openPageLink(const QUrl& url);
    void openFileByPath(const QString& path);
    void openFolderByPath(const QString& path);

    // The history agent of the signed-in account; tests give their own store.
    void setHistoryAgentProvider(std::function<int32_t()> p) { m_agent = std::move(p); }
    // Opens a file or folder address for the user; tests record instead.
    void setUrlOpener(std::function<bool(const QUrl&)> o) { m_opener = std::move(o); }

    QWidget* window() const { return m_window.get(); }
    IMHistroyTreeViewController* treeViewController() const { return m_treeViewCtrl.get(); }
    IMHistoryPageView* showView() const { return m_showView; }
    QPushButton* deleteButton() const { return m_deleteBtn; }
    QPushButton* refreshButton() const { return m_refreshBtn; }
    QToolButton* previousButton() const { return m_previousBtn; }
    QToolButton* nextButton() const { return m_nextBtn; }
    NumberField* curPageLabel() const { return m_curPageLabel; }
    QLabel* totalPageLabel() const { return m_totalPageLabel; }
    QDateEdit* dateControl() const { return m_dateControl; }
    QSplitter* splitter() const { return m_splitter; }
    int currentPage() const { return m_currentPage; }
    int totalPage() const { return m_totalPage; }
    const QStringList& dateValues() const { return m_arrayDateValue; }
    const QString& pageHtml() const { return m_html; }
    // Answers handled so far (shown or dropped as stale), for tests that wait for one.
    int answersSeen() const { return m_answersSeen; }

private:
    IMHistoryWndController();
    void windowDidLoad();
    std::optional<QString> selectedContactUid(bool* group) const;
    int32_t historyAgent() const;
    void loadPage(const QString& html);
    void scrollAfterLoad();
    void setPickerDate(const QDate& day);
    bool open(const QUrl& url);
    void pathMissing();

    std::unique_ptr<QWidget> m_window;
    QSplitter* m_splitter = nullptr;
    IMHistoryPageView* m_showView = nullptr;
    QPushButton* m_deleteBtn = nullptr;
    QPushButton* m_refreshBtn = nullptr;
    QToolButton* m_previousBtn = nullptr;
    QToolButton* m_nextBtn = nullptr;
    NumberField* m_curPageLabel = nullptr;
    QLabel* m_totalPageLabel = nullptr;
    QDateEdit* m_dateControl = nullptr;
    std::unique_ptr<IMHistroyTreeViewController> m_treeViewCtrl;

    QStringList m_arrayDateValue;
    QStringList m_pagePaths;
    QString m_strQueryDate;
    QString m_html;
    bool m_bQueryByPage = false;
    bool m_bCommandNewLine = false;
    bool m_settingDate = false;
    int m_currentPage = 0;
    int m_totalPage = 0;
    uint32_t m_sequence = 0;
    int m_answersSeen = 0;
    std::function<int32_t()> m_agent;
    std::function<bool(const QUrl&)> m_opener;
};
