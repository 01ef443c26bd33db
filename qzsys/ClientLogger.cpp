#include "qzsys/ClientLogger.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "qzsys/LogRedactor.h"
#include "qzsys/ThreadLogger.h"

namespace qzsys {
namespace {

// Written only by Init and Term (under g_controlMutex), read by every logging call.
std::atomic<CThreadLogger*> g_logger{nullptr};
std::mutex g_controlMutex;

}  // namespace

bool ClientLogger::InitClientLogger(_QzLogConfig config) {
    if (config.log_type > 3) return false;
    logimpl::CLoggerArgs args;
    if (args.SetLoggerArgs(config.log_dir ? config.log_dir : L"",
                           config.log_filter ? config.log_filter : L"", config.log_level_mask,
                           config.log_folder_count, config.log_type,
                           config.log_api_callback) != 0) {
        return false;
    }
    std::lock_guard<std::mutex> lock(g_controlMutex);
    // A repeated start keeps the thread and its queue, so that other threads logging meanwhile
    // never see the logger go away under them.
    if (CThreadLogger* running = g_logger.load(std::memory_order_acquire)) {
        running->Reconfigure(args);
    } else {
        g_logger.store(new CThreadLogger(args), std::memory_order_release);
    }
    return true;
}

void ClientLogger::TermClientLogger() {
    std::lock_guard<std::mutex> lock(g_controlMutex);
    // Destroying it writes what is queued, stops the thread and closes the files.
    std::unique_ptr<CThreadLogger> logger(g_logger.exchange(nullptr, std::memory_order_acq_rel));
}

int ClientLogger::ChangeLoggerType(unsigned logType, QzLogApiCallback callback) {
    if (logType == qz_log_type_api && callback == nullptr) return -5;
    std::lock_guard<std::mutex> lock(g_controlMutex);
    CThreadLogger* logger = g_logger.load(std::memory_order_acquire);
    if (logger == nullptr) return -1;
    logger->ChangeLoggerType(logType, callback);
    return 0;
}

bool ClientLogger::IsStarted() { return g_logger.load(std::memory_order_acquire) != nullptr; }

void ClientLogger::Write(logimpl::ELogCategory category, std::wstring subCategory,
                         logimpl::ELogLevel level, std::wstring summary, std::wstring detail) {
    CThreadLogger* logger = g_logger.load(std::memory_order_acquire);
    if (logger == nullptr) return;
    try {
        logger->Log(logimpl::CLoggingInfo(category, std::move(subCategory), level,
                                          std::move(summary), std::move(detail)));
    } catch (...) {
        // Out of memory while queueing: the record is lost, the caller goes on.
    }
}

void ClientLogger::RegisterSecret(const std::wstring& secret) {
    logimpl::CLogRedactor::RegisterSecret(secret);
}

std::wstring ClientLogger::Excerpt(std::wstring_view text) {
    return logimpl::CLogRedactor::Excerpt(text);
}

void ClientLogger::ForgetSecret(const std::wstring& secret) {
    logimpl::CLogRedactor::ForgetSecret(secret);
}

std::wstring ClientLogger::ErrorCodeDetail(unsigned errorCode) {
    return L"Error Code:" + std::to_wstring(static_cast<int>(errorCode));
}

}  // namespace qzsys
