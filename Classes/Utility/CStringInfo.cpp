/*
 * Turns numeric result codes into the texts shown to the user, and holds the string replacement
 * and HTML escaping helpers. A lookup takes two steps: the type picks a code table, and the
 * matching row gives a position in one shared list of texts. The constructor does the search and
 * keeps the position; GetInformation only reads the text there. The tables are constant, so
 * lookups share no changing state.
 */
#include "Classes/Utility/CStringInfo.h"

#include <iterator>

namespace {

// The code tables refer to these texts by position, so a new one belongs at the end; inserting or
// removing one in the middle would shift the meaning of every later number.
const wchar_t* const s_info_string_tb[] = {
    L"Talvex发生内部错误。",                    // 0
    L"您尚未开通Talvex服务。",                  // 1
    L"您输入的帐号或密码不正确，请重新输入。",  // 2
    L"",                                        // 3
    L"您的帐号在另一地点登录，您被迫下线。\n如果这不是您本人的操作，那么您的密码很可能已经泄露"
    L"。",                                                                                  // 4
    L"您的Talvex服务已经关闭。",                                                            // 5
    L"验证码错误，请重新输入。",                                                            // 6
    L"您的Talvex已经离线。",                                                                // 7
    L"退出后，所有Talvex窗口都将被关闭，\n是否退出？",                                      // 8
    L"注销登录后，所有窗口都将被关闭，\n并返回到登录界面，是否注销？",                      // 9
    L"您不能添加自己为好友。",                                                              // 10
    L"该用户已经是您的好友。",                                                              // 11
    L"Talvex",                                                                              // 12
    L"请您输入密码后再登录。",                                                              // 13
    L"添加好友次数已经达到日上限，请您明天再试。",                                          // 14
    L"添加好友次数已经达到月上限，请您下月再试。",                                          // 15
    L"您添加好友的操作过于频繁，请稍后再试。",                                              // 16
    L"您输入了非Corvane手机号。请注册Talvex或使用Corvane手机号登录。",                      // 17
    L"请输入正确的手机号或Talvex号。",                                                      // 18
    L"服务超时，请稍后再试。",                                                              // 19
    L"由于对方尚未同意成为您的好友，所以您不能给对方发消息，\n是否再次发送添加好友申请？",  // 20
    L"由于对方不是您的好友，所以您不能给对方发消息，\n是否再次发送添加好友申请吗？",        // 21
    L"对方已经关闭Talvex服务，您无法与他/她进行会话。",                                     // 22
    L"您输入的Talvex号不存在。",                                                            // 23
    L"您输入的手机号不存在。",                                                              // 24
    L"该用户未开通Talvex，将添加为手机好友。",                                              // 25
    L"您对该用户的操作已经达到日上限，请明天再试。",                                        // 26
    L"您对该用户的操作已经达到月上限，请明天再试。",                                        // 27
    L"你本月的操作已经超过20次，请短信确认。",                                              // 28
    L"不能添加非Corvane用户为好友。",                                                       // 29
};

// One row: the code to match and the position of its text in the list above. Several codes may
// share one text.
struct TCodeText {
    unsigned int code;
    int text;
};

// Result codes are operation × 10000 + kind × 1000 + the server's answer.
const TCodeText s_event_login_status_change_err_tb[] = {
    {10011404, 1}, {10011401, 2}, {10032404, 1}, {10032401, 2}};
// Codes are compared whole, not bit by bit: 2 gives text 4, but 3 matches no row. The gaps between
// them are why the tables are searched rather than indexed.
const TCodeText s_event_login_status_change_reason_tb[] = {{0, 3}, {1, 3}, {2, 4},
                                                           {4, 5}, {8, 3}, {128, 0}};
const TCodeText s_event_login_err_tb[] = {{1, 6}, {2, 3}};
// The code is not the text's position: code 8 gives text 13 and code 16 gives text 20.
const TCodeText s_information[] = {{0, 7},   {1, 8},   {2, 9},   {3, 3},  {4, 10},  {5, 11},
                                   {6, 12},  {7, 3},   {8, 13},  {9, 14}, {10, 15}, {11, 16},
                                   {12, 17}, {13, 18}, {14, 19}, {15, 3}, {16, 20}, {17, 21},
                                   {18, 22}, {19, 23}, {20, 24}};
// The first code splits into operation 3003, kind 2 and answer 404; the small ones beside it are
// plain numbers. Codes 7 and 8 share text 29.
const TCodeText s_event_add_friends_err_tb[] = {{30032404, 25}, {1, 14}, {2, 15}, {3, 16}, {4, 26},
                                                {5, 27},        {6, 28}, {7, 29}, {8, 29}, {9, 3}};

// The tables differ in length, and a bare pointer would lose the count, so both are kept together.
struct TTable {
    const TCodeText* entries;
    size_t count;
};
// The position here is the type passed to the constructor: 0 and 1 for login status errors and
// reasons, 2 for login errors, 3 for general information, 4 for adding friends. Reordering the
// rows would change what existing callers get.
const TTable s_info_ttb[] = {
    {s_event_login_status_change_err_tb, std::size(s_event_login_status_change_err_tb)},
    {s_event_login_status_change_reason_tb, std::size(s_event_login_status_change_reason_tb)},
    {s_event_login_err_tb, std::size(s_event_login_err_tb)},
    {s_information, std::size(s_information)},
    {s_event_add_friends_err_tb, std::size(s_event_add_friends_err_tb)},
};

template <typename S>
void Replace(S& text, const S& from, const S& to) {
    // An empty pattern is found at every position, so the loop below would never end.
    if (from.empty()) return;
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != S::npos) {
        text.replace(pos, from.size(), to);
        // Continues after the inserted text, so a replacement containing the pattern is not
        // replaced again: "a" to "aa" turns "aba" into "aabaa" and stops.
        pos += to.size();
    }
}

}  // namespace

CStringInfo::CStringInfo(int type, unsigned int code, int flag) : m_code(code), m_flag(flag) {
    // The count is cast to int so that a negative type compares as negative. An unknown type
    // leaves the index as it was initialised, just as an unknown code does.
    if (type < 0 || type >= static_cast<int>(std::size(s_info_ttb))) return;
    const TTable& table = s_info_ttb[type];
    for (size_t i = 0; i < table.count; ++i) {
        // The first match wins, so a repeated code further down a table would never be reached.
        if (table.entries[i].code == code) {
            m_index = table.entries[i].text;
            return;
        }
    }
}

std::wstring CStringInfo::GetInformation(int) const {
    // A negative index falls back to text 0, the general internal error. There is no upper check,
    // so every row must name an existing text. Type 3 with code 8, for example, ends at text 13,
    // the request to enter a password.
    return s_info_string_tb[m_index < 0 ? 0 : m_index];
}

void CStringHelper::string_replace(std::string& text, const std::string& from,
                                   const std::string& to) {
    // The text is changed in place; both overloads share the template, which is visible only in
    // this file.
    Replace(text, from, to);
}

void CStringHelper::string_replace(std::wstring& text, const std::wstring& from,
                                   const std::wstring& to) {
    Replace(text, from, to);
}

std::wstring CStringHelper::HtmlEncode(const std::wstring& text) {
    std::wstring out = text;
    // The ampersand has to go first: the later steps insert ampersands of their own, and these
    // would otherwise be escaped a second time.
    Replace(out, std::wstring(L"&"), std::wstring(L"&amp;"));
    Replace(out, std::wstring(L"\""), std::wstring(L"&quot;"));
    Replace(out, std::wstring(L"<"), std::wstring(L"&lt;"));
    Replace(out, std::wstring(L">"), std::wstring(L"&gt;"));
    return out;
}
