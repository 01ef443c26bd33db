// Results of asynchronous business operations.
//
// Contract: every asynchronous operation of the business layer ends by calling
// its completion exactly once, on the main thread, with a CAsyncResult (or a
// class derived from it). Failures travel as the status code, never as
// exceptions. A result nobody set reads as failed (code 1).
//
// Status code = operation * 10000 + kind * 1000 + detail, where kind is one of
// EAsyncResultKind and the detail is the HTTP status, the Pelq status or a
// number of the operation's own. The client interface hands the code to the
// user interface unchanged.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qzsys::xml {
class CXmlNode;
}

namespace qzbiz {

class CContact;

// The step of an operation that failed; the middle digit of a status code.
enum EAsyncResultKind {
    ASYNC_KIND_HTTP = 1,   // detail: HTTP status (or the queue's substitute), 2 on time-out
    ASYNC_KIND_PELQ = 2,   // detail: 1 not sent or connection failed, 2 timed out, else Pelq status
    ASYNC_KIND_LOCAL = 3,  // detail: a check of the operation's own
};

class CAsyncResult {
public:
    CAsyncResult() = default;
    CAsyncResult(const CAsyncResult&) = default;
    CAsyncResult& operator=(const CAsyncResult&) = default;
    virtual ~CAsyncResult() = default;

    void SetOk() { m_statusCode = 0; }
    bool IsOK() const { return m_statusCode == 0; }
    int SetStatusCode(int operation, int kind, int detail) {
        m_statusCode = ComposeStatusCode(operation, kind, detail);
        return m_statusCode;
    }
    int GetStatusCode() const { return m_statusCode; }

    static constexpr int ComposeStatusCode(int operation, int kind, int detail) {
        return operation * 10000 + kind * 1000 + detail;
    }

    // Filled from a 409 or 494 answer's <results><reason text=".." refer-url=".."/>
    // and read by the client interface when it reports the refusal.
    std::wstring m_reasonText;
    std::wstring m_referenceUrl;

private:
    int m_statusCode = 1;
};

class CAsyncGetUriResult : public CAsyncResult {
public:
    const std::wstring& GetUri() const { return m_uri; }
    void SetUri(const std::wstring& uri) { m_uri = uri; }
    const std::wstring& GetMobileNO() const { return m_mobileNo; }
    void SetMobileNo(const std::wstring& mobileNo) { m_mobileNo = mobileNo; }

private:
    std::wstring m_uri;
    std::wstring m_mobileNo;
};

class CAsyncBatchAddBuddyResult : public CAsyncResult {
public:
    using ContactList = std::vector<std::shared_ptr<CContact>>;

    // A copy: the contacts themselves are shared with the result.
    ContactList GetContactList() const { return m_contacts; }
    void SetContactList(ContactList contacts) { m_contacts = std::move(contacts); }

private:
    ContactList m_contacts;
};

// The service's refusals: answers 409 and 494 carry a reason to show and a web
// address to point the user to, as <results><reason text=".." refer-url=".."/>.
constexpr int kPelqStatusConflict = 409;
constexpr int kPelqStatusRefused = 494;

// For an answer whose status is 494, or 409 when `accept409`: takes the reason
// text and reference URL from the answer's body (either may be missing), sets
// the code (operation, Pelq kind, status) and returns true. Any other status
// leaves the result alone and returns false: the calling manager decides.
bool SetRefusalFromAnswer(CAsyncResult& result, int operation, int status,
                          const qzsys::xml::CXmlNode* body, bool accept409 = true);

using AsyncCallback = std::function<void(const CAsyncResult&)>;

// The completion for callers that start an operation without wanting its result.
struct CEmptyCallback {
    void operator()(const CAsyncResult&) const noexcept {}
};
inline constexpr CEmptyCallback empty_callback{};

}  // namespace qzbiz
