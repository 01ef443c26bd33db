// Attributes of a tag element and their ordered list.
//
// Contract: attributes are shared (std::shared_ptr); a list keeps them in the
// order they were added, duplicated names included, and lookups by name take
// the first match ignoring ASCII letter case. One thread uses a list at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qztagparser {

class CTagAttribute {
public:
    CTagAttribute() : m_name(L"Unnamed") {}
    CTagAttribute(std::wstring name, std::wstring value)
        : m_name(std::move(name)), m_value(std::move(value)) {}
    virtual ~CTagAttribute() = default;

    const std::wstring& GetName() const { return m_name; }
    void SetName(std::wstring name) { m_name = std::move(name); }
    const std::wstring& GetValue() const { return m_value; }
    void SetValue(std::wstring value) { m_value = std::move(value); }

    // name="value" as stored, or the bare name when the value is empty.
    std::wstring ToString() const;
    // The same with the value entity-escaped.
    std::wstring GetHTML() const;
    // XML form: an empty value is written name="" with the name lower-cased.
    std::wstring GetXHTML() const;
    // The attribute name GetXHTML writes.
    std::wstring GetXHTMLName() const;

private:
    std::wstring m_name;
    std::wstring m_value;
};

class CHtmlAttributeCollection {
public:
    CHtmlAttributeCollection() = default;
    virtual ~CHtmlAttributeCollection() = default;

    void Add(std::shared_ptr<CTagAttribute> attribute);
    void Add(std::wstring name, std::wstring value);
    // The caller keeps 0 <= i < Count().
    std::shared_ptr<CTagAttribute> GetAt(int i) const { return m_attributes[i]; }
    // Inserts before position i (0 <= i <= Count()); nothing is replaced.
    void SetAt(int i, std::shared_ptr<CTagAttribute> attribute);
    int IndexOf(const std::wstring& name) const;
    std::shared_ptr<CTagAttribute> FindByName(const std::wstring& name) const;
    int Count() const { return static_cast<int>(m_attributes.size()); }

    auto begin() const { return m_attributes.begin(); }
    auto end() const { return m_attributes.end(); }

private:
    std::vector<std::shared_ptr<CTagAttribute>> m_attributes;
};

}  // namespace qztagparser
