/*
 * Supplies what the group request windows share: owned copies of approval requests, the choice of
 * the model that receives the answers, and helpers for text, notes, profiles and logging. A
 * request record is copied with copyOf() when it arrives and turned back into a client record with
 * view() when an answer goes out. The message views are prepared once with prepareMessageView()
 * and refilled with setMessageText() on each refresh. The one piece of state kept here is the
 * model override, which model() consults on each call.
 */
#include "Classes/GroupApproval/IMGroupApprovalModel.h"

#include <QAbstractTextDocumentLayout>
#include <QCursor>
#include <QGraphicsDropShadowEffect>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

#include "Classes/Controller/IMNavigation.h"
#include "Classes/GroupApproval/IMGroupBuddyInviteVerifyWindowController.h"
#include "Classes/GroupApproval/IMGroupInviteWindowController.h"
#include "Classes/GroupApproval/IMGroupVerifyWindowController.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/Utility/ApplicationUtility.h"
#include "qzsys/ClientLogger.h"

// The program's model over the personal-group model (IMGroupApprovalReader.cpp).
IGroupApprovalModel* programGroupApprovalModel();

// Copies the array and the text themselves, so nothing in the result points into the record. A
// null users pointer gives an empty list whatever count says.
TApproveInviteJoinInput TApproveInviteJoinInput::copyOf(const _QzApproveInviteJoinInput& input) {
    TApproveInviteJoinInput copy;
    copy.handle = input.handle;
    copy.inviter = input.inviter;
    if (input.users) copy.users.assign(input.users, input.users + input.count);
    copy.approveAdvice = input.approveAdvice;
    // Null and empty notes are kept apart: both leave the string empty, but only an empty one sets
    // hasNote, so view() can give back null or "" as it was.
    copy.hasNote = input.note != nullptr;
    if (input.note) copy.note = input.note;
    return copy;
}

// The pointers lead into this object's vector and string, so changing or destroying the copy
// invalidates the record.
_QzApproveInviteJoinInput TApproveInviteJoinInput::view() const {
    _QzApproveInviteJoinInput v{};
    v.handle = handle;
    v.inviter = inviter;
    v.users = users.empty() ? nullptr : users.data();
    v.count = static_cast<uint32_t>(users.size());
    v.approveAdvice = approveAdvice;
    v.note = hasNote ? note.c_str() : nullptr;
    return v;
}

namespace IMGroupApproval {
namespace {
// Not owned: whoever sets a model keeps it alive until setModel(nullptr) brings the program's
// model back.
IGroupApprovalModel* g_model = nullptr;
}

IGroupApprovalModel* model() { return g_model ? g_model : programGroupApprovalModel(); }
void setModel(IGroupApprovalModel* m) { g_model = m; }

void closeAllRequestWindows() {
    IMGroupVerifyController::groupVerifyController()->closeAllWindow();
    IMGroupInviteController::groupInviteController()->closeAllWindow();
    IMGroupBuddyInviteVerifyController::groupBuddyInviteVerifyController()->closeAllWindow();
}

// The limit counts UTF-16 units and leaves out the ellipsis. With limit 40, a text of 41 units
// becomes 40 units plus the ellipsis; if the unit at index 39 is a high surrogate, only 39 are
// kept.
QString cut(const QString& text, int limit) {
    if (text.size() <= limit) return text;
    int end = limit;
    if (end > 0 && text.at(end - 1).isHighSurrogate()) --end;
    return text.left(end) + QChar(0x2026);
}

void prepareMessageView(QTextBrowser* view) {
    view->setFrameShape(QFrame::NoFrame);
    // Without this the browser would take a clicked name for a document address and try to load
    // it; now a click only emits anchorClicked.
    view->setOpenLinks(false);
    view->setOpenExternalLinks(false);
    view->setReadOnly(true);
    // Must follow setReadOnly(), which replaces the interaction flags with its own set.
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    view->setStyleSheet("QTextBrowser { background: transparent; }");
    view->viewport()->setAutoFillBackground(false);
    view->document()->setDocumentMargin(0);
    view->viewport()->setCursor(Qt::ArrowCursor);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A white shadow one point below the text, as engraved text on a light window.
    auto* shadow = new QGraphicsDropShadowEffect(view);
    shadow->setColor(QColor(255, 255, 255, 204));
    shadow->setBlurRadius(0);
    shadow->setOffset(0, 1);
    view->setGraphicsEffect(shadow);
}

void setMessageText(QTextBrowser* view, const QString& text, const QString& linkName) {
    QTextDocument* doc = view->document();
    doc->clear();
    QTextCursor cursor(doc);

    QTextBlockFormat block;
    block.setLineHeight(22, QTextBlockFormat::FixedHeight);
    block.setTopMargin(0);
    block.setBottomMargin(0);
    block.setAlignment(Qt::AlignLeading | Qt::AlignAbsolute);
    cursor.setBlockFormat(block);

    QFont font = view->font();
    font.setPointSizeF(14);
    font.setBold(false);
    font.setKerning(false);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    QTextCharFormat plain;
    plain.setFont(font);
    plain.setForeground(QColor::fromHsvF(0.53, 0.13, 0.26));

    // Starts from the plain format, so the link differs only in weight, colour and anchor.
    QTextCharFormat link = plain;
    QFont bold = font;
    bold.setBold(true);
    link.setFont(bold);
    link.setForeground(QColor(17, 121, 174));
    link.setAnchor(true);
    link.setAnchorHref(linkName);

    // indexOf() finds an empty string at 0, which would insert an empty link, so an empty name
    // counts as not found. For the text "Ann invites" and the name "Ann", at is 0 and the rest
    // starts at 3.
    const int at = linkName.isEmpty() ? -1 : text.indexOf(linkName);
    if (at < 0) {
        cursor.insertText(text, plain);
    } else {
        cursor.insertText(text.left(at), plain);
        cursor.insertText(linkName, link);
        cursor.insertText(text.mid(at + linkName.size()), plain);
    }
    view->setTextCursor(QTextCursor(doc));
}

void showBuddyProfile(int contact, int buddyType) {
    IMContactReader* contacts = IMContactReader::getContactReader();
    // Somebody who is not a buddy is shown from the contact model's looked-up record.
    if (buddyType == 1 && !contacts->getBuddyInfoWithBuddyID(contact))
        contacts->findBuddyInfoWithBuddyHandle(contact);
    if (IMNavigation* nav = IMNavigation::shared()) nav->showBuddyProfile(contact, buddyType, 0);
}

QPlainTextEdit* makeNoteView(QWidget* parent, const char* name) {
    auto* view = new QPlainTextEdit(parent);
    view->setObjectName(QString::fromLatin1(name));
    view->setReadOnly(true);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse);
    view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setFixedHeight(56);
    return view;
}

void logIgnored(const char* what, const QString& detail) {
    qzsys::ClientLogger::UIWarning(
        L"GroupApproval", ApplicationUtility::toWide(QString::fromUtf8(what)),
        qzsys::ClientLogger::Excerpt(ApplicationUtility::toWide(detail)));
}

}  // namespace IMGroupApproval
