// The user-facing texts of the core's result codes and reasons (login failures, the main
// window's prompts, add-buddy refusals), and the window side's small string helpers.
// Stateless apart from one lookup's result; any thread.
#pragma once

#include <string>

class CStringInfo {
public:
    enum info_type {
        INFO_NONE = -1,
        LOGIN_STATUS_CHANGE_ERROR = 0,   // result code of the last core login report
        LOGIN_STATUS_CHANGE_REASON = 1,  // reason bits of that report
        LOGIN_ERROR = 2,
        INFORMATION = 3,  // fixed texts of the client
        ADD_FRIENDS_ERROR = 4,
    };

    CStringInfo(int type, unsigned int code, int flag = 0);
    // The text found for the code, or the generic internal-error text.
    std::wstring GetInformation(int flag = 0) const;
    int index() const { return m_index; }

private:
    int m_index = -1;
    unsigned int m_code = 0;
    int m_flag = 0;
};

class CStringHelper {
public:
    // Replaces every occurrence of `from` in place, scanning on behind each inserted text so
    // that inserted text is never scanned again.
    static void string_replace(std::string& text, const std::string& from, const std::string& to);
    static void string_replace(std::wstring& text, const std::wstring& from,
                               const std::wstring& to);
    // Escapes & first, then ", < and > for message markup; the apostrophe stays.
    static std::wstring HtmlEncode(const std::wstring& text);
};
