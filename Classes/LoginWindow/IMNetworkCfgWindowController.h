// The network settings window: how the client reaches the service over HTTP (no proxy, the
// system's proxy settings, or a proxy typed in by hand). It shows the stored choice when it
// opens and stores a new one in the core's machine-wide settings only when the user applies
// it; choosing in the list alone changes nothing in the core. The login window runs it
// modally and gets control back when it closes, however it is closed.
//
// Contract: main thread only; a new controller for every opening. The core is reached through
// INetworkCfgCore (the client interface by default, a fake in the tests). The core judges the
// typed server and port; the window only tells the user what the core answered.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QComboBox;
class QDialog;
class QLineEdit;
class QPushButton;

class INetworkCfgCore {
public:
    virtual ~INetworkCfgCore() = default;
    struct TStoredProxy {
        int mode = 0;     // 0 none, 1 the system's settings, 2 manual
        QString address;  // "host:port", manual mode only
        QString user, password;
    };
    struct TSystemProxy {
        bool enabled = false;
        QString host;
        int port = 0;
    };
    virtual TStoredProxy queryHttpProxy() = 0;  // QzQueryHttpProxy, freed at once
    // QzUpdateHttpProxy: 0 stored, 1 an address the core refuses (nothing stored).
    virtual int updateHttpProxy(int mode, const QString& address, const QString& user,
                                const QString& password) = 0;
    virtual TSystemProxy systemHttpProxy() = 0;
};

// The client interface, and the system's proxy as the desktop sets it (http_proxy).
class CNetworkCfgCore : public INetworkCfgCore {
public:
    TStoredProxy queryHttpProxy() override;
    int updateHttpProxy(int mode, const QString& address, const QString& user,
                        const QString& password) override;
    TSystemProxy systemHttpProxy() override;
};

class IMNetworkCfgWindowController : public QObject {
public:
    enum { kNoProxy = 0, kSystemProxy = 1, kManualProxy = 2 };

    // The core defaults to the client interface; tests hand in their own (not owned).
    explicit IMNetworkCfgWindowController(INetworkCfgCore* core = nullptr);
    ~IMNetworkCfgWindowController() override;

    QDialog* window() const { return m_window.get(); }
    // Runs the window modally; returns when it has closed.
    void runModal();

    // The actions of the window's controls.
    void changeType();
    void applyConfig();

    int use_proxy() const { return m_useProxy; }
    void setUse_proxy(int mode) { m_useProxy = mode; }
    // The four texts are those of their fields: setting one shows it, typing changes it.
    QString server() const;
    QString port() const;
    QString user() const;
    QString pwd() const;
    void setServer(const QString& text);
    void setPort(const QString& text);
    void setUser(const QString& text);
    void setPwd(const QString& text);

    QComboBox* comboNetworkType() const { return m_comboNetworkType; }
    QLineEdit* textServer() const { return m_textServer; }
    QLineEdit* textPort() const { return m_textPort; }
    QLineEdit* textUser() const { return m_textUser; }
    QLineEdit* textPwd() const { return m_textPwd; }
    QPushButton* testButton() const { return m_btnTest; }
    QPushButton* applyButton() const { return m_btnApply; }
    QPushButton* closeButton() const { return m_btnClose; }

private:
    void windowDidLoad();
    void setFieldsEnabled(bool enabled);
    void clearFields();
    // The stored manual proxy into the fields; false when the stored setting is not manual.
    bool fillFromStoredManual();
    // The system's HTTP proxy into server and port; false when the system has none.
    bool fillFromSystem();

    INetworkCfgCore* m_core;
    std::unique_ptr<INetworkCfgCore> m_ownCore;
    std::unique_ptr<QDialog> m_window;
    QComboBox* m_comboNetworkType = nullptr;
    QLineEdit* m_textServer = nullptr;
    QLineEdit* m_textPort = nullptr;
    QLineEdit* m_textUser = nullptr;
    QLineEdit* m_textPwd = nullptr;
    QPushButton* m_btnTest = nullptr;
    QPushButton* m_btnApply = nullptr;
    QPushButton* m_btnClose = nullptr;
    int m_useProxy = kNoProxy;
};
