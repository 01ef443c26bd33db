// Days, recent lists and message contexts through the flat interface, driven
// by python's ctypes on files python filled, compared with python's own reading.
#include <gtest/gtest.h>

#include <string>

#include "qhlib/tests/HistoryTestSupport.h"

namespace {

// The ctypes structures repeat the C records field by field, and ctypes checks neither order nor
// width, so a change to a record must be made here too. Each query goes through run, which takes a
// fresh word, expects 0 from the call, waits for that word and returns what the callback stored
// under it. The callbacks turn records into Python tuples before they return, so the comparisons
// never touch the library's memory afterwards. The callback objects stay in global names because
// ctypes does not keep them alive, and a collected one would crash when called.
const char kContextScript[] = R"PY(
import sys, os, random, sqlite3, ctypes as C
sys.path.insert(0, sys.argv[1])
from history_fixture import *
lib_path, tmp = sys.argv[2], sys.argv[3]
path = os.path.join(tmp, 'h.dat')
con = make(path, [('A45', 45), ('B100', 100), ('C1000', 1000)])
for i in range(100):
    ts = tstr(400000 + i * 11)
    con.execute("insert into groupevent values(?,?,?,?,?,?,?,?,?)",
                ('e%d' % i, '"Grp"<G%d>' % (i % 3), 'Ann;A;1', 'Bob;B;2', 'ev %d' % i, '', ts, ts[:10], 5))
for i in range(30):
    ts = tstr(500000 + i * 17)
    con.execute("insert into smsmessage values(?,?,?,?,?,?,?,?,?,?)",
                ('s%d' % i, 'S', '"Me"<U>', '"Sy"<S>', 0, 'sms %d' % i, '', ts, 4 if i % 2 else 8, ts[:10]))
for peer, t in (('A45', '2015-01-01 00:00:00.000'), ('B100', '2016-01-01 00:00:00.000'), ('C1000', ''), ('Z', '2014-01-01 00:00:00.000')):
    con.execute("insert into latest values(?,?,?,?,?)", (peer, 'N' + peer, 0, '9' + peer, t))
con.commit()

cl = Client(lib_path)
lib = cl.lib
class Date(C.Structure): _fields_ = [('y', C.c_int32), ('mo', C.c_int32), ('d', C.c_int32)]
class MDate(C.Structure): _fields_ = [('date', Date), ('id', W), ('key', W)]
class DateResult(C.Structure): _fields_ = [('count', C.c_uint32), ('items', C.POINTER(MDate))]
class Recent(C.Structure): _fields_ = [('p', Party), ('time', Time)]
class RecentResult(C.Structure): _fields_ = [('count', C.c_uint32), ('items', C.POINTER(Recent))]
class RecentSms(C.Structure): _fields_ = [('kind', C.c_int32), ('time', Time)]
class RecentSmsResult(C.Structure): _fields_ = [('count', C.c_uint32), ('items', C.POINTER(RecentSms))]
class ContactTail(C.Structure):
    _fields_ = [('sender', Party), ('receivers', C.POINTER(Party)), ('count', C.c_uint32),
                ('slotA', C.c_void_p), ('slotB', C.c_void_p)]
class GroupTail(C.Structure):
    _fields_ = [('body', W), ('extend', W), ('sender', Party), ('gid', W), ('gname', W), ('word', C.c_uint32)]
class Tail(C.Union): _fields_ = [('group', GroupTail), ('contact', ContactTail)]
class Ctx(C.Structure): _fields_ = HEAD + [('kind', C.c_int32), ('tail', Tail)]
class CtxResult(C.Structure):
    _fields_ = [('count', C.c_uint32), ('items', C.POINTER(Ctx)), ('page', C.c_int32),
                ('pages', C.c_int32), ('pageSize', C.c_int32)]
class Event(C.Structure):
    _fields_ = HEAD + [('gid', W), ('gname', W), ('word', C.c_uint32), ('kind', C.c_uint8),
                       ('body', W), ('extend', W), ('sender', Party), ('receivers', C.POINTER(Party)),
                       ('count', C.c_uint32)]
EventResult = paged(Event)

results = {}
def keep(word, value): cl.results[word] = value
DCB = C.CFUNCTYPE(None, Arg, DateResult)
dcb = DCB(lambda a, r: keep(a.word, (a.result, [((r.items[i].date.y, r.items[i].date.mo, r.items[i].date.d), r.items[i].id, r.items[i].key) for i in range(r.count)])))
RCB = C.CFUNCTYPE(None, Arg, RecentResult)
rcb = RCB(lambda a, r: keep(a.word, [(r.items[i].p.uri, r.items[i].p.number, tuple_time(r.items[i].time)) for i in range(r.count)]))
TCB = C.CFUNCTYPE(None, Arg, RecentSmsResult)
tcb = TCB(lambda a, r: keep(a.word, [(r.items[i].kind, tuple_time(r.items[i].time)) for i in range(r.count)]))
XCB = C.CFUNCTYPE(None, Arg, CtxResult)
xcb = XCB(lambda a, r: keep(a.word, (a.result, r.page, r.pages, r.pageSize, [(r.items[i].id, r.items[i].kind, r.items[i].tail.contact.sender.uri) for i in range(r.count)])))
ECB = C.CFUNCTYPE(None, Arg, EventResult)
ecb = ECB(lambda a, r: keep(a.word, (r.page, r.pages, r.total, [r.items[i].id for i in range(r.count)])))
SCB = C.CFUNCTYPE(None, Arg, SmsResult)
scb = cl.callback(SmsResult, lambda e: e.id)
lib.QhQueryContactMessageDates.argtypes = [Arg, W, DCB]
lib.QhQuerySmsHistoryMessageDates.argtypes = [Arg, W, C.c_int32, DCB]
lib.QhQueryGroupEventDates.argtypes = [Arg, DCB]
lib.QhQueryRecentlyContactInfo.argtypes = [Arg, C.c_uint32, RCB]
lib.QhQueryRecentlyCategorytime.argtypes = [Arg, TCB]
lib.QhQueryMessageContext.argtypes = [Arg, W, C.c_uint32, XCB]
lib.QhQueryMessageContextByID.argtypes = [Arg, W, W, C.c_uint32, XCB]
lib.QhQueryGroupEventContext.argtypes = [Arg, W, W, C.c_uint32, ECB]
lib.QhQuerySmsHistoryMessageContext.argtypes = [Arg, W, W, C.c_uint32, SCB]

assert lib.QhQueryMessageContext(Arg(99999, 1, 0), None, 40, xcb) == -5
assert lib.QhQueryMessageContext(Arg(99999, 1, 0), 'x', 0, xcb) == -5
assert lib.QhQueryGroupEventContext(Arg(99999, 1, 0), 'x', 'y', 0, ecb) == -5
assert lib.QhQueryGroupEventContext(Arg(99999, 1, 0), 'x', None, 4, ecb) == -5
assert lib.QhQueryContactMessageDates(Arg(99999, 1, 0), None, dcb) == -5
assert lib.QhQueryContactMessageDates(Arg(99999, 1, 0), 'A45', dcb) == -2

cl.open(path)
def run(call):
    w = cl.next()
    assert call(Arg(cl.agent, w, 0)) == 0
    cl.wait(w)
    return cl.results[w]

def days(sql, args):
    out = {}
    for t, mid, d in con.execute(sql, args):
        if d not in out or t > out[d][0]:
            out[d] = (t, mid)
    return [(tuple(int(x) for x in d.split('-')), out[d][1]) for d in sorted(out)]

for peer in ('A45', 'B100', 'C1000'):
    code, got = run(lambda a: lib.QhQueryContactMessageDates(a, peer, dcb))
    want = days("select time, messageid, date from message where peer = ?", (peer,))
    assert code == 0 and [(g[0], g[1]) for g in got] == want and {g[2] for g in got} == {peer}, peer
code, got = run(lambda a: lib.QhQuerySmsHistoryMessageDates(a, 'S', 4, dcb))
want = days("select time, messageid, date from smsmessage where peer = 'S' and messagetype = messagetype & 4", ())
assert [(g[0], g[1]) for g in got] == want and {g[2] for g in got} == {'sms+S'}
code, got = run(lambda a: lib.QhQueryGroupEventDates(a, dcb))
assert len(got) == len({r[0] for r in con.execute("select date from groupevent")}) and all(g[2].startswith('ge+G') for g in got)

# Latest: newest first, an empty latest text is left out.
got = run(lambda a: lib.QhQueryRecentlyContactInfo(a, 4, rcb))
assert got == [('B100', '9B100', '2016-01-01 00:00:00.000'), ('A45', '9A45', '2015-01-01 00:00:00.000'),
               ('Z', '9Z', '2014-01-01 00:00:00.000')], got
assert len(run(lambda a: lib.QhQueryRecentlyContactInfo(a, 1, rcb))) == 1
got = run(lambda a: lib.QhQueryRecentlyCategorytime(a, tcb))
assert got[-1] == (0x1000, con.execute("select max(time) from groupevent").fetchone()[0]) and got[0][0] == 1, got

# Contexts: the page that holds the message, as pages are counted.
rnd = random.Random(3)
for peer, n in (('A45', 45), ('C1000', 1000)):
    rows = [r[0] for r in con.execute("select messageid from message where peer = ? order by time", (peer,))]
    for idx in rnd.sample(range(n), 12) + [0, n - 1]:
        mid = rows[idx]
        later = n - 1 - idx
        pages = (n + 39) // 40
        want_page = pages - later // 40
        for call in (lambda a: lib.QhQueryMessageContextByID(a, mid, peer, 40, xcb),
                     lambda a: lib.QhQueryMessageContext(a, mid, 40, xcb)):
            code, page, rpages, size, items = run(call)
            _, _, xrows = page_rows(rows, want_page, 40)
            assert (code, page, rpages, size) == (0, want_page, pages, 40), (peer, idx, page)
            assert [i[0] for i in items] == xrows and mid in xrows, (peer, idx)
            assert items[0][1] == 1 and items[0][2] in (peer, 'U')
# Unknown message: nothing, all counts 0.
assert run(lambda a: lib.QhQueryMessageContextByID(a, 'nope', 'A45', 40, xcb)) == (0, 0, 0, 0, [])

# Group events: 10 newer than the one asked for -> page 3; 45 newer -> page 2.
ev = [r[0] for r in con.execute("select messageid from groupevent order by time")]
assert run(lambda a: lib.QhQueryGroupEventContext(a, ev[89], '', 40, ecb)) == (3, 3, 100, ev[60:])
assert run(lambda a: lib.QhQueryGroupEventContext(a, ev[54], '', 40, ecb)) == (2, 3, 100, ev[20:60])

# SMS context: only under "sms+", only the message's own kind.
assert run(lambda a: lib.QhQuerySmsHistoryMessageContext(a, 's3', 'S', 40, scb))[5] == []
code, page, pages, size, total, items = run(lambda a: lib.QhQuerySmsHistoryMessageContext(a, 's3', 'sms+S', 40, scb))
assert items == ['s%d' % i for i in range(1, 30, 2)] and (page, pages) == (1, 1), items
assert run(lambda a: lib.QhQuerySmsHistoryMessageContext(a, 's3', 'sms+T', 40, scb))[:3] == (0, 0, 0)
cl.close()
print('ok')
)PY";

// Expected answers come from SQL on the connection that filled the file, committed before the
// agent opens it. For contexts, the page follows from the number of newer rows: in A45, index 3
// has 41 newer rows, so the page is 2 - 41 // 40 = 1, which holds the five oldest rows; index 44
// has none newer and gives page 2. For days, the latest message of each date stands for that date.
// Bad arguments sent to the unknown agent 99999 must give -5 and good ones -2, which fixes the
// order of the checks: arguments first, then the agent.
TEST(HistoryContextTest, DaysRecentListsAndContextsEqualPythonsReading) {
#ifndef QHLIB_CTYPES_MODULE
    // Without the module macro the test is reported as skipped, not passed, and the branch that
    // names the macro is never compiled, so such a build still compiles.
    GTEST_SKIP() << "sanitizer builds have no module for python to load";
#else
    // Must outlive the run below, because the script creates h.dat inside it and the agent opens
    // that same file. A fresh directory also matters: the script fills its tables from scratch and
    // expects exact row counts.
    qzsys_test::TempDir dir;
    // With -c, python sets sys.argv[0] to "-c", so the three paths arrive as argv 1 to 3: the
    // directory that holds history_fixture, the library to load, and the scratch directory. Their
    // order must match the script's reads. The first one has to be put on sys.path before the star
    // import, which supplies make, Client, Party, page_rows and the other names the script uses
    // without defining them. Running python as a separate process also means a crash in the
    // library shows up here as a failed exit, not as the end of this test program.
    auto r = qzsys_test::run(
        {TALVEX_PYTHON, "-c", kContextScript, QHLIB_TEST_DIR, QHLIB_CTYPES_MODULE, dir.path()});
    // A failed assert in the script ends python with a nonzero status and its traceback goes to
    // stderr, so that text is printed first; it names the script line and often the peer or the
    // answer received.
    ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
    // The script prints this as its last statement, after the client is closed, so an exact match
    // shows that it ran to the end. It also means that any extra print left in the script or the
    // fixture fails the test.
    EXPECT_EQ(r.out, "ok\n");
#endif
}

}  // namespace
