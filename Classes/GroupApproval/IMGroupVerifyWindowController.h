// The join-application windows: somebody applies to join a group that the user owns or
// manages, and the user accepts, refuses (optionally for ever: the applicant is then blocked)
// or ignores. One window per application, kept by IMGroupVerifyController under
// "group:applicant"; a second report of the same application refreshes its window.
//
// Contract: main thread only. The controller owns its windows; a window that closes (by an
// answer or by the user) asks the controller to forget it and is destroyed from the event
// loop. closeAllWindow hides every window and forgets them all without answering.
#pragma once

#include <QWidget>

#include "Classes/GroupApproval/IMRequestWindowTable.h"
#include "qzlib/QzLib.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

class IMGroupVerifyWindowController : public QWidget {
public:
    IMGroupVerifyWindowController(int group, int apply, const QString& note);

    int group() const { return _group; }
    int apply() const { return _apply; }
    QString note() const { return _note; }
    int buddyHandle() const { return _buddyHandle; }
    void setNote(const QString& note) { _note = note; }

    void updateWindow();
    void chooseChanged();
    void confirmApply();
    void ignoreApply();
    void viewMemberInfo();

    // For the tests and the grabs.
    QLabel* titleTextField() const { return _titleTextField; }
    QPlainTextEdit* noteTextField() const { return _noteTextField; }
    QLineEdit* refuseTextField() const { return _refuseTextField; }
    QToolButton* imageButton() const { return _imageBtn; }
    QPushButton* infoButton() const { return _infoBtn; }
    QPushButton* ignoreButton() const { return _ignoreBtn; }
    QPushButton* confirmButton() const { return _confirmBtn; }
    QCheckBox* foreverRefuseCheckBox() const { return _checkForeverRefuse; }
    QRadioButton* chooseRow(int row) const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    int selectedRow() const;

    int _group, _apply, _buddyHandle = 0;
    QString _note;
    QLabel* _titleTextField = nullptr;
    QPlainTextEdit* _noteTextField = nullptr;
    QLineEdit* _refuseTextField = nullptr;
    QToolButton* _imageBtn = nullptr;
    QPushButton* _infoBtn = nullptr;
    QPushButton* _ignoreBtn = nullptr;
    QPushButton* _confirmBtn = nullptr;
    QCheckBox* _checkForeverRefuse = nullptr;
    QButtonGroup* _chooseMatrix = nullptr;
};

class IMGroupVerifyController {
public:
    static IMGroupVerifyController* groupVerifyController();
    IMGroupVerifyController(const IMGroupVerifyController&) = delete;
    IMGroupVerifyController& operator=(const IMGroupVerifyController&) = delete;

    IMGroupVerifyWindowController* showGroupVerifyWindow(_QzApplyJoinPGroupArgs args);
    void closeWindowController(int group, int memberHandle);
    void closeAllWindow();

    IMGroupVerifyWindowController* windowWithKey(const QString& key) const;
    size_t windowCount() const { return windowDictionary.size(); }
    static QString keyOf(int group, int memberHandle);

private:
    IMGroupVerifyController() = default;
    TRequestWindowTable<IMGroupVerifyWindowController> windowDictionary;
};
