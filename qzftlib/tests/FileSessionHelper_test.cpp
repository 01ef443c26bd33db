/*
 * Checks the units that the two ends of a transfer exchange: a fixed head, and for many commands
 * an XML payload. What CFileSessionHelper writes is read back in two ways, by a python reader that
 * shares none of its code and by its own parsers. Hand-made units with wrong commands, broken XML
 * or misleading lengths then show what the parsers refuse and what they leave untouched.
 * FrameUnit, which cuts units out of a byte stream, is tested on short, complete and oversized
 * input. The last tests spread a large folder over many units and check that no entry is lost or
 * repeated.
 */
#include "qzftlib/FileSessionHelper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <sstream>

#include "qzftlib/tests/UnitCounterpart.h"

using namespace qzftlib;
using qzftlib_test::ReadUnitsWithPython;

namespace {

// Starts from a fresh unit on each call, so nothing from an earlier one can hide a field that a
// writer forgot to set.
TPoolData Unit(const std::function<void(TPoolData&)>& make) {
    TPoolData u;
    make(u);
    return u;
}

// A unit whose payload is the given bytes, as the receiving side frames it.
TPoolData Received(std::uint8_t kind, std::int64_t command, const std::string& payload,
                   std::uint32_t extend = 0) {
    TPoolData u;
    u.kind = kind;
    u.command = command;
    u.extend = extend;
    // Copies without a bounds check, so the payload must fit the unit's buffer; its size must also
    // fit the 16-bit length set below.
    std::memcpy(u.payload, payload.data(), payload.size());
    u.length = static_cast<std::uint16_t>(payload.size());
    return u;
}

}  // namespace

TEST(FileSessionHelper, HeaderWritersMatchPythonStruct) {
    using H = CFileSessionHelper;
    struct Case {
        std::function<void(TPoolData&)> make;
        const char* expected;  // kind tunnel extend command length
    };
    // A "-" stands for an empty payload. The extend value 4294967295 shows that the field is read
    // as unsigned 32 bits. The not-supported head carries the refused command negated, 19 as -19;
    // INT64_MIN has no positive counterpart in 64 bits and comes out as itself.
    const Case cases[] = {
        {[](TPoolData& u) { H::MakeEmptyHead(u); }, "0 0 0 0 0 -"},
        {[](TPoolData& u) { H::MakeConnCheckHead(u); }, "128 0 1 1 0 -"},
        {[](TPoolData& u) { H::MakeConnConfirmHead(u); }, "128 0 0 2 0 -"},
        {[](TPoolData& u) { H::MakeIndexHead(u, 7, 0xFFFFFFFFu); }, "64 7 4294967295 5 0 -"},
        {[](TPoolData& u) { H::MakeAskIndexHead(u, 127, 3); }, "64 127 3 6 0 -"},
        {[](TPoolData& u) { H::MakeAskFolderHead(u); }, "64 0 0 11 0 -"},
        {[](TPoolData& u) { H::MakeFolderInfoHead(u, 2, 9); }, "64 2 9 12 0 -"},
        {[](TPoolData& u) { H::MakeSmallFileHeadRequest(u, 1, 4); }, "64 1 4 16 0 -"},
        {[](TPoolData& u) { H::MakeSmallFileHeadRepsonse(u, 1, 4); }, "64 1 4 17 0 -"},
        {[](TPoolData& u) { H::MakeAskSmallFileHeadRequest(u, 1, 4); }, "64 1 4 18 0 -"},
        {[](TPoolData& u) { H::MakeNotSupportHead(u, 5, 19); }, "64 5 0 -19 0 -"},
        {[](TPoolData& u) { H::MakeNotSupportHead(u, 5, INT64_MIN); },
         "64 5 0 -9223372036854775808 0 -"},
    };
    // The units are handed to python together and come back as one line each, in the same order,
    // so line i belongs to case i.
    std::vector<TPoolData> units;
    for (const auto& c : cases) units.push_back(Unit(c.make));
    const auto lines = ReadUnitsWithPython(units);
    ASSERT_EQ(lines.size(), std::size(cases)) << (lines.empty() ? "" : lines[0]);
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], cases[i].expected) << i;
}

TEST(FileSessionHelper, PayloadWritersMatchPythonXml) {
    using H = CFileSessionHelper;
    // Values chosen to strain the writer: an id with markup characters, a size beyond 32 bits, and
    // the largest 64-bit sentSize, which would come out as -1 if printed as signed.
    TStartTransferInfo start;
    start.transferId = L"t&<\"1\">";
    start.tunnel = 3;
    start.fileSize = 5000000000LL;
    start.innerFilePath = L"a/b/c.txt";
    start.sentSize = 18446744073709551615ULL;
    std::vector<TIndexStruct> ranges;
    for (std::uint64_t i = 0; i < 25; ++i) ranges.push_back({i * 100, i * 100 + 9});
    // The middle file is marked done. It must be left out of both the list and the response, while
    // the others keep their numbers 0 and 2.
    CSmallFileGroup group = {{0, L"x/y", 10, false}, {1, L"z", 20, true}, {2, L"w", 30, false}};
    const std::vector<TPoolData> units = {
        Unit([](TPoolData& u) { H::MakeConfirm(u, L"key-1"); }),
        Unit([](TPoolData& u) {
            H::MakeConnConfirm(u, TCompressType{0, 1, 0}, true);
        }),
        Unit([](TPoolData& u) { H::MakeConnConfirm(u, TCompressType{}, true); }),
        Unit([](TPoolData& u) {
            H::MakeConnConfirm(u, TCompressType{0, 1, 0}, false);
        }),
        Unit([&](TPoolData& u) { H::MakeStartTransfer(u, 6, start); }),
        Unit([&](TPoolData& u) { H::MakeIndex(u, 4, 2, ranges); }),
        Unit([](TPoolData& u) { H::MakeIndex(u, 4, 2, {}); }),
        Unit([](TPoolData& u) { H::MakeAskFolderInfo(u, L"tid", 9); }),
        Unit([&](TPoolData& u) { H::MakeSmallFileList(u, 1, 2, group, 1LL << 40); }),
        Unit([&](TPoolData& u) { H::MakeSmallFileResponse(u, 1, 2, group); }),
        Unit([](TPoolData& u) { H::MakeTunnelCloseRequest(u, L"tid"); }),
        Unit([](TPoolData& u) { H::MakeTunnelCloseResponse(u, L"tid"); }),
    };
    const auto lines = ReadUnitsWithPython(units);
    ASSERT_EQ(lines.size(), units.size()) << (lines.empty() ? "" : lines[0]);
    // Takes what follows the last space, which works because python's JSON is compact and no
    // payload here contains a space. A test value with a space in it would break this.
    auto body = [&](std::size_t i) { return lines[i].substr(lines[i].find_last_of(' ') + 1); };
    // Keeps kind, tunnel, extend and command, and drops the length, which would change with each
    // edit of a payload.
    auto head = [&](std::size_t i) {
        std::istringstream in(lines[i]);
        std::string k, t, e, c;
        in >> k >> t >> e >> c;
        return k + " " + t + " " + e + " " + c;
    };
    EXPECT_EQ(head(0), "128 0 1 1");
    EXPECT_EQ(
        body(0),
        R"(["arg",[],[["conn",[["auth","key-1"]],[]],["Compression",[],[["LZ-77",[],[]]]]]])");
    EXPECT_EQ(head(1), "128 0 0 2");
    // The middle member of TCompressType is lz77, so {0, 1, 0} names that method alone.
    EXPECT_EQ(body(1), R"(["arg",[],[["Compression",[],[["LZ-77",[],[]]]]]])");
    // With no method agreed the Compression element is still sent, but empty. That differs from
    // the next case, where the flag is false and the unit has no payload.
    EXPECT_EQ(body(2), R"(["arg",[],[["Compression",[],[]]]])");
    EXPECT_EQ(lines[3], "128 0 0 2 0 -");
    // The argument 6 lands in the extend field and the tunnel field stays 0; the tunnel number 3
    // from start travels in the XML instead.
    EXPECT_EQ(head(4), "64 0 6 3");
    EXPECT_EQ(
        body(4),
        R"(["args",[],[["file",[["transfer-id","t&<\"1\">"],["inner-file-path","a\\b\\c.txt"],)"
        R"(["tunnel","3"],["size","5000000000"],["sentSize","18446744073709551615"]],[]]]])");
    // 25 ranges: the first ten travel, "rs" sums (end - start) over the other fifteen.
    EXPECT_EQ(head(5), "64 4 2 5");
    // Each range spans 9 from start to end, so the fifteen left out add up to 15 x 9 = 135. The
    // "c" value counts all 25 ranges, not the ten that travel.
    std::string index = R"(["s",[["c","25"],["rs","135"]],[)";
    for (int i = 0; i < 10; ++i)
        index += std::string(i ? "," : "") + "[\"i\",[[\"s\",\"" + std::to_string(i * 100) +
                 "\"],[\"e\",\"" + std::to_string(i * 100 + 9) + "\"]],[]]";
    EXPECT_EQ(body(5), index + "]]");
    // With no ranges the element and its zero counts are still written, so the reader can tell an
    // empty index from a broken one.
    EXPECT_EQ(body(6), R"(["s",[["c","0"],["rs","0"]],[]])");
    EXPECT_EQ(head(7), "64 0 0 11");
    EXPECT_EQ(body(7), R"(["args",[],[["folder",[["transfer-id","tid"],["tunnel","9"]],[]]]])");
    EXPECT_EQ(head(8), "64 1 2 16");
    EXPECT_EQ(
        body(8),
        R"(["small-files",[["sentSize","1099511627776"]],[["small",[["n","0"],["inner-file-path","x\\y"],["size","10"]],[]],)"
        R"(["small",[["n","2"],["inner-file-path","w"],["size","30"]],[]]]])");
    // The response names files by number alone, so the reader needs the group from the earlier
    // list to know which files are meant.
    EXPECT_EQ(head(9), "64 1 2 17");
    EXPECT_EQ(body(9), R"(["sf",[],[["s",[["n","0"]],[]],["s",[["n","2"]],[]]]])");
    EXPECT_EQ(head(10), "64 0 0 14");
    EXPECT_EQ(body(10), R"(["args",[["transfer-id","tid"]],[]])");
    EXPECT_EQ(head(11), "64 0 0 15");
}

TEST(FileSessionHelper, PayloadsRoundTripThroughOurParsers) {
    using H = CFileSessionHelper;
    // The same unit is written again and again below, so each writer must replace the kind,
    // command and length left by the one before.
    TPoolData u;
    H::MakeConfirm(u, L"k\u00e9y");
    std::wstring auth;
    bool body = false;
    EXPECT_EQ(H::ParseConfirm(u, auth, body).lz77, 1);
    EXPECT_EQ(auth, L"k\u00e9y");
    EXPECT_TRUE(body);

    H::MakeConnConfirm(u, TCompressType{0, 1, 0}, true);
    EXPECT_EQ(H::ParseConnConfirm(u).lz77, 1);
    H::MakeConnConfirm(u, TCompressType{}, true);
    EXPECT_EQ(H::ParseConnConfirm(u).lz77, 0);

    TStartTransferInfo start{L"id", 3, 1LL << 40, L"a/b/c.txt", 77};
    H::MakeStartTransfer(u, 0, start);
    auto files = H::ParseStartTransfer(u);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].transferId, L"id");
    // The path went out with backslashes, as the python test shows, and the parser turns them back
    // into slashes.
    EXPECT_EQ(files[0].innerFilePath, L"a/b/c.txt");
    EXPECT_EQ(files[0].tunnel, 3);
    EXPECT_EQ(files[0].fileSize, 1LL << 40);
    EXPECT_EQ(files[0].sentSize, 0u);  // never read back

    // Three ranges are below the ten that fit an index, so they come back complete. The last lies
    // above 2^32, out of reach of 32-bit bounds.
    std::vector<TIndexStruct> ranges = {{0, 99}, {500, 999}, {1ULL << 33, (1ULL << 34) - 1}};
    H::MakeIndex(u, 1, 1, ranges);
    auto index = H::ParseIndex(u);
    EXPECT_FALSE(index.failed);
    EXPECT_EQ(index.ranges, ranges);

    CSmallFileGroup sent;
    std::vector<TFolderFileInfo> small = {{L"a/1", 1}, {L"a/2", 2}, {L"b/3", 3}};
    // This overload moves files out of small and into sent, numbering them on the way, so sent is
    // what a later response is matched against.
    ASSERT_TRUE(H::MakeSmallFileList(u, 1, 1, small, sent, 5000000000LL));
    EXPECT_TRUE(small.empty());
    CSmallFileGroup got;
    std::int64_t sentSize = 0;
    ASSERT_TRUE(H::ParseSmallFileList(u, got, sentSize));
    EXPECT_EQ(sentSize, 5000000000LL);
    ASSERT_EQ(got.size(), 3u);
    // A new list reads with falling "n"; the taken files keep their paths.
    EXPECT_EQ(got[0].n, 2);
    EXPECT_EQ(got[0].path, L"a/1");
    EXPECT_EQ(got[2].n, 0);
    EXPECT_EQ(got[2].path, L"b/3");
    // With no files left the call returns false, which lets a caller repeat it until the folder
    // has been listed.
    EXPECT_FALSE(H::MakeSmallFileList(u, 1, 1, small, sent, 0));

    H::MakeAskFolderInfo(u, L"t", 8);
    auto ask = H::ParseAskFolderInfo(u);
    EXPECT_TRUE(ask.found);
    EXPECT_EQ(ask.transferId, L"t");
    EXPECT_EQ(ask.tunnel, 8);

    H::MakeTunnelCloseRequest(u, L"t1");
    EXPECT_EQ(H::ParseTunnelCloseRequest(u), L"t1");
    EXPECT_EQ(H::ParseTunnelCloseResponse(u), L"");  // other command
}

TEST(FileSessionHelper, ParsersRefuseOtherUnitsAndBrokenText) {
    using H = CFileSessionHelper;
    // Wrong command or kind: the empty result, out-arguments untouched.
    TPoolData u = Received(kKindTunnelControl, kCmdIndex, "<arg><conn auth=\"x\"/></arg>");
    std::wstring auth = L"keep";
    // Both out-arguments start with values that a careless parser would overwrite: a cleared
    // string or a false flag would show below.
    bool body = true;
    EXPECT_EQ(H::ParseConfirm(u, auth, body).lz77, 0);
    EXPECT_EQ(auth, L"keep");
    EXPECT_TRUE(body);
    EXPECT_TRUE(
        H::ParseStartTransfer(Received(kKindTunnelControl, 5, "<args><file/></args>")).empty());
    EXPECT_FALSE(
        H::ParseAskFolderInfo(Received(kKindTunnelControl, 12, "<args><folder/></args>")).found);

    // A broken index is told apart from an empty one.
    EXPECT_TRUE(H::ParseIndex(Received(kKindTunnelControl, 5, "<s><i s=\"1\"")).failed);
    EXPECT_TRUE(H::ParseIndex(Received(kKindTunnelControl, 5, "<x/>")).failed);
    auto empty = H::ParseIndex(Received(kKindTunnelControl, 5, "<s c=\"0\" rs=\"0\"/>"));
    EXPECT_FALSE(empty.failed);
    EXPECT_TRUE(empty.ranges.empty());

    // A range with an empty bound ends the list; bad numbers read as 0.
    auto cut = H::ParseIndex(
        Received(kKindTunnelControl, 5,
                 "<s rs=\"x\"><i s=\"1\" e=\"2\"/><i s=\"3\"/><i s=\"5\" e=\"6\"/></s>"));
    // Range 1 to 2 is kept; 5 to 6 is complete but comes after the range without an end, so it is
    // dropped with it.
    ASSERT_EQ(cut.ranges.size(), 1u);
    EXPECT_EQ(cut.remainder, 0);
    auto big = H::ParseIndex(Received(kKindTunnelControl, 5, "<s rs=\"9000000000\"/>"));
    EXPECT_EQ(big.remainder, 9000000000LL);

    // The parser stops at `length` even when more text follows in the buffer.
    TPoolData limited = Received(kKindTunnelControl, 15, "<args transfer-id=\"ab\"/>");
    // Ten bytes leave "<args tran", which is not well-formed, so the id comes back empty although
    // the full text is still in the buffer.
    limited.length = 10;
    EXPECT_EQ(H::ParseTunnelCloseResponse(limited), L"");
    // A zero byte inside `length` ends the text.
    TPoolData zero =
        Received(kKindTunnelControl, 15, std::string("<args transfer-id=\"ab\"/>\0<x/>", 29));
    // The element takes 24 bytes, followed by the zero and four bytes of a second element. The
    // length 29 is given because a string built from the bare literal would stop at the zero.
    EXPECT_EQ(H::ParseTunnelCloseResponse(zero), L"ab");

    // A small-file list without sentSize changes nothing.
    CSmallFileGroup group = {{0, L"keep", 1, true}};
    std::int64_t sent = 42;
    EXPECT_FALSE(H::ParseSmallFileList(
        Received(kKindTunnelControl, 16, "<small-files><small n=\"0\" size=\"1\"/></small-files>"),
        group, sent));
    EXPECT_EQ(group.size(), 1u);
    EXPECT_EQ(sent, 42);

    // A response naming an index the group lacks changes nothing; named ones become pending.
    group = {{0, L"a", 1, true}, {1, L"b", 1, true}};
    EXPECT_TRUE(H::ParseSmallFileResponse(
        Received(kKindTunnelControl, 17, "<sf><s n=\"1\"/><s n=\"7\"/></sf>"), group));
    EXPECT_TRUE(group[0].done);
    EXPECT_FALSE(group[1].done);
    // The element without "n" spoils the whole response: the valid n = 0 before it is not applied
    // either, so group[0] stays done.
    EXPECT_FALSE(H::ParseSmallFileResponse(
        Received(kKindTunnelControl, 17, "<sf><s n=\"0\"/><s/></sf>"), group));
    EXPECT_TRUE(group[0].done);
}

TEST(FileSessionHelper, FramingNeedsTheWholeUnitAndRefusesOversizedLengths) {
    TPoolData out;
    CFileSessionHelper::MakeTunnelCloseRequest(out, L"abc");
    std::string wire(reinterpret_cast<const char*>(out.Bytes()), out.WireSize());
    // Stands for the start of the next unit, which a stream read may bring along with this one.
    wire += "tail";
    TPoolData in;
    // Fills the target with a non-zero byte first; otherwise the zero-fill check below could pass
    // on memory that was zero already.
    std::memset(static_cast<void*>(&in), 0xAB, sizeof in);
    std::size_t consumed = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(wire.data());
    // The head takes 16 bytes, so 15 do not even give a length. The next call has the head but
    // lacks the last payload byte.
    EXPECT_EQ(FrameUnit(bytes, 15, in, consumed), FrameResult::kNeedMore);
    EXPECT_EQ(FrameUnit(bytes, out.WireSize() - 1, in, consumed), FrameResult::kNeedMore);
    ASSERT_EQ(FrameUnit(bytes, wire.size(), in, consumed), FrameResult::kComplete);
    // The four bytes of "tail" are not counted, so a caller can go on framing right after this
    // unit.
    EXPECT_EQ(consumed, out.WireSize());
    EXPECT_EQ(in.payload[in.length], 0);  // rest of the buffer zero-filled
    EXPECT_EQ(CFileSessionHelper::ParseTunnelCloseRequest(in), L"abc");

    std::string bad(16, '\0');
    // The length sits in bytes 14 and 15 of the head, and 31001 is one more than a payload may
    // hold.
    const std::uint16_t tooLong = 31001;
    std::memcpy(&bad[14], &tooLong, 2);
    // The buffer holds a head and no payload, yet the answer is kBadLength, not kNeedMore: the
    // length is judged before more bytes are asked for.
    EXPECT_EQ(
        FrameUnit(reinterpret_cast<const std::uint8_t*>(bad.data()), bad.size(), in, consumed),
        FrameResult::kBadLength);
}

// Large folders: every entry travels exactly once, in order, in units that
// stay within the payload limit and whose begin/end are contiguous.
TEST(FileSessionHelper, LargeFolderInfoAndSmallFileListsCoverEachEntryOnce) {
    constexpr int kFiles = 40000;
    std::vector<TFolderFileInfo> files;
    // Each size equals its index, so a swapped or repeated entry is noticed. The non-ASCII letter
    // takes two bytes in UTF-8, so a limit counted in characters would overrun the payload.
    for (int i = 0; i < kFiles; ++i)
        files.push_back(
            {L"dir" + std::to_wstring(i % 37) + L"/\u00e4file-" + std::to_wstring(i), i});
    // Kept for comparison, because MakeFolderInfo empties the list it is given.
    const auto original = files;
    std::vector<TPoolData> units;
    CFileSessionHelper::MakeFolderInfo([&](const TPoolData& u) { units.push_back(u); }, 3, 1,
                                       files);
    EXPECT_TRUE(files.empty());
    ASSERT_GT(units.size(), 1u);
    int next = 0;
    for (const auto& u : units) {
        ASSERT_LE(u.length, kMaxPayload);
        auto info = CFileSessionHelper::ParseFolderInfo(u);
        EXPECT_EQ(info.total, kFiles);
        EXPECT_EQ(info.begin, next);
        // The end index is inclusive: a first unit with 500 files would have begin 0 and end 499,
        // and the next would begin at 500.
        EXPECT_EQ(info.end, next + static_cast<int>(info.files.size()) - 1);
        for (const auto& f : info.files) {
            // Stops before original is read past its end if the units hold more entries than were
            // sent.
            ASSERT_LT(next, kFiles);
            EXPECT_EQ(f.path, original[next].path);
            EXPECT_EQ(f.size, original[next].size);
            ++next;
        }
    }
    EXPECT_EQ(next, kFiles);
    // python reads every unit as well-formed and sees the same entry count.
    const auto lines = ReadUnitsWithPython(units);
    ASSERT_EQ(lines.size(), units.size()) << (lines.empty() ? "" : lines[0]);
    std::size_t entries = 0;
    // Counts the opening of each "f" element in the JSON text; no file name here contains that
    // sequence.
    for (const auto& line : lines)
        for (std::size_t p = line.find("[\"f\","); p != std::string::npos;
             p = line.find("[\"f\",", p + 1))
            ++entries;
    EXPECT_EQ(entries, static_cast<std::size_t>(kFiles));

    std::vector<TFolderFileInfo> small = original;
    CSmallFileGroup group;
    std::set<int> seen;
    TPoolData u;
    int lists = 0;
    // Each call takes as many files as fit one unit and adds them to group, until small is empty
    // and the call returns false.
    while (CFileSessionHelper::MakeSmallFileList(u, 1, 1, small, group, 0)) {
        ++lists;
        ASSERT_LE(u.length, kMaxPayload);
        CSmallFileGroup received;
        std::int64_t sent = -1;
        ASSERT_TRUE(CFileSessionHelper::ParseSmallFileList(u, received, sent));
        // Numbers must be unique across all the lists, not just within one, because a later
        // response names a file by its number alone.
        for (const auto& e : received) EXPECT_TRUE(seen.insert(e.n).second) << e.n;
    }
    EXPECT_GT(lists, 1);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kFiles));
    // The group has gathered the files of all the calls; a call that replaced its contents would
    // leave just the last unit's share.
    EXPECT_EQ(group.size(), static_cast<std::size_t>(kFiles));
}

// One unit is sent even for an empty folder, so the other side learns that the total is 0.
TEST(FileSessionHelper, EmptyFolderYieldsOneUnitWithoutFiles) {
    std::vector<TFolderFileInfo> none;
    std::vector<TPoolData> units;
    CFileSessionHelper::MakeFolderInfo([&](const TPoolData& u) { units.push_back(u); }, 1, 0, none);
    ASSERT_EQ(units.size(), 1u);
    auto info = CFileSessionHelper::ParseFolderInfo(units[0]);
    EXPECT_EQ(info.total, 0);
    EXPECT_EQ(info.begin, 0);
    // The inclusive rule would give -1 here, but end reads 0, the same as for a unit holding one
    // file; the empty file list tells the two apart.
    EXPECT_EQ(info.end, 0);
    EXPECT_TRUE(info.files.empty());
}
