// Keyword searches through the flat interface (python's ctypes), compared
// with what the sqlite3 command's LIKE ... ESCAPE '/' finds on the same file.
#include <gtest/gtest.h>

#include <string>

#include "qhlib/tests/HistoryTestSupport.h"

namespace {

// The script edits a fixture file through python's sqlite3, then sends each keyword through the
// library and through the sqlite3 command and requires the same ids in time order. The texts come
// in pairs that a wrong match would mix up: '50%' and '500', 'a_b' and 'axb', 'ABC' and 'abc', the
// upper and lower case of a non-ASCII letter. esc doubles '/' before it escapes '%' and '_', since
// the other order would double the slashes it had just added: 'a_b' becomes '%a/_b%' and 'x/y'
// becomes '%x//y%'.
const char kSearchScript[] = R"PY(
import sys, os, subprocess, sqlite3, ctypes as C
sys.path.insert(0, sys.argv[1])
from history_fixture import *
lib_path, tmp = sys.argv[2], sys.argv[3]
path = os.path.join(tmp, 'h.dat')
con = make(path, [('A45', 45), ('B100', 100), ('C1000', 1000)])
texts = ['50%', '500', 'a_b', 'axb', 'ABC', 'abc', 'x/y', 'x//y', '\u00c4rger', '\u00e4rger',
         '\u4f60\u597d\u4e16\u754c', '\u4e16\u754c', 'smile \U0001F600 here', '100% sure']
n = 0
for peer in ('A45', 'B100', 'C1000'):
    for i, t in enumerate(texts):
        n += 1
        ts = tstr(900000 + n * 1000)
        con.execute("update message set body = ? || body, time = ?, date = ? where messageid = ?",
                    (t + ' ', ts, ts[:10], '%s-%d' % (peer, i)))
for i, t in enumerate(texts):
    ts = tstr(950000 + i * 1000)
    con.execute("insert into groupmessage values(?,?,?,?,?,?,?,?,?,?)",
                ('gm%d' % i, 'G', 'Grp', '', 'A45', 'Ann', t, ts[:10], 0xF000, ts))
    con.execute("insert into smsmessage values(?,?,?,?,?,?,?,?,?,?)",
                ('sm%d' % i, 'S%d' % (i % 2), '"Me"<U>', '"S"<S>', 0, t, '', ts, 4, ts[:10]))
    con.execute("insert into groupevent values(?,?,?,?,?,?,?,?,?)",
                ('ev%d' % i, '"Grp"<G>', 'Ann;A;1', '', t, '', ts, ts[:10], 7))
    con.execute("insert into message values(?,?,?,?,?,?,?,?,?,?)",
                ('sys%d' % i, 'SYS', '"S"<SYS>', '"Me"<U>', 2, t, 'ext ' + t, ts, 0x10000, ts[:10]))
    con.execute("insert into message values(?,?,?,?,?,?,?,?,?,?)",
                ('ft%d' % i, 'A45', '"N"<A45>', '"Me"<U>', 2, 'file', t, ts, 0x10, ts[:10]))
con.commit()

def esc(k):
    return '%' + k.replace('/', '//').replace('%', '/%').replace('_', '/_') + '%'
def cli(sql, *args):
    # The sqlite3 command with the values as literals (quotes doubled).
    lit = [("'" + a.replace("'", "''") + "'") if isinstance(a, str) else str(a) for a in args]
    for l in lit:
        sql = sql.replace('?', l, 1)
    out = subprocess.run(['sqlite3', '-batch', path, sql], capture_output=True, text=True, check=True).stdout
    return [l for l in out.split('\n') if l]

cl = Client(lib_path)
lib = cl.lib
Arr = C.POINTER(W)
CCB = C.CFUNCTYPE(None, Arg, ContactResult)
ccb = cl.callback(ContactResult, lambda e: e.id)
SCB = C.CFUNCTYPE(None, Arg, SmsResult)
scb = cl.callback(SmsResult, lambda e: e.id)
GCB = C.CFUNCTYPE(None, Arg, GroupResult)
gcb = cl.callback(GroupResult, lambda e: e.id)
class Date(C.Structure): _fields_ = [('y', C.c_int32), ('mo', C.c_int32), ('d', C.c_int32)]
PD = C.POINTER(Date)
class Cat(C.Structure): _fields_ = HEAD + [('kind', C.c_int32), ('tail', C.c_uint64 * 17)]  # the group-event tail is the widest
CatResult = paged(Cat)
KCB = C.CFUNCTYPE(None, Arg, CatResult)
kcb = cl.callback(CatResult, lambda e: (e.id, e.kind))
assert C.sizeof(Cat) == 192
lib.QhSearchContactsHistoryMessage.argtypes = [Arg, C.c_int32, C.c_int32, C.c_uint32, Arr, W, PD, CCB]
lib.QhSearchGroupHistoryMessage.argtypes = [Arg, C.c_uint32, Arr, C.c_int32, C.c_int32, W, PD, GCB]
lib.QhSearchSmsHistoryMessage.argtypes = [Arg, C.c_int32, C.c_int32, C.c_uint32, Arr, W, PD, C.c_int32, SCB]
lib.QhSearchCategoryHistoryMessage.argtypes = [Arg, C.c_int32, C.c_int32, W, PD, KCB]
lib.QhSearchSystemHistroyMessage.argtypes = [Arg, C.c_int32, C.c_int32, W, PD, C.c_void_p]
lib.QhSearchTransferFilesHistoryMessage.argtypes = [Arg, C.c_int32, C.c_int32, W, PD, C.c_void_p]
lib.QhSearchGroupEventHistoryMessage.argtypes = [Arg, C.c_int32, C.c_int32, W, PD, C.c_void_p]
def uris(*u): return (W * max(1, len(u)))(*u)

# Refusals: bad pages, null keyword, null array with a count, SMS mask first.
assert lib.QhSearchContactsHistoryMessage(Arg(99999, 1, 0), 1, 0, 1, uris('A45'), 'x', None, ccb) == -5
assert lib.QhSearchContactsHistoryMessage(Arg(99999, 1, 0), 1, 40, 1, uris('A45'), None, None, ccb) == -5
assert lib.QhSearchContactsHistoryMessage(Arg(99999, 1, 0), 1, 40, 2, None, 'x', None, ccb) == -5
assert lib.QhSearchContactsHistoryMessage(Arg(99999, 1, 0), 1, 40, 1, uris('A45'), 'x', None, ccb) == -2
assert lib.QhSearchSmsHistoryMessage(Arg(99999, 1, 0), 1, 40, 0, None, 'x', None, 1, scb) == -5
assert lib.QhSearchSmsHistoryMessage(Arg(99999, 1, 0), 1, 0, 0, None, 'x', None, 4, scb) == -5
assert lib.QhSearchGroupEventHistoryMessage(Arg(99999, 1, 0), 1, 40, None, None, None) == -5

cl.open(path)
def run(call):
    w = cl.next()
    assert call(Arg(cl.agent, w, 0)) == 0
    cl.wait(w)
    return cl.results[w]
def page_of(ids_sorted, page=-1):
    return page_rows(ids_sorted, page, 40)

keys = texts + ['50%', 'a_b', '/', '\u4e16', '\U0001F600', 'abc', '\u00e4', '', 'nothing at all', "it's"]
mask = 0x7FFF0CFF
for k in keys:
    pat = esc(k)
    # one peer
    want = cli("select messageid from message where peer = ? and messagetype = messagetype & ? and body like ? escape '/' order by time", 'C1000', mask, pat)
    code, page, pages, size, total, items = run(lambda a: lib.QhSearchContactsHistoryMessage(a, -1, 40, 1, uris('C1000'), k, None, ccb))
    xp, xps, xrows = page_of(want)
    assert (code, total, page, pages) == (0, len(want), xp, xps) and items == xrows, (k, total, len(want), items[:3], xrows[:3])
    # several peers
    want = cli("select messageid from message where peer in ('A45','B100') and messagetype = messagetype & ? and body like ? escape '/' order by time", mask, pat)
    code, page, pages, size, total, items = run(lambda a: lib.QhSearchContactsHistoryMessage(a, 1, 40, 2, uris('A45', 'B100'), k, None, ccb))
    assert total == len(want) and items == page_of(want, 1)[2], (k, total, len(want))
    # groups, SMS over all peers, events
    want = cli("select messageid from groupmessage where receiveruri = 'G' and body like ? escape '/' order by time", pat)
    assert run(lambda a: lib.QhSearchGroupHistoryMessage(a, 1, uris('G'), -1, 40, k, None, gcb))[5] == want, k
    want = cli("select messageid from smsmessage where messagetype = messagetype & 4 and body like ? escape '/' order by time", pat)
    assert run(lambda a: lib.QhSearchSmsHistoryMessage(a, -1, 40, 0, None, k, None, 4, scb))[5] == want, k
    want = cli("select messageid from smsmessage where peer = 'S1' and messagetype = messagetype & 4 and body like ? escape '/' order by time", pat)
    assert run(lambda a: lib.QhSearchSmsHistoryMessage(a, -1, 40, 1, uris('S1'), k, None, 4, scb))[5] == want, k

# The literal characters: "50%" is not "500", "a_b" not "axb", Latin case only.
one = lambda k: run(lambda a: lib.QhSearchGroupHistoryMessage(a, 1, uris('G'), -1, 40, k, None, gcb))[5]
assert one('50%') == ['gm0'] and one('a_b') == ['gm2'] and one('x/y') == ['gm6']
assert one('abc') == ['gm4', 'gm5'] and one('\u00e4rger') == ['gm9']
assert one('\u4e16\u754c') == ['gm10', 'gm11'] and one('\U0001F600') == ['gm12']

# The date filter is strictly later: rows of that very day are not found.
all_days = cli("select distinct date from message where peer = 'C1000' and body like '%' order by date")
d = all_days[len(all_days) // 2]
want = cli("select messageid from message where peer = ? and messagetype = messagetype & ? and date > ? and body like '%' order by time", 'C1000', mask, d)
y, m, dd = map(int, d.split('-'))
code, page, pages, size, total, items = run(lambda a: lib.QhSearchContactsHistoryMessage(a, 1, 40, 1, uris('C1000'), '', C.pointer(Date(y, m, dd)), ccb))
assert total == len(want) and items == page_of(want, 1)[2], (total, len(want))
assert all(r[0] > d for r in con.execute("select date from message where messageid in (%s)" % ','.join('?' * len(items)), items))

# No contacts: all four values 0.
assert run(lambda a: lib.QhSearchContactsHistoryMessage(a, 1, 40, 0, None, 'a', None, ccb))[1:] == (0, 0, 40 * 0, 0, [])

# Category: system, transfer and add-buddy kinds with events, events as 0x1000.
code, page, pages, size, total, items = run(lambda a: lib.QhSearchCategoryHistoryMessage(a, -1, 40, '\u4e16\u754c', None, kcb))
assert sorted(items) == sorted([('sys10', 0x10000), ('sys11', 0x10000), ('ev10', 0x1000), ('ev11', 0x1000)]), items
con.close()
cl.close()
assert subprocess.run(['sqlite3', path, "select count(*) from sqlite_master where name like 'temp%'"], capture_output=True, text=True).stdout == '0\n'
print('ok')
)PY";

// The contact searches expect rows whose type bits all lie inside the mask: with 0x7FFF0CFF a
// transfer row of type 0x10 stays, while 0x1000 & mask is 0, so such a row would drop out. Bad
// arguments must give -5 even for agent 99999, and good ones -2, so arguments are checked before
// the agent. The transfer rows hold the keyword only in the column after body, so the category
// search expects sys10, sys11, ev10 and ev11 but no ft row. At the end no table whose name starts
// with temp may be left in the file.
TEST(HistorySearchTest, SearchesFindWhatTheSqliteCommandsLikeFinds) {
#ifndef QHLIB_CTYPES_MODULE
    // The macro names the library that ctypes loads and is also an argument of the run below, so
    // that branch cannot compile without it. Skipping keeps the test in the report as skipped,
    // where leaving it out would hide that the searches were not compared.
    GTEST_SKIP() << "sanitizer builds have no module for python to load";
#else
    // The script creates h.dat under this folder's path and reaches it from three sides: its own
    // connection, the library and the sqlite3 command. The object belongs to the test body, so it
    // outlasts the python process.
    qzsys_test::TempDir dir;
    // With -c the script text itself is the program, so the arguments after it start at
    // sys.argv[1]. The script fixes their order: the test folder goes to the front of sys.path so
    // that history_fixture can be imported, then comes the library for Client, then the folder for
    // h.dat.
    auto r = qzsys_test::run(
        {TALVEX_PYTHON, "-c", kSearchScript, QHLIB_TEST_DIR, QHLIB_CTYPES_MODULE, dir.path()});
    // A failed python assert ends the process with exit code 1 and a traceback on stderr. Many of
    // the asserts carry the keyword and the counts or ids as their message, so printing err here
    // shows which search went wrong.
    ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
    // The script prints ok as its last statement, so this line proves that it ran to its end. The
    // exact comparison also fails on anything else that reaches stdout.
    EXPECT_EQ(r.out, "ok\n");
#endif
}

}  // namespace
