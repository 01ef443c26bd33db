// Resume files are read back from disk, where a crash, another program or a
// full disk may have left anything: the index and list loaders must take any
// bytes without a crash, and a query on a broken list must find nothing.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qzftlib/FileIndexHelper.h"

using namespace qzftlib;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string dir = [] {
        char pattern[] = "/tmp/talvex-resume-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp") + "/";
    }();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const std::string name : {"p.tmp.index", "TalvexFtV5.xml"}) {
        FILE* f = std::fopen((dir + name).c_str(), "wb");
        if (!f) return 0;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    const std::wstring wdir(dir.begin(), dir.end());
    CFileIndexHelper::LoadTempIndexFile(wdir + L"p.tmp");
    CFileIndexHelper helper(wdir);
    TTransferQueryInfo result;
    // The partial copy never exists here, so nothing may be found.
    helper.QueryIndexInfoFromTempFile(L"", L"n", 1, L"u", result, kQueryFile);
    if (result.found) std::abort();
    helper.AddIndexFromTransferTempFile(TInnerTransferQueryInfo{false, L"n", 1, L"u", 5, L"/x"});
    helper.RemoveFromTransferTempFile(L"/x", L"n", L"u", 1);
    return 0;
}
