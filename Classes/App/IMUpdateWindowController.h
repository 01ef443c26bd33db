// The offer of a newer version of the program: once the core's initialisation has brought the
// client configuration, the version it announces for this client is compared with the
// program's own and, when newer, a small window offers the download page, at most once a run.
//
// Contract: one instance for the process, main thread only. The announcement comes from the
// core (QzQueryPCMacUpdateInfo) unless a test puts a source of its own. The address comes from the
// service: only an http or https address with a host is offered, and it opens through
// QDesktopServices only when the user clicks the download button, never otherwise.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QPushButton;
class QWidget;

class IMUpdateWindowController {
public:
    // The download address and the announced version; nothing when the core has no record.
    using Source = std::function<std::optional<std::pair<QString, QString>>()>;

    static IMUpdateWindowController* getUpdateWindowController();
    IMUpdateWindowController(const IMUpdateWindowController&) = delete;
    IMUpdateWindowController& operator=(const IMUpdateWindowController&) = delete;

    // Shows the offer when the announced version is newer than the program's own (none when
    // it was shown already in this run).
    void showUpdateWindow();
    // The download button: opens the (http or https) address and closes the window.
    void buttonPressed();

    // Dot-separated versions compared part by part as numbers (2.0.10 after 2.0.9); a part
    // that is not a number compares as text. Negative, 0 or positive.
    static int compareVersions(const QString& a, const QString& b);

    // Tests: the announcement's source (nullptr: the core's), the program's own version
    // (empty: the application's), and a new run.
    void setSource(Source source) { m_source = std::move(source); }
    void setOwnVersion(const QString& version) { m_ownVersion = version; }
    void resetForTest();

    bool isTipped() const { return m_isTipped; }
    QString downloadURL() const { return m_downloadURL; }
    QWidget* window() const { return m_window.get(); }
    QPushButton* redirectButton() const { return m_redirect; }

private:
    IMUpdateWindowController() = default;
    void loadWindow();

    std::unique_ptr<QWidget> m_window;
    QPushButton* m_redirect = nullptr;
    bool m_isTipped = false;
    QString m_downloadURL;
    Source m_source;
    QString m_ownVersion;
};
