/*
 * Checks how history records turn identities, id lists and times into text and back. Written texts
 * are compared with literals and fed to the matching parser, so writer and reader must agree on
 * doubled quotes, a doubled ">" and ";" as separator. The identity reader is also held against a
 * check that works on raw UTF-16 and UTF-8 buffers. Python's csv and datetime modules act as an
 * outside reference for id lists and times.
 */
#include "qhlib/HistoryRecords.h"

#include <gtest/gtest.h>

#include <random>

#include "qhlib/qhDb/QzDb.h"
#include "qhlib/tests/HistoryTestSupport.h"

namespace {

using namespace qhistroy;
using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;

ParticipantPtr P(const std::wstring& id, const std::wstring& name) {
    auto p = std::make_shared<_Participant>();
    p->id = id;
    p->name = name;
    return p;
}

TEST(HistoryTextTest, IdentityTextsRoundTrip) {
    // A quote inside the name is doubled, so A"B is written as "A""B" and the closing quote stays
    // recognizable.
    EXPECT_EQ(ToIdentify(P(L"x1", L"A\"B")), L"\"A\"\"B\"<x1>");
    EXPECT_EQ(ToIdentify(P(L"x1", L"")), L"\"\"<x1>");
    EXPECT_EQ(ToIdentifyList({}), L"");
    EXPECT_EQ(ToIdentifyList({P(L"b", L"a"), P(L"d", L"c")}), L"\"a\"<b>;\"c\"<d>");
    EXPECT_EQ(ToIdentify(P(L"a>b", L"n")), L"\"n\"<a>>b>");

    struct Case {
        std::wstring text;
        bool ok;
        Pairs pairs;
    } cases[] = {
        {L"\"\"<x1>", true, {{L"", L"x1"}}},
        {L"\"a\"<b>;\"c\"<d>", true, {{L"a", L"b"}, {L"c", L"d"}}},
        {ToIdentify(P(L"i", L"q\"<z")), true, {{L"q\"<z", L"i"}}},
        {L"\"a<b\"<c>", true, {{L"a<b", L"c"}}},
        {L"\"a\"<b>;", false, {}},
        {L"\"a\"<b>; \"c\"<d>", false, {}},
        {L"\"a\"x<b>", false, {}},
        {L"\"a\"<b>c>", false, {}},
        {L"", false, {}},
        // A ">" inside an id is written doubled and read back whole.
        {ToIdentify(P(L"a>b", L"n")), true, {{L"n", L"a>b"}}},
        {ToIdentifyList({P(L">x>", L"n"), P(L"y", L"m")}), true, {{L"n", L">x>"}, {L"m", L"y"}}},
        {L"\"n\"<a>>>", true, {{L"n", L"a>"}}},
        {L"\"n\"<a>>", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qzsys::txtutil::convert_wcs_to_utf8(c.text));
        // Starting with an old pair shows what happens to earlier content: a successful parse
        // appends behind it, a failed one leaves the vector empty.
        Pairs out = {{L"old", L"pair"}};
        EXPECT_EQ(ParseIdentify(c.text, out), c.ok);
        // The same text goes through the check in both encodings, and both answers must match the
        // parser's.
        const std::u16string units = qzsys::qzsqlite3::convert_wcs_to_utf16(c.text);
        EXPECT_EQ(IdentityTextParses(units.data(), units.size()), c.ok);
        const std::string bytes = qzsys::txtutil::convert_wcs_to_utf8(c.text);
        EXPECT_EQ(
            IdentityTextParses(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
            c.ok);
        Pairs expected = c.pairs;
        if (c.ok) expected.insert(expected.begin(), {L"old", L"pair"});
        EXPECT_EQ(out, expected);
    }
    // The row reader's text ends at its first NUL, and so does the check's.
    for (const std::u16string& units :
         {std::u16string(u"\"n\"<a>\0junk", 11), std::u16string(u"\"n\"<a\0>", 7)}) {
        std::vector<std::pair<std::wstring, std::wstring>> out;
        // c_str() ends the reader's input at the NUL, while the checks below get the full length.
        // In the first text the identity is complete before the NUL; in the second the closing ">"
        // lies behind it.
        const bool reads = ParseIdentify(qzsys::qzsqlite3::convert_utf16_wcs(units.c_str()), out);
        EXPECT_EQ(IdentityTextParses(units.data(), units.size()), reads);
        // Copying unit by unit gives valid UTF-8 because these texts are pure ASCII.
        const std::string bytes(units.begin(), units.end());
        EXPECT_EQ(
            IdentityTextParses(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
            reads);
    }
}

TEST(HistoryTextTest, IdListsRoundTripAndReadAsPythonsCsvReadsThem) {
    EXPECT_EQ(GenerateIdCSV({L"A", L"x1", L""}), L"A;x1;");
    EXPECT_EQ(GenerateIdCSV({L"a;b", L"c\"d"}), L"\"a;b\";\"c\"\"d\"");
    std::vector<std::wstring> out;
    EXPECT_TRUE(ParseIdCSV(L";a", out));
    EXPECT_EQ(out, (std::vector<std::wstring>{L"", L"a"}));
    out.clear();
    EXPECT_TRUE(ParseIdCSV(L"", out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(ParseIdCSV(L"a;\"open", out));

    // Every list (of at least one item, or one non-empty item) reads back as written.
    std::mt19937 rng(7);
    const wchar_t alphabet[] = L"ab;\"<> \u4e2d";
    std::string pythonInput;
    std::vector<std::vector<std::wstring>> lists;
    for (int n = 0; n < 300; ++n) {
        std::vector<std::wstring> items(1 + rng() % 4);
        for (auto& item : items)
            for (int k = rng() % 4; k > 0; --k) item.push_back(alphabet[rng() % 9]);
        // Empty text reads back as no items, so a lone empty item cannot make the round trip and
        // is replaced.
        if (items.size() == 1 && items[0].empty()) items[0] = L"z";
        std::vector<std::wstring> back;
        std::wstring text = GenerateIdCSV(items);
        ASSERT_TRUE(ParseIdCSV(text, back)) << qzsys::txtutil::convert_wcs_to_utf8(text);
        ASSERT_EQ(back, items);
        pythonInput += qzsys::txtutil::convert_wcs_to_utf8(text) + "\n";
        lists.push_back(items);
    }
    // Splitting at line feeds leaves an empty last piece, which [:-1] drops. Fields are joined
    // with \x01, which the generated items do not contain, so field borders stay visible.
    auto r = qzsys_test::python(
        "import csv, sys\n"
        "for row in csv.reader(sys.stdin.read().split('\\n')[:-1], delimiter=';', "
        "quotechar='\"'):\n"
        "    print('\\x01'.join(row))\n",
        pythonInput);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto rows = qzsys_test::lines(r.out);
    ASSERT_EQ(rows.size(), lists.size());
    for (std::size_t i = 0; i < lists.size(); ++i) {
        std::string joined;
        for (std::size_t k = 0; k < lists[i].size(); ++k)
            joined += (k ? "\x01" : "") + qzsys::txtutil::convert_wcs_to_utf8(lists[i][k]);
        EXPECT_EQ(rows[i], joined);
    }
}

TEST(HistoryTextTest, TimeTextsSortAsTimes) {
    // Milliseconds are padded to three digits: 45 becomes .045 and 7 becomes .007. Unpadded, .45
    // would sort before .7.
    EXPECT_EQ(FormatTimeText({2011, 3, 5, 9, 7, 3, 45}), L"2011-03-05 09:07:03.045");
    EXPECT_EQ(FormatTimeText({2011, 3, 5, 9, 7, 3, 7}), L"2011-03-05 09:07:03.007");
    EXPECT_EQ(DateTextOf(L"2011-03-05 09:07:03.045"), L"2011-03-05");
    EXPECT_EQ(DateTextOf(L"nodate"), L"nodate");
    // %f prints six digits, so 45000 microseconds give 045000, and cutting the last three leaves
    // 045.
    auto r = qzsys_test::python(
        "import datetime\n"
        "print(datetime.datetime(2011,3,5,9,7,3,45000).strftime('%Y-%m-%d %H:%M:%S.%f')[:-3])\n");
    EXPECT_EQ(r.out, "2011-03-05 09:07:03.045\n");
}

}  // namespace
