/*
 * Asks the user to read a code off a picture and sends the typed code, or a withdrawal, to the
 * core. A caller first sets the request's fields (agent, handle, tip, reason), then calls
 * updateIdentifyCode, which builds the dialog once, refills it and starts a picture fetch, and
 * then showIdentifyWindow, which blocks in the modal run. The picture comes back through a
 * callback that finds its done function by context number and posts the result to the main thread.
 * The window property "answered" records whether the request has been settled, so that closing the
 * window by other means withdraws it exactly when no button has.
 */
#include "Classes/AlertWindow/IMIdentifyCodeWindowController.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <map>
#include <mutex>

#include "Classes/Utility/ApplicationUtility.h"
#include "Classes/Utility/IMMainThreadQueue.h"
#include "Classes/Utility/IMPlainText.h"
#include "qzlib/QzAccount.h"
#include "qzlib/QzAccountStore.h"

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

std::wstring W(const QString& s) { return ApplicationUtility::toWide(s); }

// The client interface's calls. A picture's callback carries only its context number: the
// done function waits here under it until the answer comes.
class CClientIdentifyCodeCore : public IIdentifyCodeCore {
public:
    // The done function is stored before the call and the lock released before it, because the
    // answer may arrive on another thread, or even inside the call, before the call returns. On a
    // refusal the entry is taken out again, so done is dropped and the map keeps no dead entry.
    int getPicCode(int agent, const QString& algorithm,
                   std::function<void(int, QString, QByteArray)> done) override {
        int32_t context;
        {
            std::lock_guard<std::mutex> lock(Mutex());
            // The counter starts at 0, so the first fetch gets context 1 and the second 2.
            if (++Next() <= 0) Next() = 1;
            context = Next();
            Pending()[context] = std::move(done);
        }
        const std::wstring text = W(algorithm);
        const int rc = QzNavGetPicCode(_QzAsyncArgs{agent, context, 0}, text.c_str(), &Answer);
        if (rc != 0) {
            std::lock_guard<std::mutex> lock(Mutex());
            Pending().erase(context);
        }
        return rc;
    }
    int inputCode(int agent, uint32_t handle, uint8_t, const QString& algorithm,
                  const QString& pictureId, const QString& code) override {
        // The wide strings are temporaries that live until the call returns, so their pointers are
        // valid for the length of the call.
        return QzInputCertificateCode(agent, handle, 0, W(algorithm).c_str(), W(pictureId).c_str(),
                                      W(code).c_str());
    }
    int cancelCode(int agent, uint32_t handle) override {
        return QzCancelCertificateCode(agent, handle);
    }

private:
    // The mutex guards both the counter and the map. All three are static because the callback is
    // a plain function that gets no object pointer.
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    static int32_t& Next() {
        static int32_t next = 0;
        return next;
    }
    static std::map<int32_t, std::function<void(int, QString, QByteArray)>>& Pending() {
        static std::map<int32_t, std::function<void(int, QString, QByteArray)>> pending;
        return pending;
    }
    // The entry is moved out and erased under the lock, so each done function runs at most once; a
    // context with no entry is ignored. done runs after the lock is released, since the mutex is
    // not recursive and done may start another fetch.
    static void Answer(_QzAsyncArgs args, _QzPicCode picture) {
        std::function<void(int, QString, QByteArray)> done;
        {
            std::lock_guard<std::mutex> lock(Mutex());
            auto it = Pending().find(args.context);
            if (it == Pending().end()) return;
            done = std::move(it->second);
            Pending().erase(it);
        }
        // The picture's bytes live only during this call.
        const QString id = picture.id ? ApplicationUtility::fromWide(picture.id) : QString();
        // Copies the bytes with an explicit length, as picture data may contain zero bytes. A null
        // pointer or a zero count gives an empty array.
        const QByteArray bytes =
            picture.picture.bytes && picture.picture.count
                ? QByteArray(reinterpret_cast<const char*>(picture.picture.bytes),
                             static_cast<int>(picture.picture.count))
                : QByteArray();
        done(args.result, id, bytes);
    }
};

// Hidden windows are passed over, so a login window that still exists but is not shown does not
// count; null when none matches.
QWidget* TopLevelNamed(const char* name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(name) && w->isVisible()) return w;
    return nullptr;
}

}  // namespace

IMIdentifyCodeWindowController* IMIdentifyCodeWindowController::getIdentifyCodeWindowController() {
    // Never destroyed: its window must not outlive the application object.
    static IMIdentifyCodeWindowController* controller = new IMIdentifyCodeWindowController;
    return controller;
}

// m_clientCore is declared before m_core and so is built first, which the second initialiser
// relies on.
IMIdentifyCodeWindowController::IMIdentifyCodeWindowController()
    : m_clientCore(std::make_unique<CClientIdentifyCodeCore>()), m_core(m_clientCore.get()) {}

// The core passed in is not owned and must outlive its use here.
void IMIdentifyCodeWindowController::setCore(IIdentifyCodeCore* core) {
    m_core = core ? core : m_clientCore.get();
}

namespace {
QPushButton* Button(const QString& text, const char* name) {
    auto* b = new QPushButton(text);
    b->setObjectName(name);
    // In a dialog, push buttons are auto-default unless told otherwise and can take over the Enter
    // key; with this off, Enter stays with the confirm button.
    b->setAutoDefault(false);
    return b;
}
}  // namespace

void IMIdentifyCodeWindowController::updateIdentifyCode() {
    if (!m_window) {
        m_window = std::make_unique<QDialog>();
        m_window->setObjectName("IMIdentifyCodeWindowController");
        m_window->setWindowTitle(U("验证码"));
        m_window->setModal(true);
        // Widgets and inner layouts are created without a parent; adding them to this layout makes
        // the window their owner, so the raw member pointers are valid as long as it exists.
        auto* layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(18, 16, 18, 14);
        layout->setSpacing(10);
        m_tip = IMPlainText::plain(new QLabel);  // the service's words
        m_tip->setObjectName("tipTextField");
        m_tip->setWordWrap(true);
        layout->addWidget(m_tip);
        auto* pictureRow = new QHBoxLayout;
        m_image = new QLabel;
        m_image->setObjectName("identifyImageView");
        m_image->setMinimumSize(130, 48);
        m_image->setFrameShape(QFrame::StyledPanel);
        m_image->setAlignment(Qt::AlignCenter);
        pictureRow->addWidget(m_image);
        m_change = Button(U("看不清，换一张"), "changeImageButton");
        m_change->setFlat(true);
        m_change->setCursor(Qt::PointingHandCursor);
        pictureRow->addWidget(m_change);
        pictureRow->addStretch();
        layout->addLayout(pictureRow);
        m_input = new QLineEdit;
        m_input->setObjectName("inputTextField");
        m_input->setPlaceholderText(U("请输入图片中的字符"));
        layout->addWidget(m_input);
        m_error = new QLabel;
        m_error->setObjectName("errorTextField");
        m_error->setStyleSheet("color: #c62828;");
        layout->addWidget(m_error);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        m_confirm = Button(U("确定"), "confirmButton");
        m_confirm->setDefault(true);
        m_cancel = Button(U("取消"), "cancelButton");
        buttons->addWidget(m_confirm);
        buttons->addWidget(m_cancel);
        layout->addLayout(buttons);
        m_window->setFixedWidth(340);
        QObject::connect(m_confirm, &QPushButton::clicked, [this] { confirmButtonHandle(); });
        QObject::connect(m_cancel, &QPushButton::clicked, [this] { cancelButtonHandle(); });
        QObject::connect(m_change, &QPushButton::clicked, [this] { getIdentifyCode(); });
        // Closed by the window manager: the request is withdrawn like a cancel, and the
        // picture is dropped whatever closed it.
        QObject::connect(m_window.get(), &QDialog::rejected, [this] {
            if (m_window->property("answered").toBool()) return;
            m_window->setProperty("answered", true);
            m_core->cancelCode(agent, identifyHandle);
        });
        // finished is emitted for accepted and rejected closes alike.
        QObject::connect(m_window.get(), &QDialog::finished, [this] { m_image->clear(); });
    }
    // The window is reused, so the mark of the last request must be cleared, or closing this one
    // by the title bar would not withdraw it.
    m_window->setProperty("answered", false);
    getIdentifyCode();
    m_tip->setText(tipText);
    // A reason other than 1 also wipes an error left from the previous request.
    m_error->setText(reason == 1 ? U("您输入的图形验证码有误，请重新输入") : QString());
    m_input->clear();
    m_input->setFocus();
}

// Does nothing until updateIdentifyCode has built the window. shown also counts calls that merely
// refill an open window.
void IMIdentifyCodeWindowController::showIdentifyWindow() {
    if (!m_window) return;
    ++shown;
    m_window->adjustSize();
    QWidget* over = TopLevelNamed("IMLoginWindowController");
    if (!over) over = TopLevelNamed("IMMainWindowController");
    if (over) {
        QRect r(QPoint(0, 0), m_window->size());
        // For example, a window of 340 by 200 over one of 800 by 600 at (100, 100) is moved to
        // (330, 300), with 230 pixels free on either side.
        r.moveCenter(over->geometry().center());
        m_window->move(r.topLeft());
    }
    // A second request while the window is open refills it; the open modal run goes on.
    if (m_window->isVisible()) return;
    m_window->exec();
}

void IMIdentifyCodeWindowController::getIdentifyCode() {
    // Numbers the fetch so that its answer can be told from older ones. With fetches 1 and 2 under
    // way, the answer to 1 is dropped because m_fetch is already 2, whichever comes first.
    const uint64_t fetch = ++m_fetch;
    m_core->getPicCode(agent, identifyValue,
                       [this, fetch](int status, QString id, QByteArray picture) {
                           // Widgets may be touched on the main thread only, so the answer is
                           // posted there with its own copies of the id and bytes.
                           IMMainThreadQueue::post([this, fetch, status, id, picture] {
                               getIdentifyCodeCallback(fetch, status, id, picture);
                           });
                       });
}

void IMIdentifyCodeWindowController::getIdentifyCodeCallback(uint64_t fetch, int status,
                                                             const QString& id,
                                                             const QByteArray& picture) {
    // A failed fetch keeps the picture on show; so does an answer overtaken by a later fetch.
    if (status != 0 || fetch != m_fetch || !m_window) return;
    // Taken together with the picture, because confirm sends this id along with the code.
    identifyImageID = id;
    QPixmap pixmap;
    pixmap.loadFromData(picture);
    m_image->setPixmap(pixmap);
    m_input->setFocus();
}

// An empty field leaves the window open and the request unsettled, so the user can still type,
// cancel or close.
void IMIdentifyCodeWindowController::confirmButtonHandle() {
    identifyID = m_input->text();
    if (identifyID.isEmpty()) {
        m_error->setText(U("请输入验证码！"));
        return;
    }
    m_window->setProperty("answered", true);
    m_core->inputCode(agent, identifyHandle, identifyCodeType, identifyValue, identifyImageID,
                      identifyID);
    closeModalWindow();
}

void IMIdentifyCodeWindowController::cancelButtonHandle() {
    m_window->setProperty("answered", true);
    m_core->cancelCode(agent, identifyHandle);
    closeModalWindow();
}

// Closing with Accepted ends the modal run without emitting rejected, and the finished handler
// clears the picture. A window that is not visible has no run to end, so the picture is cleared
// directly.
void IMIdentifyCodeWindowController::closeModalWindow() {
    if (m_window->isVisible())
        m_window->done(QDialog::Accepted);
    else
        m_image->clear();
}
