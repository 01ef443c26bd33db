// Shared pieces of the tunnel tests: a recorder for the engine's reports and
// helpers that move units in and out of pools or read a file back.
#pragma once

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "qzftlib/FileTransferV5.h"
#include "qzftlib/PoolDataVector.h"
#include "qzftlib/SingalManager.h"
#include "qzsys/TxtUtil.h"

namespace qzftlib_test {

// The whole content of a file; empty when it cannot be read.
inline std::string ReadAll(const std::string& path) {
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        // Reads in pieces of 64 KiB until fread returns 0, so the size need not be known, and
        // binary mode keeps the bytes as they are.
        char buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

// One record for both sorts of callback; `error` decides how `status` and `value` are to be read,
// so look at it first.
struct TReport {
    bool sender = false;
    bool error = false;
    std::wstring transferId;
    std::int32_t status = 0;  // status, or error kind
    std::wstring text;
    std::uint64_t value = 0;  // progress value, or errno
};

// Registers itself as the engine's callbacks for its lifetime.
class CReportRecorder {
public:
    // The callbacks capture nothing and find their recorder through Current(), so only one
    // recorder may live at a time. The pointer is set before registering, because a report may
    // come as soon as the callbacks are known.
    CReportRecorder() {
        Current() = this;
        qzftlib::TSignalSet s;
        s.senderStatusChanged = [](const std::wstring&, const std::wstring& id,
                                   const qzftlib::TransferStatusChangedResult& r) {
            Current()->Add({true, false, id, r.status, r.text, r.value});
        };
        s.receiverStatusChanged = [](const std::wstring&, const std::wstring& id,
                                     const qzftlib::TransferStatusChangedResult& r) {
            Current()->Add({false, false, id, r.status, r.text, r.value});
        };
        s.senderStatusError = [](const std::wstring&, const std::wstring& id,
                                 const qzftlib::TransferStatusErrorResult& r) {
            Current()->Add(
                {true, true, id, r.kind, r.text, static_cast<std::uint64_t>(r.systemError)});
        };
        s.receiverStatusError = [](const std::wstring&, const std::wstring& id,
                                   const qzftlib::TransferStatusErrorResult& r) {
            Current()->Add(
                {false, true, id, r.kind, r.text, static_cast<std::uint64_t>(r.systemError)});
        };
        qzftlib::CSignalManager::Register(s);
    }
    // Callbacks go first and the pointer after them, since a callback that ran with a null pointer
    // would crash. Declare the recorder before the controllers, so that it outlives them.
    ~CReportRecorder() {
        qzftlib::CSignalManager::Register(qzftlib::TSignalSet{});
        Current() = nullptr;
    }
    // Returns a copy taken under the lock, so a test can walk the list while engine threads go on
    // adding to it.
    std::vector<TReport> All() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }
    std::vector<TReport> Errors(bool sender) {
        std::vector<TReport> out;
        for (auto& r : All())
            if (r.error && r.sender == sender) out.push_back(r);
        return out;
    }
    // Error entries are left out because their `status` holds an error kind, whose number could
    // equal that of a transfer status.
    int Count(bool sender, std::int32_t status) {
        int n = 0;
        for (auto& r : All())
            if (!r.error && r.sender == sender && r.status == status) ++n;
        return n;
    }

private:
    static CReportRecorder*& Current() {
        static CReportRecorder* current = nullptr;
        return current;
    }
    void Add(TReport r) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reports.push_back(std::move(r));
    }
    std::mutex m_mutex;
    std::vector<TReport> m_reports;
};

// Copies the whole unit into a slot of the target pool and only then queues it, so a reader never
// sees a half-filled slot. It does not look at the pool's capacity; a caller that wants a bound
// checks for room first.
inline void Push(qzftlib::CPoolDataVector& pool, const qzftlib::TPoolData& unit) {
    qzftlib::TPoolData* slot = pool.ForceGetBufferSlot();
    std::memcpy(static_cast<void*>(slot), &unit, sizeof unit);
    pool.SetValueableBuffer(slot);
}

// Every queued unit, taken out and released.
inline std::vector<qzftlib::TPoolData> Drain(qzftlib::CPoolDataVector& pool) {
    std::vector<qzftlib::TPoolData> out;
    while (qzftlib::TPoolData* u = pool.GetBufferData()) {
        // The copy comes before the release, after which the pool may hand the slot out again.
        out.push_back(*u);
        pool.SetReleaseBuffer(u);
    }
    return out;
}

// The tests keep paths as UTF-8 while the engine takes wide strings; W and U convert between the
// two.
inline std::wstring W(const std::string& s) {
    return qzsys::txtutil::convert_utf8_to_wcs_lenient(s);
}
inline std::string U(const std::wstring& s) { return qzsys::txtutil::convert_wcs_to_utf8(s); }

}  // namespace qzftlib_test
