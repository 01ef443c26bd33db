// The login window's own controls: a line edit whose edits an IMFormatter decides (GB 18030
// byte limits, digits only) and that can refuse every paste route, the password field built
// on it, the login button with its login and cancel looks, and the drop-down of stored
// accounts with a delete button per row. Main thread.
#pragma once

#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QValidator>
#include <functional>
#include <memory>
#include <vector>

#include "Classes/Controller/IMAccountHandler.h"
#include "Classes/Utility/IMFormatter.h"

class QListWidget;
class QFrame;

// A line edit checked by an IMFormatter (not owned). The formatter sees the text before the
// edit and the selection it replaced, as the formatter's rule needs.
class IMFormattedTextField : public QLineEdit {
public:
    explicit IMFormattedTextField(QWidget* parent = nullptr);
    void setFormatter(IMFormatter* formatter);
    IMFormatter* formatter() const { return m_formatter; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    class CValidator;
    bool pasteRefused() const { return m_formatter && !m_formatter->isPasteAble; }
    void remember();
    IMFormatter* m_formatter = nullptr;
    CValidator* m_validator = nullptr;
    QString m_before;
    int m_beforeStart = 0;
    friend class CValidator;
};

// The password field: typed text hidden; focusing a non-empty field puts the caret at the end.
class IMSecureTextField : public IMFormattedTextField {
public:
    explicit IMSecureTextField(QWidget* parent = nullptr);
};

class IMLoginButton : public QPushButton {
public:
    explicit IMLoginButton(QWidget* parent = nullptr);
    void setIsCancelButtonCell(bool cancel);
    bool isCancelButtonCell() const { return m_cancel; }
    // The image the button shows now: "login_btn_login_..." or "login_btn_cancel_...",
    // "..._active" while pressed.
    QString imageName() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool m_cancel = false;
};

class IMAccountListDelegate {
public:
    virtual ~IMAccountListDelegate() = default;
    virtual void selectAccountData(const IMAccountData& account) = 0;
    virtual void deleteAccountWithID(const QString& accountID) = 0;
};

// The drop-down: the list shows one 30-point row per stored account (portrait, id, delete
// button); choosing a row tells the delegate, deleting one tells it and never also chooses it.
class IMAccountPopUpButton : public QToolButton {
public:
    explicit IMAccountPopUpButton(QWidget* parent = nullptr);
    ~IMAccountPopUpButton() override;
    using TAccounts = std::vector<std::unique_ptr<IMAccountData>>;
    void setAccountArray(const TAccounts* accounts) { m_accounts = accounts; }
    void setAccountListDelegate(IMAccountListDelegate* d) { m_delegate = d; }
    // The field the list drops under (with this button beside it); without one, the list
    // drops from the middle of the button's parent, the panel of the two fields.
    void setAnchorWidget(QWidget* field) { m_anchor = field; }
    // Toggles the list (what a press does); nothing opens without accounts.
    void togglePopup();
    QFrame* listWindow() const { return m_list; }
    QListWidget* listView() const { return m_view; }
    bool isListVisible() const;
    // Row actions, as the list's own buttons do them.
    void chooseRow(int row);
    void deleteRow(int row);
    QString imageName() const { return m_imageName; }
    static int listHeightForCount(int count) { return count < 6 ? count * 30 + 8 : 158; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void prepareAccountListWindow();
    void setImageName(const QString& name);
    const TAccounts* m_accounts = nullptr;
    IMAccountListDelegate* m_delegate = nullptr;
    QFrame* m_list = nullptr;
    QListWidget* m_view = nullptr;
    QWidget* m_anchor = nullptr;
    QString m_imageName;
};
