// The credentials the service hands out: loaded as sent or decrypted under
// the session key (checked against openssl's own AES), placeholders in web
// addresses, and offline browsing without a stored account.
#include <gtest/gtest.h>

#include "qzbiz/login/SsiManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/login/tests/LoginTestSupport.h"
#include "qzprotocol/PelqResponse.h"

namespace {

using namespace login_test;
using namespace qzbiz;

// 64 digits are the 32 bytes of an AES-256 key. Openssl and the session must both use this one, or
// nothing here decrypts.
const std::string kKeyHex = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
const std::string kIvHex = "000102030405060708090A0B0C0D0E0F";  // the fixture's setting

// openssl's AES-256-CBC of the text under the test key, Base64.
std::string OpensslEncrypt(const std::string& text, bool pad = true) {
    std::vector<std::string> argv = {"openssl", "enc",  "-aes-256-cbc", "-K", kKeyHex,
                                     "-iv",     kIvHex, "-base64",      "-A"};
    // Without padding openssl accepts only whole blocks, so the text must then be a multiple of 16
    // bytes long.
    if (!pad) argv.push_back("-nopad");
    auto result = qzsys_test::run(argv, text);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
}

class LoginCredentials : public SignInTest {
protected:
    // The document is gone when this returns, so a credential read afterwards has to be the
    // manager's own copy.
    void Load(const std::string& xml, bool decrypt) {
        qzsys::xml::CXmlDocument document;
        document.LoadXml(convert_utf8_to_wcs(xml));
        Login().LoadCredentials(document.RootElement(), decrypt);
    }
    // Hands the session its key as a successful logon would, as raw bytes decoded from the hex.
    // Call it before loading with decrypt on; without a key the credentials come out empty.
    void GiveSessionKey() {
        qzprotocol::pelq::CPelqResponse answer(200, L"OK");
        Sap().SetLogonSucceedInfo(
            answer, 1, 2, qzsys::txtutil::convert_from_hex_wcs(convert_utf8_to_wcs(kKeyHex)));
    }
};

TEST_F(LoginCredentials, DecryptedUnderTheSessionKeyAsOpensslEncryptedThem) {
    GiveSessionKey();
    // The three values end up in three places: the kernel attribute is the single sign-on
    // credential, talvex.example has its own getter, and other domains are looked up by name.
    Load("<credentials kernel=\"" + OpensslEncrypt("kernel-1") +
             "\"><credential domain=\"talvex.example\" c=\"" + OpensslEncrypt("svc ü/1") +
             "\"/><credential domain=\"games.example\" c=\"" + OpensslEncrypt("g") +
             "\"/></credentials>",
         true);
    EXPECT_EQ(Login().GetSsiCredential(), L"kernel-1");
    // The ü is two bytes in UTF-8, so this also checks that decrypted bytes are read as UTF-8.
    EXPECT_EQ(Login().GetTalvexCredential(), L"svc \u00fc/1");
    EXPECT_EQ(Login().GetThirdPartyCredential(L"games.example"), L"g");
}

TEST_F(LoginCredentials, CiphertextThatCannotBeDecryptedBecomesEmpty) {
    // The first text is exactly one block and ends in "f", which is 102, while a pad value can be
    // at most 16.
    const std::string bad[] = {
        OpensslEncrypt("0123456789abcdef", false),  // no padding: last byte is no pad value
        "QUJD",                                     // three bytes, not whole blocks
        "not base64 at all!",
        "",
    };
    GiveSessionKey();
    for (const auto& c : bad) {
        Load("<credentials><credential domain=\"talvex.example\" c=\"" + c + "\"/></credentials>",
             true);
        EXPECT_EQ(Login().GetTalvexCredential(), L"") << c;
    }
}

TEST_F(LoginCredentials, WithoutASessionKeyNothingDecrypts) {
    // The ciphertext itself is good; with no key the result is empty, not the undecrypted text.
    Load("<credentials><credential domain=\"talvex.example\" c=\"" + OpensslEncrypt("x") +
             "\"/></credentials>",
         true);
    EXPECT_EQ(Login().GetTalvexCredential(), L"");
}

TEST_F(LoginCredentials, MissingPartsLeaveTheCredentialAsItWas) {
    Load(
        "<credentials kernel=\"k\"><credential domain=\"talvex.example\" c=\"one\"/></credentials>",
        false);
    // One entry lacks its value, the other its domain, and the kernel attribute is missing as
    // well; none of them may clear what the first load stored.
    Load("<credentials><credential domain=\"talvex.example\"/><credential c=\"x\"/></credentials>",
         false);
    Login().LoadCredentials(nullptr, false);
    EXPECT_EQ(Login().GetTalvexCredential(), L"one");
    EXPECT_EQ(Login().GetSsiCredential(), L"k");
}

TEST_F(LoginCredentials, ReplaceCredentialEncodesAndLeavesUnknownPlaceholders) {
    Load(
        "<credentials><credential domain=\"talvex.example\" c=\"a b/c\"/>"
        "<credential domain=\"empty.example\" c=\"\"/></credentials>",
        false);
    EXPECT_EQ(Login().ReplaceCredential(L"http://x/?c=1"), L"http://x/?c=1");
    // Both occurrences are replaced, with form encoding: the space becomes a plus and the slash
    // %2F.
    EXPECT_EQ(Login().ReplaceCredential(L"u?c=[c:talvex.example]&d=[c:talvex.example]"),
              L"u?c=a+b%2Fc&d=a+b%2Fc");
    // An unknown domain keeps its placeholder, while a known domain with an empty credential is
    // replaced by nothing.
    EXPECT_EQ(Login().ReplaceCredential(L"u?c=[c:other.example]"), L"u?c=[c:other.example]");
    EXPECT_EQ(Login().ReplaceCredential(L"u?c=[c:empty.example]"), L"u?c=");
}

TEST_F(LoginCredentials, SignInOnlyLifetimesAreReadSafely) {
    session_.GetSsiManager().SsiLogon(true);
    // Builds a credential that carries a lifetime: one byte 1, the seconds in four bytes with the
    // lowest first, then filler. 7200 is 0x1C20 and gives 20 1C 00 00; -5 gives FB FF FF FF.
    const auto lifetime = [](int seconds) {
        std::string bytes(1, '\x01');
        for (int i = 0; i < 4; ++i) bytes += static_cast<char>((seconds >> (8 * i)) & 0xFF);
        return qzsys::txtutil::convert_wcs_to_utf8(
            qzsys::txtutil::convert_to_base64_wcs(bytes + "tail"));
    };
    // The checks below count from here, so timers the session already runs do not matter.
    const std::size_t before = session_.GetTimerAdapter().GetTimerCount();
    // Too short to hold a lifetime, and a negative one: neither is used.
    Load("<credentials><credential domain=\"a\" c=\"" + lifetime(7200) +
             "\"/><credential domain=\"b\" c=\"" + lifetime(3600) +
             "\"/><credential domain=\"c\" c=\"QUI=\"/><credential domain=\"d\" c=\"" +
             lifetime(-5) + "\"/></credentials>",
         false);
    // Two of the four lifetimes are usable, 7200 and 3600, yet they share a single timer.
    EXPECT_EQ(session_.GetTimerAdapter().GetTimerCount(), before + 1) << "one refresh armed";

    // The longest lifetimes: two thirds of them, not an overflow that runs
    // the refresh at the next tick.
    for (int seconds : {1 << 30, 2147483647}) {
        Load(
            "<credentials><credential domain=\"a\" c=\"" + lifetime(seconds) + "\"/></credentials>",
            false);
        // Two seconds are enough for a refresh with a wrapped delay to fire. The unchanged count
        // also shows that a new load replaces the earlier timer instead of adding one.
        Tick(std::chrono::seconds(2));
        EXPECT_EQ(session_.GetTimerAdapter().GetTimerCount(), before + 1) << seconds;
    }
}

TEST_F(LoginCredentials, OfflineBrowsingWithoutAStoredAccountLeavesTheUserAlone) {
    // 2 is the answer when no stored account is found, and the current user's id stays empty.
    EXPECT_EQ(Login().LoadUserCache(), 2);
    EXPECT_TRUE(session_.GetUserManager().GetCurrentUser()->GetInternalId().empty());
}

}  // namespace
