/*
 * Holds what sending tunnels share: identity, stage, retry timing and progress reports, while the
 * stage and receive handlers here do nothing and return false for derived classes to override. A
 * stage change marks its message due, IsRetryDue answers whether to send it, and ResetNextRetry
 * starts the next wait. Progress flows from the index through InvokeCurrentChangeToUI into
 * InvokeProcessChangedToUI, which throttles it, takes off bytes still queued and passes the result
 * on.
 */
#include "qzftlib/Tunnel.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "qzftlib/EngineClock.h"
#include "qzftlib/PoolDataVector.h"
#include "qzftlib/SingalManager.h"
#include "qzftlib/TransferIndex.h"

namespace qzftlib {

CTunnel::CTunnel() : m_index(std::make_unique<CSenderIndex>()) {}

// Defined here rather than in the header because unique_ptr needs the complete CSenderIndex to
// delete it, and the header only declares that class.
CTunnel::~CTunnel() = default;

void CTunnel::InitTunnel(std::uint8_t tunnelId, const std::wstring& transferId,
                         const std::wstring& path, const std::wstring& peer) {
    m_tunnelId = tunnelId;
    m_transferId = transferId;
    m_path = path;
    m_peer = peer;
    m_statusText = path;
    m_retryBase = qzftlib::GetMyTickCount();
}

bool CTunnel::DealTunnelStage(CPoolDataVector*) { return false; }
bool CTunnel::DealRecvDatas(TPoolData*) { return false; }
bool CTunnel::ReceiveResponseTunnelClose() { return false; }

void CTunnel::SetCurrentStage(std::uint32_t stage) {
    // The comparison must come before m_stage is overwritten, or a change would go unnoticed.
    if (stage != m_stage) m_retryDue = true;
    m_prevStage = m_stage;
    m_stage = stage;
}

void CTunnel::ResetNextRetry() {
    m_retryBase = qzftlib::GetMyTickCount();
    m_retryDue = false;
}

bool CTunnel::IsRetryDue(std::int32_t intervalMs) const {
    // The comparison is strict: with an interval of 100, an elapsed 100 is not yet due and 101 is.
    return m_retryDue || EngineElapsed(qzftlib::GetMyTickCount(), m_retryBase) > intervalMs;
}

std::int32_t CTunnel::GetMyTickCount() { return qzftlib::GetMyTickCount(); }

std::uint64_t CTunnel::GetRemaingSize() const {
    std::lock_guard<std::mutex> lock(m_reportMutex);
    return m_totalSize > m_lastReported ? m_totalSize - m_lastReported : 0;
}

void CTunnel::InvokeProcessChangedToUI(std::int32_t status, const std::wstring& text,
                                       std::int64_t progress, bool force) {
    {
        std::lock_guard<std::mutex> lock(m_reportMutex);
        const std::uint32_t now = TickCount();
        // Unsigned subtraction keeps the gap right when the tick counter wraps: from 0xFFFFFFF0 to
        // 0x50 is 96 ticks, so the report goes out. m_reportedOnce lets the first report through
        // whatever the clock reads. A dropped report leaves m_lastReported untouched.
        if (!force && m_reportedOnce && now - m_lastReportTick < kReportTicks) return;
        m_reportedOnce = true;
        m_lastReportTick = now;
        m_lastReported = progress > 0 ? static_cast<std::uint64_t>(progress) : 0;
    }
    std::uint64_t queued = 0;
    if (m_sendPool) {
        const auto generation = static_cast<std::uint32_t>(m_generation);
        queued = m_sendPool->QueryTunnelDataInPool(kKindFileData, m_tunnelId, generation) +
                 m_sendPool->QueryTunnelDataInPool(kKindSmallFileData, m_tunnelId, generation);
    }
    const std::uint64_t done = progress > 0 ? static_cast<std::uint64_t>(progress) : 0;
    // With 1000 done and 300 queued this reports 700; with more queued than done it gives 0
    // instead of wrapping.
    const std::uint64_t value = done > queued ? done - queued : 0;
    InvokeSenderTransferStatusChanged(m_peer, m_transferId, status, text, value);
}

void CTunnel::InvokeCurrentChangeToUI(std::int32_t status) {
    const std::uint64_t progress = m_doneBase + m_index->GetProcessRange();
    InvokeProcessChangedToUI(status, m_statusText, static_cast<std::int64_t>(progress), false);
}

bool CTunnel::FileBeCompress(const std::string& utf8Path) {
    static const std::array<const char*, 49> kPacked = {
        ".zip",   ".rar",   ".7z",    ".tar",  ".gz",    ".bz2", ".jar",  ".arg", ".arc",  ".lzh",
        ".gzip",  ".uue",   ".arj",   ".ace",  ".7-zip", ".z",   ".cab",  ".iso", ".exe",  ".jpg",
        ".jpeg",  ".gif",   ".png",   ".wmf",  ".psd",   ".tif", ".pcx",  ".flc", ".pcs",  ".rle",
        ".mp3",   ".wma",   ".ape",   ".flac", ".aac",   ".ogg", ".voc",  ".mpg", ".mpeg", ".mpeg1",
        ".mpeg2", ".mpeg3", ".mpeg4", ".wmv",  ".asf",   ".rm",  ".rmvb", ".flv", ".qtm"};
    const std::size_t dot = utf8Path.rfind('.');
    if (dot == std::string::npos) return false;
    // Judged by the last dot: "a.tar.gz" is looked up as ".gz".
    std::string ending = utf8Path.substr(dot);
    // Byte-wise: only ASCII letters change case, so UTF-8 sequences stay as they are.
    for (char& c : ending)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return std::none_of(kPacked.begin(), kPacked.end(), [&](const char* e) { return ending == e; });
}

}  // namespace qzftlib
