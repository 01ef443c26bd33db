// Shared by the export and import tests: python3 as the independent reader of
// exported text files, and a store with its transfer object driven directly on
// the test's thread (queued slices are kept for the test to run).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "qhlib/HistoryExport.h"
#include "qhlib/QhDispatcher.h"
#include "qhlib/tests/HistoryTestSupport.h"

namespace qhlib_test {

// Every file below folder as python reads it back (utf-8-sig, newline=''):
// "FILE <path>" then "L <line>" per CRLF-ended line, files in path order. A
// second byte-order mark, a line not ended by CRLF or invalid UTF-8 shows as
// a "BAD" line.
inline std::string ReadExport(const std::string& folder) {
    static const char script[] = R"(
import os, sys
root = sys.argv[1]
out = []
paths = sorted(os.path.relpath(os.path.join(d, f), root)
               for d, dirs, files in os.walk(root) for f in files)
for rel in paths:
        p = os.path.join(root, rel)
        raw = open(p, 'rb').read()
        out.append('FILE ' + rel)
        if not raw.startswith(b'\xef\xbb\xbf'): out.append('BAD no mark')
        try:
            text = open(p, encoding='utf-8-sig', newline='').read()
        except UnicodeDecodeError:
            out.append('BAD utf-8'); continue
        if '\ufeff' in text: out.append('BAD second mark')
        if text and not text.endswith('\r\n'): out.append('BAD last line end')
        for line in text.split('\r\n')[:-1]:
            if '\n' in line or '\r' in line: out.append('BAD bare line end')
            out.append('L ' + line)
sys.stdout.buffer.write(('\n'.join(out) + '\n').encode('utf-8'))
)";
    auto result = qzsys_test::run({TALVEX_PYTHON, "-c", script, folder});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
}

// The same form built from what the test expects.
inline std::string ExpectExport(const std::map<std::string, std::vector<std::string>>& files) {
    std::string out;
    for (const auto& [name, lines] : files) {
        out += "FILE " + name + "\n";
        for (const auto& line : lines) out += "L " + line + "\n";
    }
    return out;
}

inline void Drain() {
    qhistroy::async::CQzFuncDispatcher::Instance().ProcessQzFuncDispatcherMessage();
}

// A store on a fresh file with its transfer object; queued tasks wait in
// `queued` until the test runs them.
struct DirectStore {
    explicit DirectStore(const std::string& file, const wchar_t* user = L"U") : path(file) {
        store.SetCurrentUser(user);
        EXPECT_TRUE(store.InitDB(W(file)));
        transfer = std::make_shared<qhistroy::CHistoryTransfer>(
            store,
            [this](qhistroy::Priority, qhistroy::Task task) { queued.push_back(std::move(task)); });
    }
    // Runs queued tasks (and the ones they queue) until none is left or
    // `limit` ran; the number run.
    int RunQueued(int limit = 1 << 30) {
        int ran = 0;
        while (!queued.empty() && ran < limit) {
            auto task = std::move(queued.front());
            queued.erase(queued.begin());
            task();
            ++ran;
        }
        return ran;
    }
    std::string Q(const std::string& sql) const { return Sql(path, sql); }

    std::string path;
    qhistroy::CDBThreadCache store;
    std::shared_ptr<qhistroy::CHistoryTransfer> transfer;
    std::vector<qhistroy::Task> queued;
};

}  // namespace qhlib_test
