/*
 * Checks CVersion, four numeric parts of which -1 means absent. Parsing, printing, ordering and
 * hashing are tested in turn, and they share that marker: it ends the printed text, sorts below 0
 * and fills its bits in the hash.
 */
#include "qzsys/Version.h"

#include <gtest/gtest.h>

namespace {

using qzsys::version::CVersion;

struct TParts {
    int major, minor, build, revision;
};

void ExpectParts(const CVersion& v, TParts p, const wchar_t* text) {
    EXPECT_EQ(v.GetMajor(), p.major) << text;
    EXPECT_EQ(v.GetMinor(), p.minor) << text;
    EXPECT_EQ(v.GetBuild(), p.build) << text;
    EXPECT_EQ(v.GetRevision(), p.revision) << text;
}

TEST(Version, Parse) {
    // Empty pieces between dots are skipped and characters after a piece's digits are ignored, but
    // two to four numbers must result. A negative or overflowing number, or a piece with no
    // digits, fails and leaves -1 in each part.
    const struct {
        const wchar_t* text;
        bool ok;
        TParts parts;
    } cases[] = {
        {L"1.2", true, {1, 2, -1, -1}},         {L"1.2.3", true, {1, 2, 3, -1}},
        {L"4.0.2510.0", true, {4, 0, 2510, 0}}, {L"1..2", true, {1, 2, -1, -1}},
        {L".1.2.", true, {1, 2, -1, -1}},       {L"1.2x", true, {1, 2, -1, -1}},
        {L" 1. 2", true, {1, 2, -1, -1}},       {L"1.2.3.4.5", false, {-1, -1, -1, -1}},
        {L"7", false, {-1, -1, -1, -1}},        {L"1.-2", false, {-1, -1, -1, -1}},
        {L"1.x", false, {-1, -1, -1, -1}},      {L"1.99999999999", false, {-1, -1, -1, -1}},
        {L"...", false, {-1, -1, -1, -1}},
    };
    for (const auto& c : cases) {
        CVersion v(9, 9, 9, 9);
        EXPECT_EQ(v.Parse(c.text), c.ok) << c.text;
        ExpectParts(v, c.parts, c.text);
        ExpectParts(CVersion(std::wstring(c.text)), c.parts, c.text);
    }
    // Empty text also fails, but unlike the other failures it keeps the old parts.
    CVersion kept(3, 4);
    EXPECT_FALSE(kept.Parse(L""));
    ExpectParts(kept, {3, 4, -1, -1}, L"(empty)");
}

TEST(Version, TextForms) {
    EXPECT_EQ(CVersion(1, 2, 3, 4).ToString(), L"1.2.3.4");
    EXPECT_EQ(CVersion(1, 2).ToString(), L"1.2");
    EXPECT_EQ(CVersion(1, 2, 3).ToString(), L"1.2.3");
    EXPECT_EQ(CVersion().ToString(), L"");
    EXPECT_EQ(CVersion(1, 2, 3, 4).ToShortString(), L"1.2");
    EXPECT_EQ(CVersion(-1, 2, 3, 4).ToString(), L"");
    EXPECT_EQ(CVersion(1, -1, 3, 4).ToString(), L"1");
    CVersion v(1, 2, 3, 4);
    v.SetDefaultValue();
    EXPECT_EQ(v.ToString(), L"");
}

TEST(Version, Ordering) {
    EXPECT_TRUE(CVersion(2, 0) > CVersion(1, 9, 9, 9));
    // The absent build counts as -1, so 1.2 sorts before 1.2.0.
    EXPECT_TRUE(CVersion(1, 2) < CVersion(1, 2, 0));
    EXPECT_TRUE(CVersion(1, 2, 3, 4) == CVersion(1, 2, 3, 4));
    EXPECT_TRUE(CVersion(1, 2, 3, 4) != CVersion(1, 2, 3, 5));
    EXPECT_TRUE(CVersion(1, 10) >= CVersion(1, 9));
    EXPECT_TRUE(CVersion(1, 9) <= CVersion(1, 9));
    EXPECT_EQ(CVersion(1, 2).CompareTo(CVersion(1, 3)), -1);
    EXPECT_EQ(CVersion(1, 3).CompareTo(CVersion(1, 2)), 1);
    EXPECT_EQ(CVersion().CompareTo(CVersion()), 0);
    EXPECT_TRUE(CVersion() < CVersion(0, 0));
}

TEST(Version, HashCodePacksTheParts) {
    EXPECT_EQ(CVersion(1, 2, 3, 4).GetHashCode(), (1 << 28) | (2 << 20) | (3 << 12) | 4);
    // Parts too large for their field are cut to its width: 0x1FF keeps 0xFF, and 0x1FFF keeps
    // 0xFFF.
    EXPECT_EQ(CVersion(1, 0x1FF, 0x1FF, 0x1FFF).GetHashCode(),
              (1 << 28) | (0xFF << 20) | (0xFF << 12) | 0xFFF);
    EXPECT_EQ(CVersion().GetHashCode(), -1);
}

}  // namespace
