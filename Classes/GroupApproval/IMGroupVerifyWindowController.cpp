/*
 * Turns a join application into a window and sends the user's answer to the group model.
 * showGroupVerifyWindow finds or makes the window for a group and applicant, hands it the note and
 * calls updateWindow, which reads names and portrait afresh from the model. confirmApply and
 * ignoreApply pass an answer code to approveGroupJoin and then call close(). That leads to
 * closeEvent, which takes the window out of the controller's table, so a window closed by hand
 * goes the same way but sends no answer.
 */
#include "Classes/GroupApproval/IMGroupVerifyWindowController.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "Classes/CustomControl/IMImages.h"
#include "Classes/GroupApproval/IMGroupApprovalModel.h"
#include "Classes/Utility/ApplicationUtility.h"

namespace {
QString U(const char* s) { return QString::fromUtf8(s); }
}  // namespace

// Controller ----------------------------------------------------------------------------------

IMGroupVerifyController* IMGroupVerifyController::groupVerifyController() {
    // The instance is allocated once and not deleted, so static destruction at program end does
    // not destroy the windows still in its table.
    static IMGroupVerifyController* instance = new IMGroupVerifyController;
    return instance;
}

QString IMGroupVerifyController::keyOf(int group, int memberHandle) {
    // The colon keeps pairs apart that would otherwise run together: group 1 with member 23 gives
    // "1:23", group 12 with member 3 gives "12:3".
    return QString("%1:%2").arg(group).arg(memberHandle);
}

IMGroupVerifyWindowController* IMGroupVerifyController::showGroupVerifyWindow(
    _QzApplyJoinPGroupArgs args) {
    // The note is cut before it is stored, so the window holds at most the shortened text.
    const QString note = IMGroupApproval::cut(ApplicationUtility::convertwcharString(args.note),
                                              IMGroupApproval::kNoteLimit);
    // findOrMake runs the lambda before it returns, and just when the key has no window yet, so
    // capturing args and note by reference is enough.
    IMGroupVerifyWindowController* window =
        windowDictionary.findOrMake(keyOf(args.groupHandle, args.memberHandle), [&] {
            return std::make_unique<IMGroupVerifyWindowController>(args.groupHandle,
                                                                   args.memberHandle, note);
        });
    // A window that already existed skipped the lambda above, so this call is what brings it the
    // newer note. It must come before updateWindow, which copies the stored note into the view.
    window->setNote(note);
    window->updateWindow();
    window->raise();
    window->activateWindow();
    return window;
}

IMGroupVerifyWindowController* IMGroupVerifyController::windowWithKey(const QString& key) const {
    return windowDictionary.find(key);
}

void IMGroupVerifyController::closeWindowController(int group, int memberHandle) {
    // A key that is not in the table is ignored, so closing the same application twice does no
    // harm.
    windowDictionary.forget(keyOf(group, memberHandle));
}

void IMGroupVerifyController::closeAllWindow() { windowDictionary.forgetAll(); }

// Window --------------------------------------------------------------------------------------

IMGroupVerifyWindowController::IMGroupVerifyWindowController(int group, int apply,
                                                             const QString& note)
    : _group(group), _apply(apply), _note(note) {
    setObjectName("IMGroupVerifyWindow");
    setWindowTitle(U("加入群申请"));
    // The controller's table owns the window and destroys it through deleteLater. Qt must not
    // delete it on close as well.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFixedWidth(400);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 12);
    outer->setSpacing(10);

    auto* head = new QHBoxLayout;
    _imageBtn = new QToolButton(this);
    _imageBtn->setObjectName("imageButton");
    _imageBtn->setAutoRaise(true);
    _imageBtn->setIconSize(QSize(48, 48));
    _imageBtn->setFixedSize(52, 52);
    _imageBtn->setToolTip(U("查看资料"));
    connect(_imageBtn, &QToolButton::clicked, this, [this] { viewMemberInfo(); });
    head->addWidget(_imageBtn, 0, Qt::AlignTop);
    auto* titleColumn = new QVBoxLayout;
    _titleTextField = new QLabel(this);
    _titleTextField->setObjectName("titleTextField");
    // The title contains names chosen by other people. Plain text shows any markup in them as
    // characters instead of rendering it.
    _titleTextField->setTextFormat(Qt::PlainText);
    _titleTextField->setWordWrap(true);
    QFont titleFont = _titleTextField->font();
    titleFont.setPointSize(13);
    titleFont.setBold(true);
    _titleTextField->setFont(titleFont);
    titleColumn->addWidget(_titleTextField);
    _infoBtn = new QPushButton(U("查看资料"), this);
    _infoBtn->setObjectName("infoButton");
    _infoBtn->setFlat(true);
    _infoBtn->setCursor(Qt::PointingHandCursor);
    _infoBtn->setStyleSheet(
        "QPushButton { color: rgb(17,121,174); text-align: left; border: none; }");
    connect(_infoBtn, &QPushButton::clicked, this, [this] { viewMemberInfo(); });
    titleColumn->addWidget(_infoBtn, 0, Qt::AlignLeft);
    head->addLayout(titleColumn, 1);
    outer->addLayout(head);

    auto* noteCaption = new QLabel(U("申请说明："), this);
    outer->addWidget(noteCaption);
    _noteTextField = IMGroupApproval::makeNoteView(this, "noteTextField");
    outer->addWidget(_noteTextField);

    _chooseMatrix = new QButtonGroup(this);
    auto* accept = new QRadioButton(U("同意"), this);
    auto* refuse = new QRadioButton(U("拒绝"), this);
    accept->setObjectName("chooseRow0");
    refuse->setObjectName("chooseRow1");
    // The button ids are the row numbers that selectedRow returns and chooseRow takes.
    // confirmApply derives its answer code from them, so renumbering the buttons changes what is
    // sent to the model.
    _chooseMatrix->addButton(accept, 0);
    _chooseMatrix->addButton(refuse, 1);
    // Checked before idToggled is connected: chooseChanged uses the reason field and the block
    // box, which are still null at this point.
    accept->setChecked(true);
    // One change of choice emits the signal twice, for the row switched off and the row switched
    // on. Handling just the second runs chooseChanged once per change.
    connect(_chooseMatrix, &QButtonGroup::idToggled, this, [this](int, bool on) {
        if (on) chooseChanged();
    });
    outer->addWidget(accept);
    auto* refuseRow = new QHBoxLayout;
    refuseRow->addWidget(refuse);
    _refuseTextField = new QLineEdit(this);
    _refuseTextField->setObjectName("refuseTextField");
    _refuseTextField->setPlaceholderText(U("拒绝理由"));
    refuseRow->addWidget(_refuseTextField, 1);
    outer->addLayout(refuseRow);
    _checkForeverRefuse = new QCheckBox(U("不再接受此人申请"), this);
    _checkForeverRefuse->setObjectName("foreverRefuse");
    outer->addWidget(_checkForeverRefuse);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    _ignoreBtn = new QPushButton(U("忽略"), this);
    _ignoreBtn->setObjectName("ignoreButton");
    connect(_ignoreBtn, &QPushButton::clicked, this, [this] { ignoreApply(); });
    _confirmBtn = new QPushButton(U("确定"), this);
    _confirmBtn->setObjectName("confirmButton");
    _confirmBtn->setDefault(true);
    connect(_confirmBtn, &QPushButton::clicked, this, [this] { confirmApply(); });
    buttons->addWidget(_ignoreBtn);
    buttons->addWidget(_confirmBtn);
    outer->addLayout(buttons);

    // Sets the starting state by hand, because the first choice was made before the signal was
    // connected. With acceptance chosen, the reason field and the block box start disabled.
    chooseChanged();
}

QRadioButton* IMGroupVerifyWindowController::chooseRow(int row) const {
    // Gives nullptr for a row other than 0 or 1.
    return qobject_cast<QRadioButton*>(_chooseMatrix->button(row));
}

// The button group is exclusive and starts with row 0 checked, so the result is 0 or 1 and not the
// -1 that Qt returns when nothing is checked.
int IMGroupVerifyWindowController::selectedRow() const { return _chooseMatrix->checkedId(); }

void IMGroupVerifyWindowController::updateWindow() {
    show();
    IGroupApprovalModel* model = IMGroupApproval::model();
    // The member may be unknown or have an empty name. The title then falls back to the handle, so
    // applicant 305 appears as "305"; the group name below follows the same rule.
    const auto member = model->queryMember(_apply);
    const QString name =
        member && !member->displayName.isEmpty()
            ? IMGroupApproval::cut(member->displayName, IMGroupApproval::kNameLimit)
            : QString::number(_apply);
    const auto groupName = model->loadedGroupName(_group);
    const QString group = groupName && !groupName->isEmpty()
                              ? IMGroupApproval::cut(*groupName, IMGroupApproval::kNameLimit)
                              : QString::number(_group);
    // Both values go in with one arg call. Chained calls would take a "%2" inside the applicant's
    // name for the place of the group name.
    _titleTextField->setText(U("%1 申请加入 %2").arg(name, group));
    if (!_note.isEmpty()) _noteTextField->setPlainText(_note);
    const QPixmap portrait =
        member && !member->portrait.isNull() ? member->portrait : IMImages::image("avatar_default");
    _imageBtn->setIcon(QIcon(portrait));
    // Stays at its earlier value, at first 0, while the model does not know the applicant.
    if (member) _buddyHandle = member->buddyHandle;
    if (!member)
        IMGroupApproval::logIgnored("join application from an unknown member",
                                    QString::number(_apply));
}

void IMGroupVerifyWindowController::chooseChanged() {
    // Disabling the two controls keeps their contents, so a typed reason is still there when the
    // user switches to acceptance and back.
    const bool refusing = selectedRow() == 1;
    _refuseTextField->setEnabled(refusing);
    _checkForeverRefuse->setEnabled(refusing);
}

void IMGroupVerifyWindowController::confirmApply() {
    const int row = selectedRow();
    IGroupApprovalModel* model = IMGroupApproval::model();
    // Row 0 is sent as 1 for acceptance and row 1 as 2 for refusal; ignoreApply uses 3.
    model->approveGroupJoin(_group, _apply, row + 1, _refuseTextField->text());
    // The box keeps its tick while disabled: only a refusal blocks.
    if (row == 1 && _checkForeverRefuse->isChecked()) model->shieldGroupMember(_apply);
    // Comes last because closing gives the window up. The object itself lives on until the event
    // loop deletes it, so this click handler can still return.
    close();
}

void IMGroupVerifyWindowController::ignoreApply() {
    IMGroupApproval::model()->approveGroupJoin(_group, _apply, 3, QString());
    close();
}

void IMGroupVerifyWindowController::viewMemberInfo() {
    // Asks the model again at each click instead of relying on what updateWindow found, so an
    // applicant who has become known since then can be shown. For an unknown one the click does
    // nothing.
    if (const auto member = IMGroupApproval::model()->queryMember(_apply))
        IMGroupApproval::showBuddyProfile(member->buddyHandle, 1);
}

void IMGroupVerifyWindowController::closeEvent(QCloseEvent* event) {
    event->accept();
    // The table hides the window and deletes it later, not here, since Qt is still working inside
    // this window's close.
    IMGroupVerifyController::groupVerifyController()->closeWindowController(_group, _apply);
}
