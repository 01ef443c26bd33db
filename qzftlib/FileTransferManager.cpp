// The manager's instance, configuration and guard thread. What the operations do with the
// sessions is in FileTransferManagerSessions.cpp.
#include "qzftlib/FileTransferManager.h"

#include <cwchar>

#include "qzftlib/SysHelper.h"

namespace qzftlib {

// The static is set up by the first caller, and C++ makes threads that arrive meanwhile wait for
// it, so one manager and one guard thread come into being however many threads call at once.
CFileTransferManager& CFileTransferManager::GetInstance() {
    // Lives until the process ends: engine threads may still post while it ends.
    static CFileTransferManager* instance = new CFileTransferManager();
    return *instance;
}

CFileTransferManager::CFileTransferManager() {
    // The thread starts in the body and not in an initialiser because GuardThreadRun uses the
    // guard mutex, condition, queue and exit flag at once; all members are constructed by then.
    m_guardThread = std::thread(&CFileTransferManager::GuardThreadRun, this);
}

void CFileTransferManager::SetTempPath(const std::wstring& directory) {
    std::lock_guard<std::mutex> lock(m_configMutex);
    // The list file's full path is kept, not the folder, and the two parts are joined without
    // adding a separator. TempFolder in FileTransferV5.cpp cuts the same name off again, so both
    // must use kUnfinishedListName.
    m_tempPath = directory + kUnfinishedListName;
}

std::wstring CFileTransferManager::GetTempPath() const {
    std::lock_guard<std::mutex> lock(m_configMutex);
    return m_tempPath;
}

void CFileTransferManager::SetConfiguration(const TStartConfiguration& config) {
    std::lock_guard<std::mutex> lock(m_configMutex);
    // Both relay lists are replaced as a whole: a configuration with a null array or a zero count
    // leaves that list empty.
    m_httpRelays.clear();
    for (std::uint32_t i = 0; config.httpRelays && i < config.httpRelayCount; ++i)
        if (config.httpRelays[i]) m_httpRelays.emplace_back(config.httpRelays[i]);
    m_tcpRelays.clear();
    for (std::uint32_t i = 0; config.tcpRelays && i < config.tcpRelayCount; ++i)
        if (config.tcpRelays[i]) m_tcpRelays.emplace_back(config.tcpRelays[i]);
    // Unlike the relay lists, the proxy values survive a configuration that leaves them out. Host
    // and port count only as a pair, so the three fields always match: host "proxy" with port 8080
    // gives "proxy:8080".
    if (!config.proxyHost.empty() && config.proxyPort != 0) {
        m_proxyAddress = config.proxyHost + L":" + std::to_wstring(config.proxyPort);
        m_proxyHost = config.proxyHost;
        m_proxyPort = config.proxyPort;
    }
    if (!config.proxyUser.empty()) m_proxyUser = config.proxyUser;
    if (!config.proxyPassword.empty()) m_proxyPassword = config.proxyPassword;
}

void CFileTransferManager::SetCredential(const std::wstring& credential) {
    std::lock_guard<std::mutex> lock(m_configMutex);
    m_credential = credential;
}

void CFileTransferManager::SetLocalSid(const std::wstring& sid) {
    std::lock_guard<std::mutex> lock(m_configMutex);
    m_localSid = sid;
}

std::vector<std::wstring> CFileTransferManager::GetTcpRelayServers() const {
    std::lock_guard<std::mutex> lock(m_configMutex);
    return m_tcpRelays;
}
std::vector<std::wstring> CFileTransferManager::GetHttpRelayServers() const {
    std::lock_guard<std::mutex> lock(m_configMutex);
    return m_httpRelays;
}
std::wstring CFileTransferManager::GetCredential() const {
    std::lock_guard<std::mutex> lock(m_configMutex);
    return m_credential;
}
std::wstring CFileTransferManager::GetProxyAddress() const {
    std::lock_guard<std::mutex> lock(m_configMutex);
    return m_proxyAddress;
}
std::wstring CFileTransferManager::GetProxyHost() const {
    std::lock_guard<std::mutex> lock(m_configMutex);
    return m_proxyHost;
}
std::uint16_t CFileTransferManager::GetProxyPort() const {
    std::lock_guard<std::mutex> lock(m_configMutex);
    return m_proxyPort;
}
std::wstring CFileTransferManager::GetProxyUser() const {
    std::lock_guard<std::mutex> lock(m_configMutex);
    return m_proxyUser;
}
std::wstring CFileTransferManager::GetProxyPassword() const {
    std::lock_guard<std::mutex> lock(m_configMutex);
    return m_proxyPassword;
}

// Reads the leading decimal digits of the stored text and stops at the first other character:
// "407x" gives 4, 40, then 407. Empty text, or text that starts with a sign, gives 0.
std::int64_t CFileTransferManager::LocalSid() const {
    std::string utf8;
    {
        std::lock_guard<std::mutex> lock(m_configMutex);
        CSysHelper::UnicodeToUTF_8(m_localSid, utf8);
    }
    std::int64_t value = 0;
    for (char c : utf8) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
    }
    return value;
}

void CFileTransferManager::PostFunction(TOperation operation) {
    {
        std::lock_guard<std::mutex> lock(m_guardMutex);
        if (m_exit) return;  // nothing runs any more: do not keep it
        m_queue.push_back(std::move(operation));
    }
    // Notifying after the lock is released lets the woken guard thread take the mutex without
    // waiting for this one.
    m_guardCondition.notify_one();
}

bool CFileTransferManager::IsGuardRunning() const {
    std::lock_guard<std::mutex> lock(m_guardMutex);
    return !m_exit;
}

void CFileTransferManager::ExitGuardThread() {
    {
        std::lock_guard<std::mutex> lock(m_guardMutex);
        // The flag changes under the mutex so that the guard thread cannot miss it between testing
        // its wait condition and going to sleep. An operation already running is completed first.
        m_exit = true;
    }
    m_guardCondition.notify_all();
    // A second call, or one from the guard thread itself, must not join.
    if (m_guardThread.joinable() && m_guardThread.get_id() != std::this_thread::get_id())
        m_guardThread.join();
}

void CFileTransferManager::GuardThreadRun() {
    for (;;) {
        TOperation operation;
        {
            std::unique_lock<std::mutex> lock(m_guardMutex);
            // The condition covers both a wake-up without cause and an operation posted before the
            // wait began, which is taken without sleeping.
            m_guardCondition.wait(lock, [&] { return m_exit || !m_queue.empty(); });
            if (m_exit) return;
            operation = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // Runs without the lock, so other threads can post meanwhile and the operation may itself
        // call PostFunction. Its captured copies are destroyed at the end of this turn, before the
        // next wait.
        operation();
    }
}

}  // namespace qzftlib
