// Filters with which an appender picks the records it writes.
//
// Filters are built once and never change; `Decide` only reads, so one filter may be asked from
// any thread. An appender asks its filters in the order they were added: the first answer that
// is not neutral decides (deny: not written; accept: written at once), and a record that every
// filter lets through is written. With the filters below, a list of filters is an AND of their
// tests.
#pragma once

#include <memory>
#include <string>

#include "qzsys/Layout.h"

namespace qzsys::logimpl {

enum EFilterDecision : int {
    eFilterDeny = 0,
    eFilterNeutral = 1,  // no objection: ask the next filter
    eFilterAccept = 2,
};

class IFilter {
public:
    virtual ~IFilter() = default;
    virtual EFilterDecision Decide(const CLoggingInfo& info) const = 0;
};

class CFilterSkeleton : public IFilter {};

using IFilterPtr = std::shared_ptr<IFilter>;

// Neutral when the mask and the record's level share a bit.
class CLevelMatchFilter : public CFilterSkeleton {
public:
    explicit CLevelMatchFilter(int levelMask) : m_levelMask(levelMask) {}
    EFilterDecision Decide(const CLoggingInfo& info) const override;

private:
    int m_levelMask;
};

// Neutral for records of the one category.
class CCategoryMatchFilter : public CFilterSkeleton {
public:
    explicit CCategoryMatchFilter(ELogCategory category) : m_category(category) {}
    EFilterDecision Decide(const CLoggingInfo& info) const override;

private:
    ELogCategory m_category;
};

// Common test of the three text filters: neutral when the pattern is empty, the record's text is
// empty, or the text contains the pattern (exact, case-sensitive).
class CTextMatchFilter : public CFilterSkeleton {
public:
    explicit CTextMatchFilter(std::wstring pattern) : m_pattern(std::move(pattern)) {}

protected:
    EFilterDecision Match(const std::wstring& text) const;

private:
    std::wstring m_pattern;
};

class CSubCategoryMatchFilter : public CTextMatchFilter {
public:
    using CTextMatchFilter::CTextMatchFilter;
    EFilterDecision Decide(const CLoggingInfo& info) const override {
        return Match(info.GetSubCategory());
    }
};

class CSummaryMatchFilter : public CTextMatchFilter {
public:
    using CTextMatchFilter::CTextMatchFilter;
    EFilterDecision Decide(const CLoggingInfo& info) const override {
        return Match(info.GetSummary());
    }
};

class CDetailMatchFilter : public CTextMatchFilter {
public:
    using CTextMatchFilter::CTextMatchFilter;
    EFilterDecision Decide(const CLoggingInfo& info) const override {
        return Match(info.GetDetail());
    }
};

class CDenyAllFilter : public CFilterSkeleton {
public:
    EFilterDecision Decide(const CLoggingInfo&) const override { return eFilterDeny; }
};

}  // namespace qzsys::logimpl
