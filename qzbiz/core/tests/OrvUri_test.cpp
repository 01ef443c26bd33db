/*
 * Fixes the address grammar of COrvUri: how a text splits into scheme, group prefix, id, domain
 * and options, and which type number results. A table of written-out forms covers parts and types,
 * and single tests cover options, refused text, reparsing and the factories. A generated run then
 * compares the split with Python's re. Both sides exchange text there as UTF-16 hex, one address
 * per line, so a line break inside an address cannot disturb the exchange. That run compares the
 * parts but not the type.
 */
#include "qzbiz/core/OrvUri.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "qzsys/tests/Counterpart.h"

namespace qzbiz {
namespace {

// One row of the table. When ok is false the fields after it are not compared, and the test
// expects type 0 and an empty id instead. The options field is the raw tail with its leading
// semicolon, as GetPrex returns it.
struct UriCase {
    const wchar_t* text;
    bool ok;
    int type;
    const wchar_t* scheme;
    const wchar_t* prefix;
    const wchar_t* id;
    const wchar_t* domain;
    const wchar_t* options;
};

class OrvUriParse : public ::testing::TestWithParam<UriCase> {};

TEST_P(OrvUriParse, SplitsIntoPartsAndType) {
    const UriCase& c = GetParam();
    COrvUri uri;
    EXPECT_EQ(uri.Parse(c.text), c.ok);
    // Checked before the branch because the raw text is stored whether or not the address is
    // accepted.
    EXPECT_EQ(uri.GetRaw(), c.text);
    if (!c.ok) {
        EXPECT_EQ(uri.GetType(), 0);
        EXPECT_TRUE(uri.GetId().empty());
        return;
    }
    EXPECT_EQ(uri.GetType(), c.type);
    EXPECT_EQ(uri.GetScheme(), c.scheme);
    EXPECT_EQ(uri.GetGroupPrefix(), c.prefix);
    EXPECT_EQ(uri.GetId(), c.id);
    EXPECT_EQ(uri.GetDomain(), c.domain);
    EXPECT_EQ(uri.GetPrex(), c.options);
}

// In these rows a sip address has type 1 without a prefix, 2 for SG, 4 for PG and 8 for TG. XG
// gives 16 at my.vodafone but 0 elsewhere, and the option t=robot gives 22 even with a PG prefix.
// A tel address depends on its domain: none gives 0xFF0000, x.vodafone.com gives 0x20000 and
// other.net gives 0.
INSTANTIATE_TEST_SUITE_P(
    Forms, OrvUriParse,
    ::testing::Values(
        UriCase{L"tel:13800138000", true, 0xFF0000, L"tel", L"", L"13800138000", L"", L""},
        UriCase{L"tel:13800138000@x.vodafone.com", true, 0x20000, L"tel", L"", L"13800138000",
                L"x.vodafone.com", L""},
        UriCase{L"tel:13800138000@other.net", true, 0, L"tel", L"", L"13800138000", L"other.net",
                L""},
        UriCase{L"sip:123456789@corvane.net;p=12", true, 1, L"sip", L"", L"123456789",
                L"corvane.net", L";p=12"},
        UriCase{L"sip:PG123456789@corvane.net;p=12", true, 4, L"sip", L"PG", L"123456789",
                L"corvane.net", L";p=12"},
        UriCase{L"sip:TG77@corvane.net", true, 8, L"sip", L"TG", L"77", L"corvane.net", L""},
        UriCase{L"sip:SG5@h", true, 2, L"sip", L"SG", L"5", L"h", L""},
        UriCase{L"sip:XG5@my.vodafone", true, 16, L"sip", L"XG", L"5", L"my.vodafone", L""},
        UriCase{L"sip:XG5@elsewhere", true, 0, L"sip", L"XG", L"5", L"elsewhere", L""},
        UriCase{L"sip:42@d;t=robot", true, 22, L"sip", L"", L"42", L"d", L";t=robot"},
        UriCase{L"sip:PG42@d;x;t=robot", true, 22, L"sip", L"PG", L"42", L"d", L";x;t=robot"},
        UriCase{L"sip:123", true, 1, L"sip", L"", L"123", L"", L""},
        // Without "@" the text up to the first ";" is still the domain group.
        UriCase{L"sip:123abc;k=v", true, 1, L"sip", L"", L"123", L"abc", L";k=v"},
        // The greedy prefix ends at the last "G" that is followed by a digit.
        UriCase{L"sip:PG1G2@d", true, 0, L"sip", L"PG1G", L"2", L"d", L""},
        UriCase{L"mailto:1@x", true, 0, L"mailto", L"", L"1", L"x", L""},
        UriCase{L"sip:G123@d", false, 0, L"", L"", L"", L"", L""},
        UriCase{L"sip:abc@d", false, 0, L"", L"", L"", L"", L""},
        UriCase{L"sip:@d", false, 0, L"", L"", L"", L"", L""},
        UriCase{L":123", false, 0, L"", L"", L"", L"", L""},
        UriCase{L"s-p:123", false, 0, L"", L"", L"", L"", L""},
        UriCase{L"123", false, 0, L"", L"", L"", L"", L""},
        UriCase{L"", false, 0, L"", L"", L"", L"", L""},
        // Only ASCII digits and word characters count.
        UriCase{L"sip:\u0663\u0664", false, 0, L"", L"", L"", L"", L""},
        UriCase{L"s\u00e9p:1", false, 0, L"", L"", L"", L"", L""}));

// The pieces are p=1, an empty one, p=2, flag, =v and a=b=c. The empty piece is dropped and the
// second p loses to the first. A piece without an equals sign gets an empty value, =v gets an
// empty key, and a=b=c is split at its first equals sign.
TEST(OrvUri, OptionsKeepFirstValueAndSkipEmptyPieces) {
    COrvUri uri(L"sip:1@d;p=1;;p=2;flag;=v;a=b=c");
    const COrvUri::Options expected{{L"p", L"1"}, {L"flag", L""}, {L"", L"v"}, {L"a", L"b=c"}};
    EXPECT_EQ(uri.GetOptions(), expected);
}

// After a refused Parse the raw text belongs to the new address while type, id, prefix and options
// still belong to the old one. Callers have to look at the result before they combine them.
TEST(OrvUri, RefusedTextChangesOnlyTheRawText) {
    COrvUri uri(L"sip:PG9@d;p=1");
    EXPECT_FALSE(uri.Parse(L"sip:letters@d"));
    EXPECT_EQ(uri.GetRaw(), L"sip:letters@d");
    EXPECT_EQ(uri.GetType(), 4);
    EXPECT_EQ(uri.GetId(), L"9");
    EXPECT_EQ(uri.GetGroupPrefix(), L"PG");
    EXPECT_EQ(uri.GetOptions().at(L"p"), L"1");
}

TEST(OrvUri, ReparseDoesNotKeepAStaleTypeOrOptions) {
    COrvUri uri(L"sip:1@d;t=robot;p=3");
    ASSERT_EQ(uri.GetType(), 22);
    // The new address has no options and a domain without a type of its own. The 22 and the
    // options of the first address must therefore both be cleared, not merely left unassigned.
    EXPECT_TRUE(uri.Parse(L"tel:1@elsewhere"));
    EXPECT_EQ(uri.GetType(), 0);
    EXPECT_TRUE(uri.GetOptions().empty());
    EXPECT_TRUE(uri.Parse(L"news:5"));
    EXPECT_EQ(uri.GetType(), 0);
}

// The factories must give objects that are already parsed, so type, id and domain are checked
// along with the text. Without a domain the at sign is left out as well.
TEST(OrvUri, Factories) {
    EXPECT_EQ(COrvUri::CreateSidUri(L"123").GetRaw(), L"sip:123");
    EXPECT_EQ(COrvUri::CreateSidUri(L"123").GetType(), 1);
    EXPECT_TRUE(COrvUri::CreateSidUri(L"123").GetDomain().empty());
    const COrvUri withDomain = COrvUri::CreateSidUri(L"123", L"corvane.net");
    EXPECT_EQ(withDomain.GetRaw(), L"sip:123@corvane.net");
    EXPECT_EQ(withDomain.GetDomain(), L"corvane.net");
    const COrvUri tel = COrvUri::CreateTelUri(L"13800138000");
    EXPECT_EQ(tel.GetRaw(), L"tel:13800138000");
    EXPECT_EQ(tel.GetType(), 0xFF0000);
    EXPECT_EQ(tel.GetId(), L"13800138000");
}

// The grammar, matched by python's re over generated addresses: the same
// pattern with ASCII classes and "." matching every character, as the
// wide-character traits of the C locale give it.
std::string Utf16Hex(const std::wstring& text) {
    std::string bytes;
    // Writes the low byte first, which is the utf-16-le order the script decodes: U+4E2D becomes
    // the bytes 2D 4E. Only the low 16 bits of a unit are kept, which is enough because the
    // generator uses no character above U+FFFF.
    for (wchar_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>((c >> 8) & 0xFF));
    }
    return qzsys_test::to_hex(bytes);
}

// Joins one choice for each part of an address and then damages the result with up to two edits.
// The engine is passed by reference so that each call continues the sequence instead of repeating
// the same address.
std::wstring GenerateAddress(std::mt19937& rng) {
    static const std::vector<std::wstring> schemes = {L"sip", L"tel", L"x_1",   L"S",
                                                      L"",    L"s p", L"\u00e9"};
    static const std::vector<std::wstring> prefixes = {L"",  L"",   L"PG",   L"TG",  L"SG",
                                                       L"G", L"aG", L"PG1G", L"G2G", L"_G"};
    static const std::vector<std::wstring> domains = {L"",  L"@",    L"@corvane.net", L"@vodafone",
                                                      L"x", L"@a;b", L"@\n"};
    static const std::vector<std::wstring> options = {L"",       L";p=1", L";t=robot", L";;",
                                                      L";a=b=c", L"\n;x", L";\u4e2d=1"};
    static const std::wstring noise = L"aG09_:@;=.\n \u4e2d\u0663";
    // Both bounds of the distribution are inclusive, hence the minus 1. The list must not be
    // empty, or the upper bound would wrap around.
    auto pick = [&](const std::vector<std::wstring>& from) {
        return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
    };
    std::wstring digits;
    for (int n = std::uniform_int_distribution<int>(0, 4)(rng); n > 0; --n) {
        digits.push_back(static_cast<wchar_t>(L'0' + rng() % 10));
    }
    // The colon is left out in about one address out of eight, which produces texts that lack the
    // scheme separator.
    std::wstring text = pick(schemes) + (rng() % 8 ? L":" : L"") + pick(prefixes) + digits +
                        pick(domains) + pick(options);
    // Random edits reach the corners a structured generator misses.
    for (int edits = std::uniform_int_distribution<int>(0, 2)(rng); edits > 0; --edits) {
        // The position may equal the length, which lets an insertion append at the end. Erasing
        // and replacing have no character there, so they check the position first and otherwise
        // leave the text unchanged.
        const size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
        const wchar_t c = noise[rng() % noise.size()];
        switch (rng() % 3) {
            case 0:
                text.insert(text.begin() + at, c);
                break;
            case 1:
                if (at < text.size()) text.erase(at, 1);
                break;
            default:
                if (at < text.size()) text[at] = c;
        }
    }
    return text;
}

TEST(OrvUri, GrammarAgreesWithPythonRe) {
    // The fixed seed repeats the same addresses from run to run with one standard library. Another
    // library may map the engine's numbers to different choices, and the wide bounds on matched
    // leave room for that.
    std::mt19937 rng(20261218);
    std::vector<std::wstring> addresses;
    std::ostringstream input;
    for (int i = 0; i < 4000; ++i) {
        addresses.push_back(GenerateAddress(rng));
        input << Utf16Hex(addresses.back()) << '\n';
    }
    // Answers each line with a dash for no match or with five fields. The letter h in front keeps
    // an empty group visible as a field: sip:1 gives h730069007000 h h3100 h h. DOTALL lets the
    // tail cross line breaks, and surrogatepass lets unpaired surrogates through.
    const std::string script = R"(
import re, sys
pattern = re.compile(r'(\w+):(\w+G)?(\d+)@?([^;]*)?(.*)?', re.ASCII | re.DOTALL)
for line in sys.stdin.read().split('\n'):
    text = bytes.fromhex(line).decode('utf-16-le', 'surrogatepass')
    m = pattern.fullmatch(text)
    if m is None:
        print('-')
    else:
        print(' '.join('h' + (g or '').encode('utf-16-le', 'surrogatepass').hex() for g in m.groups()))
)";
    std::string text = input.str();
    // The script splits at line breaks, so a closing one would add an empty text and a 4001st
    // answer. Only that last break goes, because an empty line elsewhere stands for a generated
    // empty address.
    text.pop_back();  // no empty last line
    const auto result = qzsys_test::python(script, text);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto lines = qzsys_test::lines(result.out);
    // Answers are matched to addresses by index, so a different count has to stop the test before
    // the loop.
    ASSERT_EQ(lines.size(), addresses.size());
    int matched = 0;
    for (size_t i = 0; i < addresses.size(); ++i) {
        // A new object for each address is needed, since a refused Parse would leave the parts of
        // the previous one in place.
        COrvUri uri;
        const bool ok = uri.Parse(addresses[i]);
        const std::string& expected = lines[i];
        if (expected == "-") {
            EXPECT_FALSE(ok) << "case " << i << ": " << Utf16Hex(addresses[i]);
            continue;
        }
        ++matched;
        ASSERT_TRUE(ok) << "case " << i << ": " << Utf16Hex(addresses[i]);
        // Builds the same five fields in the order of the pattern's groups, so one string
        // comparison covers the whole split.
        const std::string ours = "h" + Utf16Hex(uri.GetScheme()) + " h" +
                                 Utf16Hex(uri.GetGroupPrefix()) + " h" + Utf16Hex(uri.GetId()) +
                                 " h" + Utf16Hex(uri.GetDomain()) + " h" + Utf16Hex(uri.GetPrex());
        EXPECT_EQ(ours, expected) << "case " << i;
    }
    // The generator must exercise both outcomes in earnest.
    EXPECT_GT(matched, 1000);
    EXPECT_LT(matched, 3500);
}

}  // namespace
}  // namespace qzbiz
