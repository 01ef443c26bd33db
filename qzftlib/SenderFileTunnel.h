// The sending tunnels: one file, or one folder tree, through one tunnel id.
//
// Contract: every method runs on the sender session thread with the pool
// controller's mutex held (the controller calls them so), which is also what
// the send pool's release callback holds when it reads a tunnel's progress
// from the connection thread; so the tunnel's fields need no lock of their
// own. At most one unit is produced per DealTunnelStage call; a full send pool
// is never an error. Every failure is reported once through the sender error
// report and ends the tunnel in StageCancelled. An index message that cannot
// be parsed, or whose ranges do not fit the file, is ignored (the request is
// repeated) rather than taken for "nothing missing".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qzftlib/FolderReader.h"
#include "qzftlib/Tunnel.h"

namespace qzftlib {

// The stages every sending tunnel goes through (CTunnel's stage value).
enum ESenderStage : std::uint32_t {
    StageIdle = 0,
    StageAskFolder = 1,
    StageFileInfo = 2,
    StageAskIndex = 3,
    StageSendData = 4,
    StageCloseRequest = 5,
    StageSmallFileList = 6,
    StageSmallFileData = 7,
    StageAskSmallFile = 8,
    StageClosed = 9,
    StageCancelled = 10,
};

// Stage messages of a file tunnel are repeated after this many engine milliseconds.
constexpr std::int32_t RETRYTICK1 = 10000;
// Those of a folder tunnel after this many.
constexpr std::int32_t SIGNALINGRETRYTICK1 = 15000;

// True for an index message that can be trusted: it parsed, its ranges fit
// the file, and an empty list does not hide unlisted ranges.
bool IsUsableIndex(const TRecvIndexResult& result, std::uint64_t size);

class CSenderFileTunnel : public CTunnel {
public:
    ~CSenderFileTunnel() override;
    void InitTunnel(std::uint8_t tunnelId, const std::wstring& transferId, const std::wstring& path,
                    const std::wstring& peer) override;
    bool DealTunnelStage(CPoolDataVector* sendPool) override;
    bool DealRecvDatas(TPoolData* unit) override;
    bool ReceiveResponseTunnelClose() override;

    bool SendFileInfo(CPoolDataVector* sendPool);
    bool SendData(CPoolDataVector* sendPool);

private:
    void Fail(int error);
    void CloseFile();

    int m_fd = -1;
    bool m_itemInfoReported = false;
    bool m_compressible = false;
};

class CSenderFolderTunnel : public CTunnel {
public:
    ~CSenderFolderTunnel() override;
    void InitTunnel(std::uint8_t tunnelId, const std::wstring& transferId, const std::wstring& path,
                    const std::wstring& peer) override;
    bool DealTunnelStage(CPoolDataVector* sendPool) override;
    bool DealRecvDatas(TPoolData* unit) override;
    bool ReceiveResponseTunnelClose() override;

    bool SendFileInfo(CPoolDataVector* sendPool);
    bool SendData(CPoolDataVector* sendPool);
    bool SendSmallFileInfo(CPoolDataVector* sendPool);
    bool SendSmallFileData(CPoolDataVector* sendPool);
    void GetNextFile();

private:
    void Fail(std::int32_t kind, const char* logFormat, const std::wstring& path, int error);
    void CloseFile();

    CRemoveFileMaker m_listing;
    CFolderReader m_reader;
    CSmallFileGroup m_group;
    std::vector<TFolderFileInfo> m_smallFiles;
    TFolderReadResult m_current;
    int m_fd = -1;
    bool m_compressible = false;
};

}  // namespace qzftlib
