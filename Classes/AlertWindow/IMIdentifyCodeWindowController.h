// The verification picture window: when the service wants proof that a person signs in or
// sends, it shows the service's picture, the request's tip, a field for the characters read
// off the picture and a button for another picture; confirm hands the code to the core, cancel
// withdraws the request, and both close the window. It runs modally, centred over the login
// window, else over the main window.
//
// Contract: one instance for the process, main thread only. The core is reached through
// IIdentifyCodeCore (the client interface by default); a picture's answer may arrive on any
// thread and is handed to the main thread, and one that comes after the window moved on to a
// later fetch is dropped.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;

class IIdentifyCodeCore {
public:
    virtual ~IIdentifyCodeCore() = default;
    // Fetches a picture for the algorithm; done(status, picture id, picture bytes) once, on any
    // thread. Non-zero when the call is refused (done is then dropped).
    virtual int getPicCode(int agent, const QString& algorithm,
                           std::function<void(int, QString, QByteArray)> done) = 0;
    virtual int inputCode(int agent, uint32_t handle, uint8_t type, const QString& algorithm,
                          const QString& pictureId, const QString& code) = 0;
    virtual int cancelCode(int agent, uint32_t handle) = 0;
};

class IMIdentifyCodeWindowController {
public:
    static IMIdentifyCodeWindowController* getIdentifyCodeWindowController();
    IMIdentifyCodeWindowController(const IMIdentifyCodeWindowController&) = delete;
    IMIdentifyCodeWindowController& operator=(const IMIdentifyCodeWindowController&) = delete;

    // Tests put a core of their own (nullptr: the client interface again).
    void setCore(IIdentifyCodeCore* core);
    IIdentifyCodeCore* core() const { return m_core; }

    void setIdentifyValue(const QString& v) { identifyValue = v; }
    void setTipText(const QString& v) { tipText = v; }
    void setReason(uint8_t v) { reason = v; }
    void setIdentifyHandle(uint32_t v) { identifyHandle = v; }
    void setAgent(int v) { agent = v; }
    void setIdentifyCodeType(uint8_t v) { identifyCodeType = v; }

    // Fills the window from the request and fetches a picture.
    void updateIdentifyCode();
    // Centres the window over the login (else the main) window and runs it modally.
    void showIdentifyWindow();
    void getIdentifyCode();
    void confirmButtonHandle();
    void cancelButtonHandle();

    QDialog* window() const { return m_window.get(); }
    QLabel* errorTextField() const { return m_error; }
    QLineEdit* inputTextField() const { return m_input; }
    QLabel* identifyImageView() const { return m_image; }
    QPushButton* changeImageButton() const { return m_change; }
    QPushButton* confirmButton() const { return m_confirm; }
    QPushButton* cancelButton() const { return m_cancel; }

    QString identifyValue, tipText;
    QString identifyImageID;  // the id of the picture on show
    QString identifyID;       // the code typed last
    uint8_t reason = 0, identifyCodeType = 0;
    uint32_t identifyHandle = 0;
    int agent = 0, shown = 0;

private:
    IMIdentifyCodeWindowController();
    void getIdentifyCodeCallback(uint64_t fetch, int status, const QString& id,
                                 const QByteArray& picture);
    void closeModalWindow();

    std::unique_ptr<QDialog> m_window;
    QLabel *m_tip = nullptr, *m_image = nullptr, *m_error = nullptr;
    QLineEdit* m_input = nullptr;
    QPushButton *m_change = nullptr, *m_confirm = nullptr, *m_cancel = nullptr;
    std::unique_ptr<IIdentifyCodeCore> m_clientCore;
    IIdentifyCodeCore* m_core = nullptr;
    uint64_t m_fetch = 0;  // the latest picture fetch; older answers are dropped
};
