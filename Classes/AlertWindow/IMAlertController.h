// The alert service every window shows its tips and questions through. A modal alert runs a
// nested event loop inside the show call and answers -1000 (confirm) or -1001 (cancel, closed,
// or taken down by stopAllAlerts); a non-modal one answers -1 at once. The controller's list
// holds the only strong reference to each open alert; an alert leaves it when its window
// closes ("Alert window close"). stopAllAlerts takes every open alert down, innermost modal
// loop first, and the application delegate calls it before quitting.
//
// Contract: main thread only. Code after a modal show runs only once that alert has closed;
// core reports that arrive meanwhile are handled inside the nested loop.
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <memory>
#include <vector>

class QLabel;
class QPushButton;

class IMAlertWindowController : public QObject {
public:
    static constexpr int kConfirm = -1000;
    static constexpr int kCancel = -1001;

    IMAlertWindowController();
    ~IMAlertWindowController() override;

    QDialog* window() const { return m_window; }
    void updateAlertWithAlertType(int type, const QString& title, const QString& content);
    void buttonPressed(QObject* sender);
    void setIsModal(bool modal) { m_isModal = modal; }
    bool isModal() const { return m_isModal; }
    void setConfirmTitle(const QString& t) { m_confirmTitle = t; }
    void setCancelTitle(const QString& t) { m_cancelTitle = t; }
    // Ends the alert as cancelled (modal) or closes it (non-modal).
    void takeDown();

    QLabel* titleTextField() const { return m_title; }
    QLabel* contentTextField() const { return m_content; }
    QPushButton* confirmButton() const { return m_confirm; }
    QPushButton* cancelButton() const { return m_cancel; }

private:
    void windowWillClose();
    QPointer<QDialog> m_window;
    QLabel* m_title = nullptr;
    QLabel* m_content = nullptr;
    QPushButton* m_confirm = nullptr;
    QPushButton* m_cancel = nullptr;
    QString m_confirmTitle, m_cancelTitle;
    int m_type = 0;
    bool m_isModal = false;
    bool m_closed = false;
};

class IMAlertController {
public:
    static IMAlertController* alertController();
    IMAlertController(const IMAlertController&) = delete;
    IMAlertController& operator=(const IMAlertController&) = delete;

    int showAlertWithAlertType(int type, const QString& title, const QString& content, bool isModal,
                               QWidget* parent);
    int showAlertWithAlertType(int type, const QString& title, const QString& content,
                               const QString& confirmTitle, const QString& cancelTitle,
                               bool isModal, QWidget* parent);
    void showAlertWithAlertType(int type, const QString& title, const QString& content);
    void stopAllAlerts();

    // The alert's frame centred over the parent's (an empty rectangle without a parent).
    static QRect centredFrame(const QRect& parent, const QSize& alert);

    // The open alerts, oldest first.
    std::vector<IMAlertWindowController*> openAlerts() const;
    bool hasAlertList() const { return m_list != nullptr; }
    int stopCount() const { return m_stops; }

private:
    IMAlertController();
    void alertWindowCloseNotification(IMAlertWindowController* alert);
    using TList = std::vector<std::shared_ptr<IMAlertWindowController>>;
    std::unique_ptr<TList> m_list;
    int m_stops = 0;
};
