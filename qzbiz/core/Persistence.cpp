#include "qzbiz/core/Persistence.h"

#include <algorithm>
#include <atomic>
#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <fstream>
#include <functional>
#include <ios>
#include <iterator>
#include <limits>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "qzbiz/core/BizXml.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/QzFile.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/ZlibStream.h"

namespace qzbiz {
namespace persistence {

namespace {

namespace fs = boost::filesystem;
using qzsys::ClientLogger;
using qzsys::file::CQzDirectory;
using qzsys::file::CQzFile;

constexpr wchar_t kEnvelopeMarker = L'\x0001';
constexpr wchar_t kDataFileSuffix[] = L".xml";
constexpr wchar_t kPortraitFolder[] = L"Portrait";
constexpr wchar_t kPortraitSuffix[] = L".dat";
constexpr std::size_t kChecksumSize = 4;

std::wstring g_cachePath;

const wchar_t* const kMachineNames[] = {L"Accounts.dat", L"Setting.dat", L"Configuration.dat"};
const wchar_t* const kUserNames[] = {
    L"Configuration.dat", L"_Setting.dat",      L"Extension.dat",           L"_UserInfo.dat",
    L"_Contacts.dat",     L"_ContactsInfo.dat", L"_ContactsPermission.dat", L"_UserPermissions.dat",
    L"_Capability.dat",   L"_History.dat",      L"_SystemMessage.dat",      L"_PGMemberInfo.dat",
};

template <std::size_t N>
const wchar_t* NameOf(const wchar_t* const (&names)[N], int category) {
    if (category < 0 || static_cast<std::size_t>(category) >= N) return nullptr;
    return names[category];
}

// The machine-wide file's path with its suffix; empty for the inert category
// and categories outside the table.
std::wstring MachineFilePath(int category) {
    if (category == persistence_configuration) return std::wstring();
    const wchar_t* name = NameOf(kMachineNames, category);
    if (name == nullptr) return std::wstring();
    return g_cachePath + name + kDataFileSuffix;
}

// Filesystem calls that may throw (no permission, say) count as failures.
template <typename F>
bool NoThrow(F&& action) {
    try {
        return action();
    } catch (const std::exception& error) {
        ClientLogger::BizError(L"Persistence", L"file system error",
                               qzsys::txtutil::convert_utf8_to_wcs_lenient(error.what()));
        return false;
    }
}

void Settle(const std::wstring& path);

bool RemoveFile(const std::wstring& path) {
    Settle(path);
    return NoThrow([&] {
        boost::system::error_code error;
        return fs::remove(qzsys::file::to_native_path(path), error) && !error;
    });
}

std::wstring PortraitFolder(const std::wstring& owner_id) {
    std::wstring user = get_appdata_user_path(owner_id);
    if (user.empty()) return std::wstring();
    return user + kPortraitFolder;
}

std::wstring PortraitPath(const std::wstring& owner_id, const std::wstring& portrait_id) {
    std::wstring folder = PortraitFolder(owner_id);
    std::wstring path;
    if (folder.empty() || !qzsys::file::join_plain_name(folder, portrait_id, path)) {
        return std::wstring();
    }
    return path + kPortraitSuffix;
}

// The first four bytes of a portrait file; false when there are fewer.
bool ReadChecksum(CQzFile& file, std::int32_t& checksum) {
    std::string bytes;
    if (!file.Read(bytes, kChecksumSize)) return false;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < kChecksumSize; ++i) {
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    }
    checksum = static_cast<std::int32_t>(value);
    return true;
}

// The one writer thread of the background saves. It starts with the first save; jobs run in
// the order they were posted. It is never destroyed, so that a session going away while the
// process exits can still wait for its saves; an exit handler waits for what is left.
class CBackgroundWriter {
public:
    static CBackgroundWriter& Instance() {
        static CBackgroundWriter* writer = [] {
            auto* made = new CBackgroundWriter;
            std::atexit([] { Instance().Drain(nullptr); });
            return made;
        }();
        return *writer;
    }

    // The job writes the file at path (and nothing else).
    void Post(const std::wstring& path, std::function<void()> job) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
        m_jobs.push_back({path, std::move(job)});
        m_wake.notify_one();
    }

    // Waits for the jobs on that file, or with no path for all of them. Returns at once on the
    // writer thread itself: its own job's file calls must not wait for it.
    void Drain(const std::wstring* path) {
        if (t_onWriter) return;
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_jobs.empty() && !m_busy) return;
        m_idle.wait(lock, [&] {
            if (!path) return m_jobs.empty() && !m_busy;
            if (m_busy && m_busyPath == *path) return false;
            return std::none_of(m_jobs.begin(), m_jobs.end(),
                                [&](const Job& job) { return job.path == *path; });
        });
    }

private:
    CBackgroundWriter() = default;

    void Run() {
        t_onWriter = true;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_jobs.empty(); });
            Job job = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_busy = true;
            m_busyPath = std::move(job.path);
            lock.unlock();
            NoThrow([&] {
                job.run();
                return true;
            });
            job.run = nullptr;
            lock.lock();
            m_busy = false;
            m_busyPath.clear();
            m_idle.notify_all();
        }
    }

    struct Job {
        std::wstring path;
        std::function<void()> run;
    };

    static thread_local bool t_onWriter;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Job> m_jobs;
    std::wstring m_busyPath;
    bool m_busy = false;
    std::thread m_thread;
};

thread_local bool CBackgroundWriter::t_onWriter = false;

// Every call that reads, writes or deletes a data file first lets the background saves of that
// file given before it land, so it sees them and never overlaps them.
void Settle(const std::wstring& path) { CBackgroundWriter::Instance().Drain(&path); }

}  // namespace

void wait_for_background_saves() { CBackgroundWriter::Instance().Drain(nullptr); }

namespace {
// The installation's configuration files are small; a larger one (or a device
// such as /dev/zero in their place) is damaged, and is not read into memory.
constexpr std::uint64_t kConfigFileLimit = 4 * 1024 * 1024;
std::atomic<bool> g_clientConfigUsable{false};

// The built-in settings stand in for a file that is not there or says nothing,
// and they name a service this installation may not reach: only a document of
// the configuration's own form counts.
bool IsClientConfiguration(const std::wstring& text) {
    if (text.empty()) return false;
    try {
        qzsys::xml::CXmlDocument document;
        document.LoadXml(text);
        return bizxml::first_child_element(&document, L"ImpsConfiguration") != nullptr;
    } catch (const qzsys::xml::CXmlException&) {
        return false;
    }
}
}  // namespace

void init_persistence_env(const _QzInitEnviourment& environment) {
    auto text = [](const wchar_t* path) { return std::wstring(path ? path : L""); };
    std::wstring base, fixed;
    load_file(text(environment.client_config_path), base, kConfigFileLimit);
    load_file(text(environment.fixed_config_path), fixed, kConfigFileLimit);
    auto& global = CFramework::Instance().GetGlobalConfigManager();
    global.LoadLocalConfig(base, fixed);
    g_clientConfigUsable = IsClientConfiguration(base);
    if (!g_clientConfigUsable)
        ClientLogger::BizError(L"Persistence", L"client configuration unusable",
                               text(environment.client_config_path));
    init_cache_path(text(environment.cache_path));
}

bool client_config_usable() { return g_clientConfigUsable; }

void init_cache_path(const std::wstring& path) {
    g_cachePath = path;
    // A rewrite cut short by a crash leaves its temporary file: gone at start.
    if (!path.empty()) qzsys::file::remove_stale_temps(path);
}

const std::wstring& GetCachePath() { return g_cachePath; }

std::wstring get_appdata_user_path(const std::wstring& internal_id) {
    std::wstring path;
    if (!qzsys::file::join_plain_name(g_cachePath, internal_id, path)) return std::wstring();
    return path + L"/";
}

// ---- the envelope -------------------------------------------------------------------------

namespace {

// The Base64 text of the body: the characters of the alphabet up to the end,
// the first "=" or the first line break; whatever follows those is not read.
// False when the run ends anywhere else or in a group of one character: a body
// damaged that way would pass for a short frame (an empty document).
bool Base64Run(std::wstring_view body, std::wstring_view& run) {
    auto inAlphabet = [](wchar_t c) {
        return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') ||
               c == L'+' || c == L'/';
    };
    std::size_t n = 0;
    while (n < body.size() && inAlphabet(body[n])) ++n;
    if (n < body.size() && body[n] != L'=' && body[n] != L'\r' && body[n] != L'\n') return false;
    if (n % 4 == 1) return false;
    run = body.substr(0, n);
    return true;
}

constexpr int kKeptCopies = 5;

bool SameBytes(const fs::path& a, const fs::path& b) {
    boost::system::error_code error;
    if (fs::file_size(a, error) != fs::file_size(b, error) || error) return false;
    std::ifstream left(a.string(), std::ios::binary), right(b.string(), std::ios::binary);
    return std::equal(std::istreambuf_iterator<char>(left), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(right), std::istreambuf_iterator<char>());
}

// A data file that exists but reads as empty is copied beside itself before
// anything can save over it: "<file>.damaged", then ".damaged.2" and so on.
// A copy of the same bytes is not made twice; with every place taken, the
// last one holds the newest.
void KeepUnreadableFile(const std::wstring& path) {
    NoThrow([&] {
        const fs::path file = qzsys::file::to_native_path(path);
        boost::system::error_code error;
        if (!fs::is_regular_file(file, error) || fs::file_size(file, error) == 0 || error)
            return false;
        fs::path copy;
        for (int i = 1; i <= kKeptCopies; ++i) {
            copy = file;
            copy += i == 1 ? std::string(".damaged") : ".damaged." + std::to_string(i);
            if (!fs::exists(copy, error)) break;
            if (SameBytes(file, copy)) return true;
        }
        fs::copy_file(file, copy, fs::copy_options::overwrite_existing, error);
        if (error) {
            ClientLogger::BizError(L"Persistence", L"unreadable data file not kept", path);
            return false;
        }
        ClientLogger::BizError(L"Persistence", L"unreadable data file kept",
                               qzsys::txtutil::convert_utf8_to_wcs_lenient(copy.string()));
        return true;
    });
}

// A data file's document; an existing file that reads as empty is kept aside.
void LoadDataFile(const std::wstring& path, std::wstring& xml) {
    if (!load_file(path, xml)) KeepUnreadableFile(path);
}

}  // namespace

std::wstring encode_data_file(const std::wstring& xml) {
    const std::string utf8 = qzsys::txtutil::convert_wcs_to_utf8(xml);
    std::string frame;
    qzsys::zip::CZlibStream zlib;
    if (!zlib.CompressGZip(utf8, frame)) return std::wstring();
    std::wstring text(1, kEnvelopeMarker);
    text += qzsys::txtutil::convert_to_base64_wcs(frame);
    return text;
}

bool decode_data_file(const std::wstring& text, std::wstring& xml) {
    xml.clear();
    if (text.empty()) return true;
    if (text.front() != kEnvelopeMarker) {
        xml = text;
        return true;
    }
    std::wstring_view body;
    if (!Base64Run(std::wstring_view(text).substr(1), body)) return false;
    const std::string frame = qzsys::txtutil::convert_from_base64_wcs(body);
    // Shorter than header and trailer: an empty document, as older writers left it.
    constexpr std::size_t kFrameOverhead =
        qzsys::zip::detail::GZipHeader::kSize + qzsys::zip::detail::GZipHeader::kTrailerSize;
    // Exactly header and trailer: the frame of an empty document.
    if (frame.size() <= kFrameOverhead) return true;
    std::string utf8;
    qzsys::zip::CZlibStream zlib;
    if (!zlib.DecompressGZip(frame, utf8)) return false;
    xml = qzsys::txtutil::convert_utf8_to_wcs_lenient(utf8);
    return true;
}

bool load_file(const std::wstring& path, std::wstring& xml) {
    return load_file(path, xml, std::numeric_limits<std::uint64_t>::max());
}

bool load_file(const std::wstring& path, std::wstring& xml, std::uint64_t maxBytes) {
    Settle(path);
    xml.clear();
    std::wstring text;
    if (!NoThrow([&] { return qzsys::file::read_file_to_wstring(path, text, maxBytes); }))
        return false;
    if (!decode_data_file(text, xml)) {
        ClientLogger::BizError(L"Persistence", L"damaged data file, read as empty", path);
        return false;
    }
    return true;
}

bool save_file(const std::wstring& path, const std::wstring& xml) {
    Settle(path);
    const std::wstring text = encode_data_file(xml);
    const bool written = !text.empty() && NoThrow([&] {
        return qzsys::file::write_wstring_to_file(text, path, qzsys::file::EFlagCode_Utf8WithBom);
    });
    if (!written) ClientLogger::BizError(L"Persistence", L"data file not written", path);
    return written;
}

// ---- machine-wide files -------------------------------------------------------------------

std::wstring load_persistence_data(int category) {
    const std::wstring path = MachineFilePath(category);
    std::wstring xml;
    if (!path.empty()) LoadDataFile(path, xml);
    return xml;
}

bool save_persistence_data(int category, const std::wstring& xml) {
    const std::wstring path = MachineFilePath(category);
    return !path.empty() && save_file(path, xml);
}

bool del_persistence_data(int category) {
    const std::wstring path = MachineFilePath(category);
    if (path.empty()) return true;
    return RemoveFile(path);
}

// ---- per-user files -----------------------------------------------------------------------

std::wstring get_persistence_user_file_path(int category, const std::wstring& internal_id) {
    const wchar_t* name = NameOf(kUserNames, category);
    if (name == nullptr) return std::wstring();
    const std::wstring folder = get_appdata_user_path(internal_id);
    if (folder.empty()) return std::wstring();
    return folder + name;
}

std::wstring load_persistence_user_data(int category, const std::wstring& internal_id) {
    std::wstring xml;
    if (internal_id.empty()) return xml;
    const std::wstring path = get_persistence_user_file_path(category, internal_id);
    if (!path.empty()) LoadDataFile(path + kDataFileSuffix, xml);
    return xml;
}

bool save_persistence_user_data(int category, const std::wstring& xml,
                                const std::wstring& internal_id) {
    const std::wstring path = get_persistence_user_file_path(category, internal_id);
    if (path.empty()) return false;
    const std::wstring folder = get_appdata_user_path(internal_id);
    if (!NoThrow([&] { return CQzDirectory::Create(folder.c_str()); })) return false;
    return save_file(path + kDataFileSuffix, xml);
}

void save_persistence_user_data_in_background(int category, const std::wstring& internal_id,
                                              std::function<std::wstring()> make_xml) {
    // The paths are made here: the cache folder is the caller's to change.
    const std::wstring path = get_persistence_user_file_path(category, internal_id);
    if (path.empty() || !make_xml) return;
    CBackgroundWriter::Instance().Post(
        path + kDataFileSuffix,
        [path, folder = get_appdata_user_path(internal_id), make = std::move(make_xml)] {
            if (NoThrow([&] { return CQzDirectory::Create(folder.c_str()); }))
                save_file(path + kDataFileSuffix, make());
            else
                ClientLogger::BizError(L"Persistence", L"user folder not made", folder);
        });
}

bool del_persistence_user_data(int category, const std::wstring& internal_id) {
    const std::wstring path = get_persistence_user_file_path(category, internal_id);
    if (path.empty()) return false;
    return RemoveFile(path + kDataFileSuffix);
}

// ---- portraits ----------------------------------------------------------------------------

namespace {

// The portrait file's bytes: the checksum, then the image.
std::string PortraitBytes(std::int32_t checksum, const std::string& image) {
    std::string bytes;
    bytes.reserve(kChecksumSize + image.size());
    const auto value = static_cast<std::uint32_t>(checksum);
    for (std::size_t i = 0; i < kChecksumSize; ++i) {
        bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
    bytes += image;
    return bytes;
}

bool WritePortrait(const std::wstring& folder, const std::wstring& path, const std::string& bytes) {
    if (!NoThrow([&] { return CQzDirectory::Create(folder.c_str()); })) return false;
    // Replaced whole, so that a reader never meets half a portrait.
    return NoThrow([&] { return qzsys::file::write_bytes_to_file(bytes, path); });
}

}  // namespace

bool save_user_portrait(const std::wstring& owner_id, const std::wstring& portrait_id,
                        std::int32_t checksum, const std::string& image) {
    const std::wstring path = PortraitPath(owner_id, portrait_id);
    if (path.empty()) return false;
    Settle(path);
    return WritePortrait(PortraitFolder(owner_id), path, PortraitBytes(checksum, image));
}

void save_user_portrait_in_background(const std::wstring& owner_id, const std::wstring& portrait_id,
                                      std::int32_t checksum, const std::string& image) {
    const std::wstring path = PortraitPath(owner_id, portrait_id);
    if (path.empty()) return;
    CBackgroundWriter::Instance().Post(
        path, [path, folder = PortraitFolder(owner_id), bytes = PortraitBytes(checksum, image)] {
            if (!WritePortrait(folder, path, bytes))
                ClientLogger::BizError(L"Persistence", L"portrait file not written", path);
        });
}

bool load_user_portrait(const std::wstring& owner_id, const std::wstring& portrait_id,
                        std::int32_t& checksum, std::string& image) {
    const std::wstring path = PortraitPath(owner_id, portrait_id);
    if (path.empty()) return false;
    Settle(path);
    return NoThrow([&] {
        // Opening creates a missing file; a portrait that is not there stays absent.
        if (!fs::is_regular_file(qzsys::file::to_native_path(path))) return false;
        CQzFile file;
        if (!file.Open(path, std::ios_base::in | std::ios_base::binary)) return false;
        const std::int64_t length = file.GetLength();
        if (!ReadChecksum(file, checksum)) return false;
        image.clear();
        return file.Read(image, static_cast<std::size_t>(length) - kChecksumSize);
    });
}

bool exist_user_portrait(const std::wstring& owner_id, const std::wstring& portrait_id,
                         std::int32_t checksum) {
    const std::wstring path = PortraitPath(owner_id, portrait_id);
    if (path.empty()) return false;
    Settle(path);
    return NoThrow([&] {
        if (!fs::is_regular_file(qzsys::file::to_native_path(path))) return false;
        CQzFile file;
        std::int32_t stored = 0;
        return file.Open(path, std::ios_base::in | std::ios_base::binary) &&
               ReadChecksum(file, stored) && stored == checksum;
    });
}

}  // namespace persistence
}  // namespace qzbiz
