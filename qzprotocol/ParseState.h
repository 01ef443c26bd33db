// The three states of the Pelq parser, linked in a ring: start line -> header block -> body ->
// start line. Each works on the parser's buffer and its current message; see PelqParser.h.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace qzprotocol::pelq {

class CPelqParser;

class IParseState {
public:
    explicit IParseState(CPelqParser* owner) : m_owner(owner) {}
    virtual ~IParseState() = default;

    // True when this state's part of the message is complete and the parser moves on; false
    // when it waits for more input or has just raised a parse error.
    virtual bool TryToParse() = 0;

    const std::shared_ptr<IParseState>& NextState() const { return m_nextState; }
    void NextState(std::shared_ptr<IParseState> next) { m_nextState = std::move(next); }

protected:
    CPelqParser& Owner() const { return *m_owner; }

private:
    std::shared_ptr<IParseState> m_nextState;
    CPelqParser* m_owner;  // not owned: the parser owns the states
};

class CParseStartLine : public IParseState {
public:
    using IParseState::IParseState;
    bool TryToParse() override;

private:
    // A request line has the protocol tag after its first blank; a status line starts with it.
    bool IsRequest(std::string_view line) const;
    bool TryToParseRequestLine(std::string_view line);
    bool TryToParseStatusLine(std::string_view line);

    std::size_t m_scanFrom = 0;  // where the search for CR LF resumes on the next call
    bool m_ascii = false;        // the line being parsed is ASCII
};

class CParseHeaders : public IParseState {
public:
    using IParseState::IParseState;
    bool TryToParse() override;

private:
    // The offset of the CR LF CR LF that ends the block, or npos while it has not arrived; the
    // search resumes where the last call stopped and counts the line feeds on its way.
    std::size_t FindBlockEnd(std::string_view input);
    bool TryToParseHeaders(std::string_view block);
    bool TryToParseHeader(std::string_view line);

    std::size_t m_scanFrom = 0;    // where the search for the block end resumes
    std::size_t m_lineFeeds = 0;   // LF before m_scanFrom
    bool m_strayLineFeed = false;  // one of them without CR before it
    bool m_ascii = false;          // the block being parsed is ASCII
};

class CParseBody : public IParseState {
public:
    using IParseState::IParseState;
    bool TryToParse() override;

private:
    void TryToParseXmlBody();
    void RaiseMessageReceivedEvent();
};

}  // namespace qzprotocol::pelq
