// The stored accounts of this installation, owned by the framework (built
// before the global configuration manager and destroyed after it). Main thread.
#pragma once

namespace qzbiz {

class CAccountCache {
public:
    CAccountCache() = default;
    CAccountCache(const CAccountCache&) = delete;
    CAccountCache& operator=(const CAccountCache&) = delete;
};

}  // namespace qzbiz
