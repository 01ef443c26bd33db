// The about panel (AppController) and what the process sets up for the whole desktop program
// before its first window: the language of Qt's own texts, the program's icon and desktop
// entry name.
//
// Contract: main thread only. The panel is made on the first showAboutPanel and lives with
// the controller; texts are the program's own.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QDialog;
class QLabel;

class AppController : public QObject {
public:
    static AppController* sharedController();
    // Shows the panel centred on the screen, in front; the version label shows the version
    // the build set (bundleVersion).
    void showAboutPanel();
    QDialog* aboutPanel() const { return m_aboutPanel.get(); }
    QLabel* labelVersion() const { return m_labelVersion; }

    // The version this build of the program carries.
    static QString bundleVersion();

private:
    std::unique_ptr<QDialog> m_aboutPanel;
    QLabel* m_labelVersion = nullptr;
};

namespace TalvexAppSetup {
// After the application object exists: Qt's own dialogs, menus and calendar speak the
// program's language (Chinese, from Debian's Qt translations) whatever the process locale;
// the program's icon and desktop entry. Answers whether Qt's translations were found.
bool installLanguageAndIdentity();
// Esc closes the program's dialogs and the windows of their kind (profiles, request windows),
// as in any desktop program, unless the focused control uses the key itself; the main, login
// and chat windows are no dialogs and stay.
void installKeyboardConventions();
}  // namespace TalvexAppSetup
