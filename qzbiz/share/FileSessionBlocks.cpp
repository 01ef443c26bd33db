// The HTTP block threads of the file sessions: the upload of a file to the service's
// share-content store and its download from there, one block in flight at a time.
#include <algorithm>
#include <cstdio>

#include "qzbiz/share/FileSession.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/PcTime.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/XmlElement.h"

namespace qzbiz {

using qzsys::ClientLogger;

namespace {

// Blocks travel in pieces of at most this size, both ways.
constexpr std::uint64_t kBlock = 32768;
// Retries after the first attempt, with waits of 500 × (k + 1) milliseconds.
constexpr int kMaxRetry = 10;

// k counts the waits already taken. The loops below wait while k <= kMaxRetry, so the waits grow
// from 500 ms (k = 0) to 5500 ms (k = 10), 33 seconds in all, before the retries are used up.
std::chrono::milliseconds BackOff(int k) { return std::chrono::milliseconds(500 * (k + 1)); }

// Both ends are inclusive, so a full first block is bytes=0-32767. Two 20-digit numbers make a
// text of 54 characters, which fits the buffer.
std::string RangeLine(std::uint64_t first, std::uint64_t last) {
    char text[80];
    std::snprintf(text, sizeof text, "Range: bytes=%llu-%llu", (unsigned long long)first,
                  (unsigned long long)last);
    return text;
}

// A status of 0 is not a success. The download relies on that, because ReceiveData gives 0 for an
// answer whose body it dropped.
bool IsSuccess(long status) { return status >= 200 && status <= 299; }

// "bytes first-last/total" of a 206 answer.
bool ParseContentRange(const std::string& value, std::uint64_t& first, std::uint64_t& last,
                       std::string& total) {
    unsigned long long a = 0, b = 0;
    char rest[64] = {};
    // All three fields must be read, so an empty value is refused. The total stays text because it
    // may be "*" instead of a number.
    if (std::sscanf(value.c_str(), " bytes %llu-%llu/%63s", &a, &b, rest) != 3) return false;
    first = a;
    last = b;
    total = rest;
    return true;
}

}  // namespace

bool IsAskedShareBlock(long status, const std::string& contentRange, std::size_t bodySize,
                       std::uint64_t first, std::uint64_t last, std::uint64_t fileSize) {
    // This refuses every range of an empty file, and with last below fileSize the sum last + 1
    // cannot wrap.
    if (last < first || last >= fileSize) return false;
    // A 200 carries the whole file, so it fits only when the whole file was asked for. ReceiveData
    // asks for at most 32768 bytes, so there this needs a file no longer than one block.
    if (status == 200) return first == 0 && last + 1 == fileSize && bodySize == fileSize;
    if (status != 206) return false;
    std::uint64_t from = 0, to = 0;
    std::string total;
    return ParseContentRange(contentRange, from, to, total) && from == first && to == last &&
           (total == "*" || total == std::to_string(fileSize)) && bodySize == last - first + 1;
}

bool CFileSession::ParseUploadAnswer(const std::string& body, std::wstring& upload,
                                     std::wstring& download) {
    // A parse that throws counts as a wrong document, so RunUpload gets a plain false and reports
    // its own failure.
    try {
        qzsys::xml::CXmlDocument doc;
        doc.LoadXml(qzsys::txtutil::convert_utf8_to_wcs_lenient(body));
        const auto* root = doc.RootElement();
        if (!root || root->Value() != L"results") return false;
        root->GetAttribute(L"upload", upload);
        root->GetAttribute(L"download", download);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// ---- upload -----------------------------------------------------------------------------------

bool CFileSenderSession::SendData(bool firstBlock, std::uint64_t rangeStart,
                                  const std::string& block, long& status, std::string* answer) {
    // One copy serves the whole request, so address, size and name belong together even if another
    // thread changes the description meanwhile.
    const CFileShareInfo info = GetFileShareInfo();
    if (rangeStart == info.m_fileSize) return true;
    std::wstring url = info.m_uploadUrl;
    // Only the first request names the file size and the receivers. Its answer supplies the upload
    // address that later blocks use as it stands.
    if (firstBlock) {
        url += L"?FileSize=" + std::to_wstring(info.m_fileSize);
        const std::wstring to = GetReceiverQueryString();
        if (!to.empty()) url += L"&To=" + qzsys::txtutil::url_encode(to);
    }
    // The last byte is rangeStart + size - 1: a full block at 32768 gives 32768-65535. An empty
    // block subtracts nothing, so the end cannot wrap below zero at position 0.
    auto request = MakeBlockRequest(
        url, RangeLine(rangeStart, rangeStart + block.size() - (block.empty() ? 0 : 1)),
        info.m_sessionId, true);
    request->AddRequestHeader("User-Agent: Orv2.0/PC 4.0.0000");
    request->SetUploadFile(L"UploadFile", info.m_fileName, block, (unsigned long)block.size(),
                           L"application/oct-stream");
    const bool ran = request->Request(url, qzsys::comm::REQUEST_METHOD_UPLOAD, true);
    // False means that no answer came. An HTTP error returns true with its status, which RunUpload
    // judges.
    if (!ran || !request->GetResponse()) return false;
    status = request->GetResponse()->GetStatusCode();
    if (answer) *answer = request->GetResponseContent();
    return true;
}

// An exception leaving a std::thread's function would end the process, so whatever RunUpload
// throws becomes an event here. When it returns normally it has already queued its own result, if
// there is one to report.
void CFileSenderSession::OnBlockSendFile_Thread() {
    try {
        RunUpload();
    } catch (...) {
        // A cancel during a wait, or anything unforeseen: the manager hears of a failure.
        QueueEvent(GetDefaultFileShareEventArgs(CFileShareEventArgs::EventFailed, std::wstring()));
    }
    DropBlockRequest();
}

// Each pass reads one block and sends it until it is accepted or given up. An accepted block
// leaves the event type at EventNone and the loop goes on; a final type is queued and ends the
// thread.
void CFileSenderSession::RunUpload() {
    for (bool first = true;; first = false) {
        auto work = GetDefaultFileShareEventArgs(CFileShareEventArgs::EventNone, std::wstring());
        const bool blockMode = IsBlockMode();
        if (!first && !blockMode)
            UpdateFileShareInfo([](CFileShareInfo& i) { i.m_previewImage.clear(); });
        const CFileShareInfo info = GetFileShareInfo();
        // Taken before the read, which moves the completed size on, so in later passes this is the
        // position of the block about to be sent.
        const std::uint64_t before = info.m_completedSize;
        // With 50000 of 60000 bytes done, n is 10000. A completed size past the end would make the
        // subtraction wrap, so that case takes a full block.
        const std::uint64_t n = before > info.m_fileSize
                                    ? kBlock
                                    : std::min<std::uint64_t>(info.m_fileSize - before, kBlock);
        if (first) {
            std::lock_guard<std::mutex> readerLock(m_readerLock);
            SeekFile(m_reader, 0, std::ios::beg);
            const auto now = Now();
            // Both places that need the two locks take the reader lock first; the opposite order
            // elsewhere could deadlock.
            std::lock_guard<std::mutex> lock(m_lock);
            m_reported = true;
            m_lastReportAt = now;
        }
        std::string block;
        bool ok = ReadFileData(block, std::uint32_t(n), FileTransferHttpRelay);
        // With 50000 of 200000 bytes done, the first pass sends bytes 0-32767, the position is
        // then put back, and the second pass sends from 50000.
        std::uint64_t rangeStart = first ? 0 : before;
        if (ok && first && before != 0) {
            // The first request always carries the start of the file; the reader and the
            // completed size go back to where the peer had got to, so the next block follows it.
            std::lock_guard<std::mutex> readerLock(m_readerLock);
            SeekFile(m_reader, std::int64_t(before), std::ios::beg);
            std::lock_guard<std::mutex> lock(m_lock);
            m_shareInfo.m_completedSize = before;
        }
        bool sent = false;
        if (!ok) {
            work.m_eventType = CFileShareEventArgs::EventFailed;
            work.m_reasonCode = ShareReasonReadFailed;
        } else if (block.empty()) {
            // A successful read of nothing means that the file has been sent. In block mode only
            // now is the upload reported ready; a share moved here from peer-to-peer reported that
            // after its first block.
            if (blockMode) {
                work.m_eventType = CFileShareEventArgs::EventUploadReady;
            } else if (info.m_modes.find(L"scV2") != std::wstring::npos) {
                return;  // the peer's completion message ends the share
            } else {
                work.m_eventType = CFileShareEventArgs::EventSent;
            }
        } else {
            std::string answer;
            for (int k = 0;;) {
                // Checked before every attempt: once the state has left StateSending, the thread
                // ends without queueing an event.
                if (GetTransState(true) != StateSending) return;
                long status = 0;
                if (!SendData(first, rangeStart, block, status, &answer)) {
                    // k is shared with the refused answers below and starts again at 0 for each
                    // block.
                    if (k <= kMaxRetry) {
                        InterruptibleSleep(BackOff(k++));
                        continue;
                    }
                    ClientLogger::BizError(L"send data error. retrycount = 10");
                    work.m_eventType = CFileShareEventArgs::EventFailed;
                    work.m_reasonCode = ShareReasonRetriesUsedUp;
                    break;
                }
                if (IsSuccess(status)) {
                    sent = true;
                    break;
                }
                // These answers end the upload at once, without a retry and without a reason code
                // being set here.
                if (status == 400 || status == 404) {
                    work.m_eventType = CFileShareEventArgs::EventFailed;
                    break;
                }
                if (status == 415) {
                    ClientLogger::BizError(L"not support file type." + info.m_fileName);
                    work.m_eventType = CFileShareEventArgs::EventFailed;
                    work.m_reasonCode = ShareReasonFileTypeRefused;
                    break;
                }
                // Other failures, such as a 500 or 503, send the same block with the same range
                // again after the wait.
                if (k <= kMaxRetry) {
                    InterruptibleSleep(BackOff(k++));
                    continue;
                }
                work.m_eventType = CFileShareEventArgs::EventFailed;
                work.m_reasonCode = ShareReasonRetriesUsedUp;
                break;
            }
            if (sent && first) {
                std::wstring upload, download;
                if (!ParseUploadAnswer(answer, upload, download)) {
                    ClientLogger::BizError(L"upload answer is not a results document");
                    work.m_eventType = CFileShareEventArgs::EventFailed;
                } else {
                    // Both addresses change under one lock, so no copy of the description can pair
                    // a new one with an old one.
                    UpdateFileShareInfo([&](CFileShareInfo& i) {
                        i.m_uploadUrl = upload;
                        i.m_downloadUrl = download;
                    });
                    // The record made at the start of the pass still holds the old addresses. It
                    // is built again so that the event carries the new download address.
                    work = GetDefaultFileShareEventArgs(CFileShareEventArgs::EventNone,
                                                        std::wstring());
                    if (!blockMode) {
                        // Moved here from a peer-to-peer share: the peer must first be told where
                        // to fetch the file, and accept.
                        work.m_eventType = CFileShareEventArgs::EventUploadReady;
                        QueueEvent(work);
                        std::unique_lock<std::mutex> lock(m_lock);
                        // The condition tests flags, so a ContinueHttpRelay that comes before this
                        // wait is not lost. A cancel also wakes it and leaves through the throw.
                        m_cond.wait(lock, [this] { return m_continued || m_interrupted; });
                        if (m_interrupted) throw CInterrupted();
                        // Without this reset the check at the end of the pass would take the
                        // record for a final one, queue it twice and stop after one block.
                        work.m_eventType = CFileShareEventArgs::EventNone;
                    }
                }
            }
        }
        // Gives every pass a point where a cancel is noticed, even when no retry ever waits. The
        // throw then skips the event below.
        InterruptibleSleep(std::chrono::milliseconds(1));
        if (work.m_eventType == CFileShareEventArgs::EventFailed ||
            work.m_eventType == CFileShareEventArgs::EventSent ||
            work.m_eventType == CFileShareEventArgs::EventUploadReady) {
            QueueEvent(work);
            return;
        }
    }
}

// ---- download ---------------------------------------------------------------------------------

bool CFileReceiverSession::ReceiveData(std::uint64_t rangeStart, std::string& block, long& status) {
    const CFileShareInfo info = GetFileShareInfo();
    if (rangeStart >= info.m_fileSize) return true;
    // Set before the request, so a failure or a dropped body leaves an empty block, never bytes of
    // an earlier attempt.
    block.clear();
    status = 0;
    std::wstring url = info.m_downloadUrl;
    // The address may already have a query. The current time makes the address differ between
    // requests, so a cache that goes by address does not answer with an older response.
    url += url.find(L'?') != std::wstring::npos ? L"&" : L"?";
    url += std::to_wstring(qzsys::CPcTime::Now().ToInt64Value());
    // At 32768 of a 40000-byte file this is 32768 + min(7231, 32767) = 39999. The check above
    // keeps the subtraction from wrapping.
    const std::uint64_t last = rangeStart + std::min(info.m_fileSize - rangeStart - 1, kBlock - 1);
    auto request = MakeBlockRequest(url, RangeLine(rangeStart, last), info.m_sessionId, false);
    const bool ran = request->Request(url, qzsys::comm::REQUEST_METHOD_GET, true);
    if (!ran || !request->GetResponse()) return false;
    const auto* response = request->GetResponse();
    const long code = response->GetStatusCode();
    if (!IsSuccess(code)) {
        status = code;
        return true;
    }
    // Only the asked bytes may reach the file: a store that ignores the range (a 200 with the
    // whole file) or answers another one would corrupt it at the current position.
    const std::string& body = response->GetContent();
    const bool exact = IsAskedShareBlock(code, response->GetHeaderValue("Content-Range"),
                                         body.size(), rangeStart, last, info.m_fileSize);
    if (!exact) {
        ClientLogger::BizError(L"receive data: answer is not the asked range, status " +
                               std::to_wstring(code));
        return true;  // status 0: judged like any other failed answer
    }
    status = code;
    block = body;
    return true;
}

void CFileReceiverSession::OnBlockReceiveFile_Thread() {
    try {
        RunDownload();
    } catch (...) {
        QueueEvent(GetDefaultFileShareEventArgs(CFileShareEventArgs::EventFailed, std::wstring()));
    }
    DropBlockRequest();
}

// Each pass asks for one range, and a written block moves the completed size to the next. Used-up
// retries only start a new pass; a finished file, a failed write, a 404, the deadline, a changed
// state or an exception ends the download.
void CFileReceiverSession::RunDownload() {
    std::chrono::seconds limit;
    {
        // The limit is read once, so a clock set later does not change it for a running download.
        std::lock_guard<std::mutex> lock(m_lock);
        limit = m_clock.m_noProgressLimit;
    }
    // The deadline runs from the last block that arrived, not from each pass, so a store that
    // keeps failing ends the download instead of holding it for ever.
    auto lastProgress = Now();
    for (bool first = true;; first = false) {
        // The first pass asks from byte 0 even when resuming. With 100000 bytes on disk, it
        // fetches 0-32767, drops them, and the next pass asks from 100000.
        const std::uint64_t rangeStart = first ? 0 : GetFileShareInfo().m_completedSize;
        CFileShareEventArgs work;
        bool passDone = false;
        for (int k = 0; !passDone;) {
            if (GetTransState(true) != StateReceiving) return;
            work = GetDefaultFileShareEventArgs(CFileShareEventArgs::EventNone, std::wstring());
            // Tested before the request, because at the end of the file ReceiveData asks for
            // nothing and leaves status 0, which would be retried as a failure.
            if (IsFinished()) {
                work.m_eventType = CFileShareEventArgs::EventReceived;
                break;
            }
            std::string block;
            long status = 0;
            bool ran = ReceiveData(rangeStart, block, status);
            // Retries requests that could not run, using up the same k as the failed answers
            // below. A cancel leaves through the sleep.
            while (!ran && k <= kMaxRetry) {
                InterruptibleSleep(BackOff(k++));
                ran = ReceiveData(rangeStart, block, status);
            }
            if (ran && IsSuccess(status)) {
                lastProgress = Now();
                // The writer already stands at the resume position, so writing the opening bytes
                // of the file there would corrupt it.
                const bool resumedFirst = first && GetFileShareInfo().m_completedSize != 0;
                if (!resumedFirst && !WriteFileData(block, FileTransferHttpRelay)) {
                    const auto info = GetFileShareInfo();
                    std::wstring temp;
                    {
                        std::lock_guard<std::mutex> lock(m_lock);
                        temp = m_tempFileName;
                    }
                    ClientLogger::BizError(L"write data error " + info.m_localPath + L"/" + temp);
                    work.m_eventType = CFileShareEventArgs::EventFailed;
                    work.m_reasonCode = ShareReasonWriteFailed;
                }
                break;
            }
            // Looked at only after a failed attempt, so a block that arrives late is still
            // written.
            if (Now() - lastProgress >= limit) {
                ClientLogger::BizError(L"receive data error. retrycount = 10");
                work.m_eventType = CFileShareEventArgs::EventFailed;
                work.m_reasonCode = ShareReasonRetriesUsedUp;
                break;
            }
            if (ran && status == 404) {
                ClientLogger::BizError(L"receive data failed " + std::to_wstring(status));
                work.m_eventType = CFileShareEventArgs::EventFailed;
                QueueEvent(work);
                return;
            }
            // A status of 0 or 500, for instance, is tried again here. When k is used up, the next
            // pass starts at once with k = 0, and the deadline bounds the whole.
            if (k <= kMaxRetry) {
                InterruptibleSleep(BackOff(k++));
                continue;
            }
            passDone = true;  // the next pass asks for the same range again
        }
        if (work.m_eventType == CFileShareEventArgs::EventFailed ||
            work.m_eventType == CFileShareEventArgs::EventReceived) {
            QueueEvent(work);
            return;
        }
    }
}

}  // namespace qzbiz
