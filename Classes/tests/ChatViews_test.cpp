// The chat text views on the offscreen platform: the paragraphs of each kind of piece and the
// cut of failure quotes, reads of a range as raw text, markup body and plain text, pictures
// dragged out with their file and dropped back as pictures, the input's background colour,
// the face name the markup carries, and a message of thousands of emoticons.
#include <gtest/gtest.h>
#include <zlib.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUrl>
#include <QtEndian>

#include "Classes/ChatViews/ImChatRichEdit.h"
#include "Classes/ChatViews/ImFaceManager.h"
#include "Classes/ChatWindow/ImChatWindow.h"
#include "Classes/Controller/IMConfigHandler.h"
#include "Classes/Model/IMUserInfoReader.h"
#include "Classes/Utility/ApplicationUtility.h"
#include "Classes/tests/QuietChatHost.h"
#include "Classes/tests/ShellTestSupport.h"

using namespace chatwnd;

namespace {

// The paragraph holding the first occurrence of `text`.
QTextBlockFormat paragraphOf(const QTextDocument* d, const QString& text) {
    const QTextCursor at = d->find(text);
    EXPECT_FALSE(at.isNull()) << text.toStdString();
    return at.block().blockFormat();
}

// What the view shows, as its reads give it.
QString shown(const ImReceivedView& v) { return QString::fromStdWString(v.GetPlainText(0, -1)); }

// A host that knows the size of files, so pictures pass the window's checks.
struct PictureHost : shelltest::QuietChatHost {
    std::optional<uint64_t> FileSize(const std::wstring& path) override {
        const QFileInfo info(QString::fromStdWString(path));
        if (!info.isFile()) return std::nullopt;
        return static_cast<uint64_t>(info.size());
    }
};

// A chat window with contact 5 whose pictures are files of a folder of the test's.
struct PeerPictureWindow {
    shelltest::CTempHome home;
    QTemporaryDir dir;
    std::unique_ptr<ImChatWindow> w;
    PeerPictureWindow() {
        IMUserInfoReader::getUserInfoReader()->userID = "100001";
        w = std::make_unique<ImChatWindow>(std::make_unique<PictureHost>());
        w->InitConversation(5, 0);
        w->receivedView()->setPeerPictureFolder(dir.path());
    }
    ImReceivedView* view() { return w->receivedView(); }
    QString file(const QString& name) const { return dir.path() + "/" + name; }
    // A picture of one colour saved under `name`.
    bool save(const QString& name, QSize size, Qt::GlobalColor colour) {
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(colour);
        return picture.save(file(name));
    }
    // Contact 5's message of markup.
    void receive(const std::wstring& body) {
        _QzMessageReceivedArgs m{};
        m.sender = 5;
        m.body = body.c_str();
        m.contentType = 1;
        w->OnMessageReceived(m);
    }
};

std::unique_ptr<ImChatWindow> quietWindow() {
    auto w = std::make_unique<ImChatWindow>(std::make_unique<shelltest::QuietChatHost>());
    w->InitConversation(5, 0);
    return w;
}

}  // namespace

// Each kind of piece starts its paragraph with the settings of its mode: sender lines,
// message bodies (all of their lines), notices and failures; a piece in the middle of a
// paragraph leaves it as it began.
TEST(ReceivedView, ParagraphsTakeTheSettingsOfTheirMode) {
    ImReceivedView v;
    v.appendLine("Alice", QColor(17, 121, 174), MsgMode::Name);
    v.appendLine("    10:00:00\n", QColor(153, 153, 153), MsgMode::Name);
    v.appendBody(L"<Font Size='10'>first line\nsecond line</Font>", 1);
    v.appendImage("chat_note_icon_shake", MsgMode::Notice);
    v.appendLine(" a nudge\n", QColor(153, 102, 0), MsgMode::Notice);
    v.appendLine("no mode\n", QColor(0, 0, 0));
    v.appendImage("chat_note_icon_warning", MsgMode::Name);
    v.appendLine("after an image\n", QColor(0, 0, 0), MsgMode::Notice);

    struct Case {
        const char* text;
        double left, top, bottom, lineHeight;
    } cases[] = {
        {"Alice", 0, 6, 6, 0},
        {"10:00:00", 0, 6, 6, 0},
        {"first line", 14, 0, 8, 2},
        {"second line", 14, 0, 8, 2},
        {"a nudge", 0, 6, 8, 0},
        {"no mode", 0, 0, 0, 0},
        // An image of another mode than the notice ones starts a plain paragraph.
        {"after an image", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const QTextBlockFormat f = paragraphOf(v.document(), c.text);
        EXPECT_DOUBLE_EQ(f.leftMargin(), c.left) << c.text;
        EXPECT_DOUBLE_EQ(f.textIndent(), 0.0) << c.text;
        EXPECT_DOUBLE_EQ(f.topMargin(), c.top) << c.text;
        EXPECT_DOUBLE_EQ(f.bottomMargin(), c.bottom) << c.text;
        EXPECT_DOUBLE_EQ(f.lineHeight(), c.lineHeight) << c.text;
        if (c.lineHeight > 0) {
            EXPECT_EQ(f.lineHeightType(), int(QTextBlockFormat::LineDistanceHeight)) << c.text;
        }
    }
}

// Send-failure pieces quote at most 12 characters and file notices 52; every other piece and a
// closing line end are never cut.
TEST(ReceivedView, FailureQuotesAndFileNoticesAreCutShort) {
    const QString twelve = "abcdefghijkl", fiftyTwo = QString(52, 'n');
    struct Case {
        MsgMode mode;
        QString text, shown;
    } cases[] = {
        {MsgMode::SendFailed, twelve, twelve},
        {MsgMode::SendFailed, twelve + "m", twelve + "..."},
        {MsgMode::SendFailed, twelve + "m\n", twelve + "...\n"},
        {MsgMode::SendFailed, "短信" + twelve, "短信" + twelve.left(10) + "..."},
        {MsgMode::TransferInfo, fiftyTwo, fiftyTwo},
        {MsgMode::TransferInfo, fiftyTwo + "x", fiftyTwo + "..."},
        {MsgMode::Notice, fiftyTwo + "x", fiftyTwo + "x"},
        {MsgMode::Other, fiftyTwo + "x", fiftyTwo + "x"},
    };
    for (const auto& c : cases) {
        ImReceivedView v;
        v.appendLine(c.text, QColor(179, 59, 29), c.mode);
        EXPECT_EQ(shown(v), c.shown) << c.text.toStdString();
    }
    // A quoted message is cut run by run; its emoticons stay pictures (read back as shortcuts).
    ImReceivedView v;
    v.appendQuote(
        L"<Font>a quoted message of some length<OBJECT TYPE=\"CE\" ID=\"smile\">:)"
        L"</OBJECT>more</Font>",
        QTextCharFormat(), MsgMode::SendFailed);
    EXPECT_EQ(shown(v), "a quoted mes...:)more");
    EXPECT_EQ(v.document()->toRawText().count(QChar(0xFFFC)), 1);
}

// Through the window: its own words stay whole (also the long reasons of the SMS limits), only
// the failed message and a file notice's text are cut.
TEST(ReceivedView, TheWindowCutsOnlyWhatItQuotes) {
    auto w = quietWindow();
    const std::wstring body = L"<Font Size='10'>this message is far too long to quote</Font>";
    _QzMessageSendFailedArgs failed{};
    failed.body = body.c_str();
    failed.failureCode = 0;
    w->OnMessageSendFailed(failed);
    failed.failureCode = 2;
    w->OnMessageSendFailed(failed);
    w->DisplayTransferInfo(QString("“%1.txt”无法读取，不能发送。").arg(QString(60, 'f')));
    const QString text = shown(*w->receivedView());
    EXPECT_TRUE(text.contains(" 由于网络原因，消息 “this message...” 可能未成功到达。\n"))
        << text.toStdString();
    EXPECT_TRUE(
        text.contains(" 消息 “this message...” 发送失败：您今天发送的短信数量超过了限额。\n"))
        << text.toStdString();
    EXPECT_TRUE(text.contains(" “" + QString(51, 'f') + "...\n")) << text.toStdString();
}

// The group window's view takes no picture files: a picture object is "[图片]" and nothing
// waits for ever.
TEST(ReceivedView, WithoutPicturesAPictureObjectIsAWord) {
    ImReceivedView v;
    v.setShowDirectImage(false);
    v.appendBody(
        L"<Font>see <OBJECT TYPE=\"IMG\" ID=\"0123456789abcdef0123456789abcdef.png\">x"
        L"</OBJECT></Font>",
        1, nullptr, true);
    EXPECT_EQ(shown(v), "see [图片]\n");
    EXPECT_EQ(v.waitingPictures(), 0);
}

// Reads of a range: the raw characters with U+FFFC at each object, the markup body with the
// text escaped and objects as markup objects, and the plain text with shortcuts and "图片";
// the same in the input and in the received view.
TEST(ChatViews, RangeReadsGiveRawTextBodyAndPlainText) {
    const QImage smile = ImFaceManager::sharedInstance().picture(
        *ImFaceManager::sharedInstance().GetTalvexEmoticonByID(L"smile"));
    ImSendRichEditView input;
    input.insertPlainText("abc");
    input.insertEmoticon("smile", smile);
    input.insertPlainText("d<fg");
    ImReceivedView received;
    received.appendBody(L"<Font>abc<OBJECT TYPE=\"CE\" ID=\"smile\">:)</OBJECT>d&lt;fg</Font>", 1);

    const std::wstring object = L"<OBJECT TYPE=\"CE\" NAME=\"smile\" ID=\"smile\">:)</OBJECT>";
    for (const auto& [raw, text] :
         {std::pair{std::function([&](int s, int n) { return input.GetRawText(s, n); }),
                    std::function([&](int s, int n, int t) { return input.GetText(s, n, t); })},
          std::pair{
              std::function([&](int s, int n) { return received.GetRawText(s, n); }),
              std::function([&](int s, int n, int t) { return received.GetText(s, n, t); })}}) {
        EXPECT_EQ(raw(2, 5), L"c\uFFFCd<f");
        EXPECT_EQ(text(2, 5, 0), L"c:)d<f");
        EXPECT_EQ(text(2, 5, 1), L"c" + object + L"d&lt;f");
        EXPECT_EQ(text(0, 3, 1), L"abc");
        EXPECT_EQ(text(3, 1, 0), L":)");
    }
    EXPECT_EQ(input.GetPlainText(0, -1), L"abc:)d<fg");
    EXPECT_EQ(received.GetPlainText(0, -1), L"abc:)d<fg\n");
    EXPECT_EQ(received.GetRawText(0, received.GetLastPosition()), L"abc\uFFFCd<fg\n");
    EXPECT_EQ(received.GetText(100, 5, 0), L"");  // outside the text

    // A text that is only a picture: "图片" as plain text, one picture object as body.
    QTemporaryDir dir;
    const QString path = dir.path() + "/0123456789abcdef0123456789abcdef.png";
    QImage picture(10, 10, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(path));
    ImSendRichEditView pictureOnly;
    pictureOnly.insertPicture(path);
    EXPECT_EQ(pictureOnly.GetPlainText(0, -1), L"图片");
    EXPECT_EQ(pictureOnly.GetText(0, -1, 1),
              L"<OBJECT TYPE=\"IMG\" ID=\"0123456789abcdef0123456789abcdef.png\">[图片]</OBJECT>");
}

// A PNG of a few bytes whose header declares width × height pixels (its data is one row's
// worth of nothing).
QByteArray DeclaredPng(quint32 width, quint32 height) {
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    auto chunk = [&](const char* type, const QByteArray& data) {
        QByteArray body(type, 4);
        body += data;
        quint32 n = qToBigEndian<quint32>(data.size());
        png.append(reinterpret_cast<const char*>(&n), 4);
        png += body;
        quint32 crc = qToBigEndian<quint32>(static_cast<quint32>(
            crc32(0, reinterpret_cast<const Bytef*>(body.constData()), body.size())));
        png.append(reinterpret_cast<const char*>(&crc), 4);
    };
    QByteArray ihdr(13, '\0');
    qToBigEndian<quint32>(width, ihdr.data());
    qToBigEndian<quint32>(height, ihdr.data() + 4);
    ihdr[8] = 8;  // bit depth
    ihdr[9] = 2;  // colour type: RGB
    chunk("IHDR", ihdr);
    QByteArray row(16, '\0');
    uLongf packedSize = compressBound(row.size());
    QByteArray packed(static_cast<int>(packedSize), '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
             reinterpret_cast<const Bytef*>(row.constData()), row.size());
    packed.resize(static_cast<int>(packedSize));
    chunk("IDAT", packed);
    chunk("IEND", {});
    return png;
}

// A peer's pictures hold bounded memory: a wide one is kept at twice its shown width, one
// whose header declares 5,000 × 5,000 pixels is never decoded and waits as the spinner.
TEST(ChatViews, APeersPictureIsDecodedNoLargerThanItIsShown) {
    PeerPictureWindow pw;
    const QString wide = "0123456789abcdef0123456789abcde1.png";
    const QString bomb = "0123456789abcdef0123456789abcde2.png";
    ASSERT_TRUE(pw.save(wide, QSize(3000, 60), Qt::red));
    QFile bombFile(pw.file(bomb));
    ASSERT_TRUE(bombFile.open(QIODevice::WriteOnly));
    bombFile.write(DeclaredPng(5000, 5000));
    bombFile.close();
    ImReceivedView* view = pw.view();
    pw.receive(L"<Font><OBJECT TYPE=\"IMG\" ID=\"" + wide.toStdWString() +
               L"\">x</OBJECT><OBJECT TYPE=\"IMG\" ID=\"" + bomb.toStdWString() +
               L"\">x</OBJECT></Font>");

    const QImage kept =
        view->document()
            ->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("talvex-picture:") + wide))
            .value<QImage>();
    ASSERT_FALSE(kept.isNull());
    EXPECT_EQ(kept.width(), 640);
    EXPECT_EQ(kept.height(), 12);  // 60 × 640 / 3000, rounded down
    EXPECT_TRUE(
        view->document()
            ->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("talvex-picture:") + bomb))
            .isNull());
    EXPECT_EQ(view->waitingPictures(), 1);

    // Its transfer "finishing" does not decode it either.
    view->updateFinishDirectImage(pw.file(bomb), bomb);
    EXPECT_EQ(view->waitingPictures(), 1);
}

// A peer naming one picture thousands of times costs one decode, not one each (each stopped
// the window for as long as the picture took to decode); the picture still shows each time.
TEST(ChatViews, APictureNamedAgainIsDecodedOnce) {
    PeerPictureWindow pw;
    const QString name = "0123456789abcdef0123456789abcde3.png";
    ASSERT_TRUE(pw.save(name, QSize(40, 20), Qt::blue));
    std::wstring body = L"<Font>";
    for (int i = 0; i < 2000; ++i)
        body += L"<OBJECT TYPE=\"IMG\" ID=\"" + name.toStdWString() + L"\">x</OBJECT>";
    body += L"</Font>";
    pw.receive(body);
    pw.receive(body);
    ImReceivedView* view = pw.view();
    EXPECT_EQ(view->decodedPictures(), 1);
    EXPECT_EQ(view->waitingPictures(), 0);
    int shown = 0;
    for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().toImageFormat().name().endsWith(name))
                shown += it.fragment().length();
    EXPECT_EQ(shown, 4000);
}

// A picture dragged (or copied) out of the received view carries its file; dropped on the
// input it goes in as a picture through the window's checks, while a file of another program
// is offered as a file transfer.
TEST(ChatViews, PicturesDraggedOutCarryTheirFileAndGoInAsPictures) {
    shelltest::CTempHome home;
    IMUserInfoReader* user = IMUserInfoReader::getUserInfoReader();
    user->userID = "100001";
    auto w = std::make_unique<ImChatWindow>(std::make_unique<PictureHost>());
    w->InitConversation(5, 0);
    QTemporaryDir dir;
    const QString name = "0123456789abcdef0123456789abcdef.png";
    QImage picture(12, 9, QImage::Format_RGB32);
    picture.fill(Qt::green);
    ASSERT_TRUE(picture.save(dir.path() + "/" + name));
    ImReceivedView* view = w->receivedView();
    view->setPeerPictureFolder(dir.path());
    w->OnMessageReceived([&] {
        static const std::wstring body = L"<Font>look <OBJECT TYPE=\"IMG\" ID=\"" +
                                         name.toStdWString() + L"\">x</OBJECT></Font>";
        _QzMessageReceivedArgs m{};
        m.sender = 5;
        m.body = body.c_str();
        m.contentType = 1;
        return m;
    }());
    QTextCursor c = view->document()->find(QString(QChar(0xFFFC)));
    ASSERT_FALSE(c.isNull());
    view->setTextCursor(c);
    view->copy();
    const QMimeData* dragged = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(dragged, nullptr);
    ASSERT_EQ(dragged->urls().size(), 1);
    EXPECT_EQ(dragged->urls()[0].toLocalFile(), dir.path() + "/" + name);
    EXPECT_EQ(dragged->text(), "图片");
    EXPECT_TRUE(dragged->hasFormat(kOwnDragFormat));

    QStringList offered;
    w->inputView()->dropFile = [&](const QString& path) { offered << path; };
    w->inputView()->paste();
    EXPECT_TRUE(offered.isEmpty());
    const QString input = w->inputView()->document()->toRawText();
    EXPECT_EQ(input.count(QChar(0xFFFC)), 1);
    const std::wstring markup = w->inputView()->GetText(0, -1, 1);
    EXPECT_NE(markup.find(L"<OBJECT TYPE=\"IMG\""), std::wstring::npos);

    // The same file from another program's drag is a file to send.
    auto* foreign = new QMimeData;
    foreign->setUrls({QUrl::fromLocalFile(dir.path() + "/" + name)});
    QGuiApplication::clipboard()->setMimeData(foreign);
    w->inputView()->paste();
    EXPECT_EQ(offered, QStringList{dir.path() + "/" + name});
    EXPECT_EQ(w->inputView()->document()->toRawText().count(QChar(0xFFFC)), 1);

    // The group input takes no pictures from the views at all.
    ImSendRichEditView group;
    auto* own = new QMimeData;
    own->setUrls({QUrl::fromLocalFile(dir.path() + "/" + name)});
    own->setData(kOwnDragFormat, "1");
    QGuiApplication::clipboard()->setMimeData(own);
    group.paste();
    EXPECT_TRUE(group.document()->isEmpty());
    user->userID = QString();
}

// The input's background colour is kept with the font and colour and comes back in the next
// window; it never enters the markup.
TEST(SendView, BackgroundColourIsStoredAndRestored) {
    shelltest::CTempHome home;
    IMConfigHandler* config = IMConfigHandler::getConfigHandler();
    config->setUserIDProvider([] { return QString("100001"); });
    {
        ImSendRichEditView input;
        input.InitSendTextAttribute();
        EXPECT_EQ(input.backgroundColor(), QColor(Qt::white));
        input.applyBackgroundColor(QColor(255, 250, 205));
    }
    const QVariantList stored =
        config->getConfigPlistDataWithObject("LOCAL_CHAT_BACKGROUND_COLOR").toList();
    ASSERT_EQ(stored.size(), 4);
    EXPECT_NEAR(stored[2].toDouble(), 205 / 255.0, 1e-6);
    EXPECT_DOUBLE_EQ(stored[3].toDouble(), 1.0);

    auto w = quietWindow();
    EXPECT_EQ(w->inputView()->backgroundColor(), QColor(255, 250, 205));
    w->Show();
    const QImage drawn = w->inputView()->viewport()->grab().toImage();
    EXPECT_EQ(QColor(drawn.pixel(drawn.width() - 3, drawn.height() - 3)), QColor(255, 250, 205));
    QTest::keyClicks(w->inputView(), "x");
    std::vector<std::wstring> filters{L"font"};
    const std::wstring markup = chatmarkup::GetHtml(w->inputContent(), filters);
    EXPECT_NE(markup.find(L"Color='16777216'"), std::wstring::npos);  // the text's black only
    w->Close();
    config->setUserIDProvider(nullptr);
}

// The markup names the face with its style, and the receiving view finds the family behind
// such a name.
TEST(ChatViews, TheFaceTravelsByItsFullName) {
    auto w = quietWindow();
    QFont f("DejaVu Sans");
    f.setPointSizeF(14);
    f.setBold(true);
    w->inputView()->applyFont(f);
    EXPECT_EQ(w->inputView()->messageFaceName(), "DejaVu Sans-Bold");
    std::vector<std::wstring> filters{L"font", L"b"};
    QTest::keyClicks(w->inputView(), "hi");
    const std::wstring markup = chatmarkup::GetHtml(w->inputContent(), filters);
    EXPECT_NE(markup.find(L"Face='DejaVu Sans-Bold'"), std::wstring::npos);
    if (!QFontDatabase::hasFamily("DejaVu Sans")) GTEST_SKIP() << "no DejaVu Sans";
    ImReceivedView v;
    v.appendBody(markup, 1);
    EXPECT_EQ(v.document()->find("hi").charFormat().font().family(), "DejaVu Sans");
    EXPECT_TRUE(v.document()->find("hi").charFormat().font().bold());
}

// Fifty thousand typed shortcuts are fifty thousand pictures, read back as the same text.
TEST(ReceivedView, ThousandsOfEmoticonsAreAllShown) {
    std::wstring body;
    for (int i = 0; i < 50000; ++i) body += L":)";
    ImReceivedView v;
    v.appendBody(body, 0);
    const QString raw = v.document()->toRawText();
    EXPECT_EQ(raw.count(QChar(0xFFFC)), 50000);
    EXPECT_EQ(v.GetPlainText(0, -1), body + L"\n");
    // Markup text with shortcuts and emoticon objects in a row alike.
    std::wstring markup = L"<Font>";
    for (int i = 0; i < 1000; ++i) markup += L"<OBJECT TYPE=\"CE\" ID=\"smile\">:)</OBJECT>:(";
    markup += L"</Font>";
    ImReceivedView objects;
    objects.appendBody(markup, 1);
    EXPECT_EQ(objects.document()->toRawText().count(QChar(0xFFFC)), 2000);
    EXPECT_EQ(objects.GetPlainText(0, 4), L":):(:):(");
}
