// Wire units of the transfer engine and their control payloads.
//
// Contract: CFileSessionHelper holds no state; every operation fills or reads
// one caller-owned unit buffer (or the records and file lists the caller
// passes), so any number of threads may call it on different buffers. A unit
// is a packed little-endian 16-byte header followed by at most kMaxPayload
// bytes; only length + 16 bytes go on the wire. Parsers read the payload up to
// its first zero byte and never past `length` (itself clamped to
// kMaxPayload), never throw and never crash on any bytes: a unit they do not
// accept, or text that is not the expected document, gives the empty result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qzftlib {

constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kMaxPayload = 31000;
constexpr std::size_t kUnitBufferSize = kHeaderSize + kMaxPayload;

enum UnitKind : std::uint8_t {
    kKindFileData = 0x00,
    kKindSmallFileData = 0x01,
    kKindTunnelControl = 0x40,
    kKindConnControl = 0x80,
    kKindCompressedFileData = 0x82,
    kKindCompressedSmallFileData = 0x83,
};

enum UnitCommand : std::int64_t {
    kCmdKeepAlive = 0,
    kCmdConnCheck = 1,
    kCmdConnConfirm = 2,
    kCmdStartTransfer = 3,
    kCmdIndex = 5,
    kCmdAskIndex = 6,
    kCmdAskFolderInfo = 11,
    kCmdFolderInfo = 12,
    kCmdTunnelCloseRequest = 14,
    kCmdTunnelCloseResponse = 15,
    kCmdSmallFileList = 16,
    kCmdSmallFileResponse = 17,
    kCmdAskSmallFileResponse = 18,
};

#pragma pack(push, 1)
// The unit as it lies in a pool buffer; on this little-endian host the first
// kHeaderSize + length bytes are exactly the wire form.
struct TPoolData {
    std::uint8_t kind = 0;
    std::uint8_t tunnel = 0;
    std::uint32_t extend = 0;
    std::int64_t command = 0;
    std::uint16_t length = 0;
    std::uint8_t payload[kMaxPayload] = {};

    const std::uint8_t* Bytes() const { return reinterpret_cast<const std::uint8_t*>(this); }
    std::size_t WireSize() const { return kHeaderSize + length; }
};
#pragma pack(pop)
static_assert(sizeof(TPoolData) == kUnitBufferSize, "unit buffer layout");

// Outcome of framing one unit from received bytes.
enum class FrameResult { kComplete, kNeedMore, kBadLength };

// Reads one unit from the front of `data`: kNeedMore while fewer than 16 +
// length bytes are there, kBadLength for a length above kMaxPayload (the
// stream cannot be trusted after that). On kComplete `unit` holds the unit,
// the rest of its buffer zero-filled, and `consumed` its wire size.
FrameResult FrameUnit(const std::uint8_t* data, std::size_t size, TPoolData& unit,
                      std::size_t& consumed);

struct TStartTransferInfo {
    std::wstring transferId;
    std::uint8_t tunnel = 0;
    std::int64_t fileSize = 0;
    std::wstring innerFilePath;  // slash separators; empty for a single file
    std::uint64_t sentSize = 0;
};

struct TIndexStruct {
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // inclusive
    bool operator==(const TIndexStruct& o) const { return start == o.start && end == o.end; }
};

struct TRecvIndexResult {
    bool failed = false;
    std::int64_t remainder = 0;
    std::vector<TIndexStruct> ranges;
};

struct TCompressType {
    std::uint8_t reserved1 = 0;
    std::uint8_t lz77 = 0;
    std::uint8_t reserved2 = 0;
};

struct TFolderFileInfo {
    std::wstring path;  // slash separators, relative to the folder root
    std::int64_t size = 0;
};

struct TFolderInfo {
    std::int32_t total = 0;
    std::int32_t begin = 0;
    std::int32_t end = 0;
    std::vector<TFolderFileInfo> files;
};

struct TAskFolderResult {
    bool found = false;
    std::wstring transferId;
    std::int32_t tunnel = 0;
};

struct TSmallFileInfo {
    std::int32_t n = 0;
    std::wstring path;
    std::int64_t size = 0;
    bool done = false;
};
using CSmallFileGroup = std::vector<TSmallFileInfo>;

// Where MakeFolderInfo puts each finished unit (the send pool's queue).
using UnitSink = std::function<void(const TPoolData&)>;

class CFileSessionHelper {
public:
    static void MakeEmptyHead(TPoolData& unit);
    static void MakeConnCheckHead(TPoolData& unit);
    static void MakeConnConfirmHead(TPoolData& unit);
    static void MakeFileInfoHead(TPoolData& unit, std::uint32_t extend, std::uint16_t length);
    static void MakeIndexHead(TPoolData& unit, std::uint8_t tunnel, std::uint32_t extend);
    static void MakeAskIndexHead(TPoolData& unit, std::uint8_t tunnel, std::uint32_t extend);
    static void MakeAskFolderHead(TPoolData& unit);
    static void MakeFolderInfoHead(TPoolData& unit, std::uint8_t tunnel, std::uint32_t extend);
    static void MakeTunnelCloseHeadRequest(TPoolData& unit, std::uint16_t length);
    static void MakeTunnelCloseHeadResponse(TPoolData& unit, std::uint16_t length);
    static void MakeSmallFileHeadRequest(TPoolData& unit, std::uint8_t tunnel,
                                         std::uint32_t extend);
    static void MakeSmallFileHeadRepsonse(TPoolData& unit, std::uint8_t tunnel,
                                          std::uint32_t extend);
    static void MakeAskSmallFileHeadRequest(TPoolData& unit, std::uint8_t tunnel,
                                            std::uint32_t extend);
    static void MakeNotSupportHead(TPoolData& unit, std::uint8_t tunnel, std::int64_t command);

    static void MakeConfirm(TPoolData& unit, const std::wstring& auth);
    static void MakeConnConfirm(TPoolData& unit, const TCompressType& type, bool withBody);
    static void MakeStartTransfer(TPoolData& unit, std::uint32_t extend,
                                  const TStartTransferInfo& info);
    static void MakeIndex(TPoolData& unit, std::uint8_t tunnel, std::uint32_t extend,
                          const std::vector<TIndexStruct>& ranges);
    static void MakeAskFolderInfo(TPoolData& unit, const std::wstring& transferId,
                                  std::uint8_t tunnel);
    // Consumes `files` (the folder reader's list) into one or more units.
    static void MakeFolderInfo(const UnitSink& sink, std::uint8_t tunnel, std::uint32_t extend,
                               std::vector<TFolderFileInfo>& files);
    // A new list from the reader's small files (taken from the end of
    // `smallFiles`, appended to `group`); false, unit untouched, when none are left.
    static bool MakeSmallFileList(TPoolData& unit, std::uint8_t tunnel, std::uint32_t extend,
                                  std::vector<TFolderFileInfo>& smallFiles, CSmallFileGroup& group,
                                  std::int64_t sentSize);
    // The current group's pending entries again.
    static bool MakeSmallFileList(TPoolData& unit, std::uint8_t tunnel, std::uint32_t extend,
                                  const CSmallFileGroup& group, std::int64_t sentSize);
    static void MakeSmallFileResponse(TPoolData& unit, std::uint8_t tunnel, std::uint32_t extend,
                                      const CSmallFileGroup& group);
    static void MakeTunnelCloseRequest(TPoolData& unit, const std::wstring& transferId);
    static void MakeTunnelCloseResponse(TPoolData& unit, const std::wstring& transferId);

    static TCompressType ParseConfirm(const TPoolData& unit, std::wstring& auth, bool& bodyFlag);
    static TCompressType ParseConnConfirm(const TPoolData& unit);
    static std::vector<TStartTransferInfo> ParseStartTransfer(const TPoolData& unit);
    static TRecvIndexResult ParseIndex(const TPoolData& unit);
    static TAskFolderResult ParseAskFolderInfo(const TPoolData& unit);
    static TFolderInfo ParseFolderInfo(const TPoolData& unit);
    static bool ParseSmallFileList(const TPoolData& unit, CSmallFileGroup& group,
                                   std::int64_t& sentSize);
    static bool ParseSmallFileResponse(const TPoolData& unit, CSmallFileGroup& group);
    static std::wstring ParseTunnelCloseRequest(const TPoolData& unit);
    static std::wstring ParseTunnelCloseResponse(const TPoolData& unit);
};

}  // namespace qzftlib
