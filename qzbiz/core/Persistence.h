// The business layer's data files: three machine-wide files, the per-user files
// and the cached portraits, all under the cache folder named at start-up.
//
// Contract:
// - The store knows nothing of the documents: callers pass and receive whole
//   XML texts. Every data file is one document in the data-file envelope, the
//   one definition of it in the system:
//     EF BB BF, U+0001, then Base64 (no line breaks) of the gzip-style frame of
//     qzsys/ZlibStream.h around the document's UTF-8 text.
//   Reading takes the Base64 up to the end, the first "=" or the first line
//   break and ignores what follows (a line break or a note added by hand).
//   A file whose text (after the byte-order mark) does not begin with U+0001 is
//   read as plain XML; a file without the byte-order mark reads as missing.
// - A data file that exists but reads as empty (damaged, or without the
//   byte-order mark) is copied beside itself as "<file>.damaged" (then
//   ".damaged.2" up to ".damaged.5") when it is read, so the next save never
//   replaces the only copy of what it held.
// - A damaged envelope (bad Base64, a frame that does not inflate to the length
//   its trailer records, more than the inflate limit) reads as unreadable:
//   empty text, and a Biz error is logged. A partial document is never handed
//   back as if it were whole.
// - Every rewrite is atomic: the text goes to a temporary file in the same
//   folder and is renamed over the old file, so a failed or interrupted write
//   leaves the old file as it was. Failed writes are logged, never thrown.
// - User ids and portrait ids come from outside: each names a file or folder
//   only when it is one plain path component (qzsys::file::join_plain_name).
//   With any other id nothing is read, written or deleted.
// - Used on the main thread. The cache folder path is written once, before any
//   other thread starts, and only read afterwards. Nothing is locked: two
//   writers of one file must not overlap.
// - Background saves: a per-user document or a portrait can be made and
//   written on the store's one writer thread, so that the caller waits
//   neither for the text nor for the disk. They land in the order given.
//   Every other call of the store on a file first waits for the background
//   saves of that file given before it, so it reads what they wrote and a
//   direct save or a delete comes after them; calls on other files do not
//   wait. What the writer was given is written before a normal exit.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qzbiz {
namespace persistence {

// The start-up record of the client interface, four texts in this order; a
// null text counts as empty.
struct _QzInitEnviourment {
    const wchar_t* client_config_path;  // "Client.config"
    const wchar_t* fixed_config_path;   // "ClientFixed.config", whose keys win
    const wchar_t* cache_path;          // root of every data file, ends with "/"
    const wchar_t* machine_code;        // not used by the store
};

// Machine-wide files: cache folder + name + ".xml".
enum persistence_category {
    persistence_accounts = 0,       // "Accounts.dat"
    persistence_setting = 1,        // "Setting.dat"
    persistence_configuration = 2,  // "Configuration.dat": inert, never read or written
};

// Per-user files: cache folder + internal id + "/" + name + ".xml".
enum persistence_user_category {
    persistence_user_configuration = 0,        // "Configuration.dat"
    persistence_user_setting = 1,              // "_Setting.dat"
    persistence_user_extension = 2,            // "Extension.dat"
    persistence_user_userinfo = 3,             // "_UserInfo.dat"
    persistence_user_contacts = 4,             // "_Contacts.dat"
    persistence_user_contacts_info = 5,        // "_ContactsInfo.dat"
    persistence_user_contacts_permission = 6,  // "_ContactsPermission.dat"
    persistence_user_user_permissions = 7,     // "_UserPermissions.dat"
    persistence_user_capability = 8,           // "_Capability.dat"
    persistence_user_history = 9,              // "_History.dat"
    persistence_user_system_message = 10,      // "_SystemMessage.dat"
    persistence_user_pg_member_info = 11,      // "_PGMemberInfo.dat"
};

// Reads both local configuration files with the envelope reader (no ".xml" is
// appended; an unreadable file gives empty text), hands them to the global
// configuration manager's LoadLocalConfig (client file first), then stores the
// cache folder path. Called once at start-up, before other threads run.
void init_persistence_env(const _QzInitEnviourment& environment);

void init_cache_path(const std::wstring& path);
const std::wstring& GetCachePath();
// Cache folder + id + "/"; empty for an id that is not a plain name.
std::wstring get_appdata_user_path(const std::wstring& internal_id);

// Machine-wide data. Loading gives empty text when the file is missing or
// unreadable (always for persistence_configuration).
std::wstring load_persistence_data(int category);
// False when nothing was written (inert or unknown category, failed write).
bool save_persistence_data(int category, const std::wstring& xml);
// Whether a file was removed; true without touching anything for the inert
// category and for categories outside the table.
bool del_persistence_data(int category);

// Per-user data. The path has no ".xml" suffix; it is empty for a category
// outside the table or an id that is not a plain name.
std::wstring get_persistence_user_file_path(int category, const std::wstring& internal_id);
// Empty text without touching the disk for an empty id.
std::wstring load_persistence_user_data(int category, const std::wstring& internal_id);
// Creates the user's folder (and missing parents) first.
bool save_persistence_user_data(int category, const std::wstring& xml,
                                const std::wstring& internal_id);
bool del_persistence_user_data(int category, const std::wstring& internal_id);
// A save of make_xml's document on the writer thread. make_xml runs there, so it
// may use only what it holds itself (a copy of the data, never live objects).
// Nothing happens for a category outside the table or an id that is not a plain
// name; a failed write is logged.
void save_persistence_user_data_in_background(int category, const std::wstring& internal_id,
                                              std::function<std::wstring()> make_xml);
// Returns when every background save given so far has landed (or failed).
void wait_for_background_saves();

// Portrait files: cache folder + owner id + "/Portrait/" + portrait id + ".dat",
// holding the checksum (signed 32-bit little-endian) and then the image bytes.
bool save_user_portrait(const std::wstring& owner_id, const std::wstring& portrait_id,
                        std::int32_t checksum, const std::string& image);
// The same save on the writer thread (see the background saves above); a failed write is logged.
void save_user_portrait_in_background(const std::wstring& owner_id, const std::wstring& portrait_id,
                                      std::int32_t checksum, const std::string& image);
bool load_user_portrait(const std::wstring& owner_id, const std::wstring& portrait_id,
                        std::int32_t& checksum, std::string& image);
// True when the file exists and begins with the checksum; the file is only read.
bool exist_user_portrait(const std::wstring& owner_id, const std::wstring& portrait_id,
                         std::int32_t checksum);

// The envelope itself, for the few callers that keep an enveloped document
// outside the store's folders.
std::wstring encode_data_file(const std::wstring& xml);
// The file's text after the byte-order mark back to the document; false (xml
// empty) for a damaged envelope.
bool decode_data_file(const std::wstring& text, std::wstring& xml);
// False (text empty) for a missing, unmarked or damaged file.
bool load_file(const std::wstring& path, std::wstring& xml);
// As load_file, reading nothing from anything but a regular file of at most maxBytes.
bool load_file(const std::wstring& path, std::wstring& xml, std::uint64_t maxBytes);
// Whether init_persistence_env found a client configuration in "Client.config":
// false when the file is missing, empty, damaged, too large or not a file, so
// that a failed start can name the file rather than the network.
bool client_config_usable();
// Writes the document atomically in the envelope.
bool save_file(const std::wstring& path, const std::wstring& xml);

}  // namespace persistence
}  // namespace qzbiz
