// A parsed tag document: its top-level nodes and the document type that its
// XHTML form starts with.
//
// Contract: the document owns its top-level list; the nodes are shared and
// have no parent. Parse never fails: any text gives some (possibly empty)
// node list. One thread uses a document at a time.
#pragma once

#include <memory>
#include <string>

#include "qztagparser/TagNodeCollection.h"

namespace qztagparser {

class CTagDocument {
public:
    CTagDocument();
    virtual ~CTagDocument() = default;

    CTagNodeCollection& Nodes() { return m_nodes; }
    const CTagNodeCollection& Nodes() const { return m_nodes; }
    const std::wstring& GetDocTypeXHTML() const { return m_docType; }
    void SetDocTypeXHTML(std::wstring docType) { m_docType = std::move(docType); }

    // The top-level nodes' markup; the document type is not written.
    std::wstring GetHTML() const;
    // The document type and CRLF (unless it is empty), then the nodes' XHTML.
    std::wstring GetXHTML();

    // Replaces the top-level nodes with those of text. keepText true keeps every
    // text run as read; false cleans the runs and drops those left empty.
    void Parse(const std::wstring& text, bool keepText);
    static std::shared_ptr<CTagDocument> Create(const std::wstring& text, bool keepText);

private:
    CTagNodeCollection m_nodes;
    std::wstring m_docType;
};

}  // namespace qztagparser
