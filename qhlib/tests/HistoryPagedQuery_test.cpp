// Paged reads driven through the flat interface by python's ctypes, on files
// python filled itself, compared with python slicing the time-sorted rows.
#include <gtest/gtest.h>

#include <string>

#include "qhlib/tests/HistoryTestSupport.h"

namespace {

// Runs in a python process of its own. It fills h.dat, opens it through the library with ctypes,
// and compares what each callback received with rows it selects by SQL and cuts with page_rows.
// Contact, SMS and group pages are full from the newest end, so any remainder falls on page 1: 100
// rows at 40 a page give 20, 40 and 40. The user's own sent SMS go the other way, newest first
// from page 1. Of the 100 SMS to S, 66 are from the user, and with the 7 notes that makes 73, or
// pages of 40 and 33.
const char kPagedScript[] = R"PY(
import sys, os, sqlite3, ctypes as C
sys.path.insert(0, sys.argv[1])
from history_fixture import *
lib_path, tmp = sys.argv[2], sys.argv[3]
path = os.path.join(tmp, 'h.dat')
con = make(path, [('A45', 45), ('B100', 100), ('C1000', 1000)])
# SMS to S, some sent by the user; chats with the user as peer (own notes).
for i in range(100):
    ts = tstr(100000 + i * 13)
    snd = '"Me"<U>' if i % 3 else '"Sy"<S>'
    con.execute("insert into smsmessage values(?,?,?,?,?,?,?,?,?,?)",
                ('s%d' % i, 'S', snd, '"Sy"<S>', i % 5, 'sms %d' % i, '', ts, 4, ts[:10]))
for i in range(7):
    ts = tstr(200000 + i)
    con.execute("insert into message values(?,?,?,?,?,?,?,?,?,?)",
                ('own%d' % i, 'U', '"Me"<U>', '"Me"<U>', 0, 'note %d' % i, '', ts, 4, ts[:10]))
for i in range(45):
    ts = tstr(300000 + i * 3)
    con.execute("insert into groupmessage values(?,?,?,?,?,?,?,?,?,?)",
                ('g%d' % i, 'G', 'Grp', 'nick%d' % i, 'A45', 'Ann', 'gbody %d' % i, ts[:10], 0xF000, ts))
# A row whose receiver text does not parse.
con.execute("insert into message values(?,?,?,?,?,?,?,?,?,?)",
            ('bad', 'D', '"N"<D>', '', 0, 'no receivers', '', tstr(5), 1, tstr(5)[:10]))
con.execute("insert into message values(?,?,?,?,?,?,?,?,?,?)",
            ('bad2', 'D', '"N"<D>', '"Me"<U>', 0, 'fine', '', tstr(6), 1, tstr(6)[:10]))
con.commit()

cl = Client(lib_path)
lib = cl.lib
def contact(e):
    return (e.id, e.peer, e.sender.uri, e.sender.name, e.sender.number, e.kind,
            C.wstring_at(e.slotA) if e.slotA else None, tuple_time(e.time),
            [(e.receivers[i].uri, e.receivers[i].name) for i in range(e.count)])
def sms(e):
    return (e.id, e.peer, e.sender.uri, e.body, e.kind, e.status, tuple_time(e.time))
def group(e):
    return (e.id, e.peer, e.body, e.extend, e.sender.uri, e.sender.name, e.gid, e.gname, tuple_time(e.time))
ccb = cl.callback(ContactResult, contact)
scb = cl.callback(SmsResult, sms)
gcb = cl.callback(GroupResult, group)
CCB = C.CFUNCTYPE(None, Arg, ContactResult)
lib.QhQueryContactHistoryMessage.argtypes = [Arg, C.c_int32, C.c_int32, W, CCB]
lib.QhQueryContactHistoryMessageByDate.argtypes = [Arg, C.c_int32, C.c_int32, W, CCB, W]
SCB = C.CFUNCTYPE(None, Arg, SmsResult)
lib.QhQuerySmsHistoryMessage.argtypes = [Arg, W, C.c_int32, C.c_int32, C.c_int32, SCB]
lib.QhQueryCurrentUserSendSmsHistoryMessage.argtypes = [Arg, C.c_int32, C.c_int32, C.c_int32, SCB]
GCB = C.CFUNCTYPE(None, Arg, GroupResult)
lib.QhQueryGroupHistoryMessage.argtypes = [Arg, C.c_int32, C.c_int32, W, GCB]

# Refusals come before the agent lookup and queue nothing.
for size in (0, -1, -40):
    assert lib.QhQueryContactHistoryMessage(Arg(99999, 1, 0), 1, size, 'A45', ccb) == -5
assert lib.QhQueryContactHistoryMessage(Arg(99999, 1, 0), 1, 40, 'A45', ccb) == -2
assert lib.QhQueryContactHistoryMessage(Arg(99999, 1, 0), 2**31 - 1, 40, 'A45', ccb) == -5
assert lib.QhQueryContactHistoryMessage(Arg(99999, 1, 0), 1, 40, None, ccb) == -5
assert lib.QhQuerySmsHistoryMessage(Arg(99999, 1, 0), None, 1, 40, 4, scb) == -5
assert lib.QhQueryContactHistoryMessageByDate(Arg(99999, 1, 0), -1, 40, 'A45', ccb, None) == -5

cl.open(path)
def run(call):
    w = cl.next()
    assert call(Arg(cl.agent, w, 0)) == 0
    cl.wait(w)
    return cl.results[w]

def expect_contact(peer):
    rows = con.execute("select messageid, peer, senderid, body, time, receiverids from message "
                       "where peer = ? and messagetype = messagetype & ? order by time", (peer, 0x7FFF0FFF)).fetchall()
    return rows

def ident(t):
    import re
    return re.findall(r'"([^"]*)"<([^>]*)>', t)

checked = 0
for peer, n in (('A45', 45), ('B100', 100), ('C1000', 1000)):
    rows = expect_contact(peer)
    assert len(rows) == n
    pages = (n + 39) // 40
    for page in sorted({-1, 0, 1, 2, 3, pages // 2, pages - 1, pages, pages + 1, 10**6}):
        code, rpage, rpages, size, total, items = run(
            lambda a: lib.QhQueryContactHistoryMessage(a, page, 40, peer, ccb))
        xpage, xpages, xrows = page_rows(rows, page, 40)
        assert (code, rpage, rpages, size, total) == (0, xpage, xpages, 40, n), (peer, page, rpage, rpages)
        assert [i[0] for i in items] == [r[0] for r in xrows], (peer, page)
        for it, r in zip(items, xrows):
            s = ident(r[2])[0]
            assert it[1] == peer and it[2] == s[1] and it[3] == s[0] and it[6] == r[3] and it[7] == r[4], it
            assert it[4] == ('9' + s[1] if s[1] != 'U' else '1'), it
            assert it[8] == [(b, a) for a, b in ident(r[5])], it
        checked += 1

# 45 rows: page 1 holds the oldest 5; 2, 3, 0 and -1 the newest 40 as page 2.
rows = expect_contact('A45')
assert [i[0] for i in run(lambda a: lib.QhQueryContactHistoryMessage(a, 1, 40, 'A45', ccb))[5]] == [r[0] for r in rows[:5]]

# By date: the page holding the oldest message dated on or after the day.
rows = expect_contact('C1000')
dates = sorted({r[4][:10] for r in rows})
for d in [dates[0], '2000-01-01', dates[len(dates) // 3], dates[-1], '2999-01-01']:
    later = con.execute("select count(*) from message where peer = ? and messagetype = messagetype & ? and date >= ?",
                        ('C1000', 0x7FFF0FFF, d)).fetchone()[0]
    pages = 25
    want = pages if later == 0 else pages - ((later + 39) // 40) + 1
    code, rpage, rpages, size, total, items = run(
        lambda a: lib.QhQueryContactHistoryMessageByDate(a, -1, 40, 'C1000', ccb, d))
    xpage, _, xrows = page_rows(rows, want, 40)
    assert (rpage, rpages, total) == (want, 25, 1000) and [i[0] for i in items] == [r[0] for r in xrows], (d, rpage)
    if later:
        oldest = [r[0] for r in rows if r[4][:10] >= d][0]
        assert oldest in [i[0] for i in items], d

# A row with an unparsable receiver text is left out, and out of the count.
code, rpage, rpages, size, total, items = run(lambda a: lib.QhQueryContactHistoryMessage(a, 1, 40, 'D', ccb))
assert (total, rpages) == (1, 1) and [i[0] for i in items] == ['bad2'], items

# SMS of one peer: peer "sms+" and the stored kind and status.
srows = con.execute("select messageid, status from smsmessage where peer='S' order by time").fetchall()
for page in (1, 2, 3, -1):
    code, rpage, rpages, size, total, items = run(lambda a: lib.QhQuerySmsHistoryMessage(a, 'S', page, 40, 4, scb))
    xpage, xpages, xrows = page_rows(srows, page, 40)
    assert (rpage, rpages, total) == (xpage, xpages, 100)
    assert [(i[0], i[1], i[5]) for i in items] == [(r[0], 'sms+S', r[1]) for r in xrows]

# Own-sent SMS: newest first, the page read is the page reported.
own = con.execute("select messageid from (select messageid, time from smsmessage where senderid like '%<U>' "
                  "and messagetype = messagetype & 4 union all select messageid, time from message where peer = 'U' "
                  "and messagetype = messagetype & 4) order by time desc").fetchall()
own = [r[0] for r in own]
assert len(own) == 73
for page, want in ((1, 1), (2, 2), (3, 2), (7, 2), (-1, 2)):
    code, rpage, rpages, size, total, items = run(
        lambda a: lib.QhQueryCurrentUserSendSmsHistoryMessage(a, page, 40, 4, scb))
    assert (code, rpage, rpages, total) == (0, want, 2, 73), (page, rpage, rpages, total)
    assert [i[0] for i in items] == own[(want - 1) * 40: want * 40], page
# The scratch copy never reaches the user's file.
assert con.execute("select count(*) from sqlite_master where name like 'tempsearch'").fetchone()[0] == 0

# Group messages: extend text from Status, group from the receiver.
grows = con.execute("select messageid, status, body from groupmessage where receiveruri='G' order by time").fetchall()
code, rpage, rpages, size, total, items = run(lambda a: lib.QhQueryGroupHistoryMessage(a, 0, 40, 'G', gcb))
assert (rpage, rpages, total) == (2, 2, 45)
assert [(i[0], i[1], i[3], i[2], i[4], i[5]) for i in items] == \
       [(r[0], 'g+G', r[1], r[2], 'A45', 'Ann') for r in grows[5:]], items[:2]

# A database error shows in the result instead of an empty success.
con2 = sqlite3.connect(path)
con2.execute("alter table message rename to message_gone")
con2.commit()
code, rpage, rpages, size, total, items = run(lambda a: lib.QhQueryContactHistoryMessage(a, 1, 40, 'A45', ccb))
assert code == 1 and items == [] and size == 40, (code, items)
cl.close()
print('checked', checked)
)PY";

// The order of the script's steps matters. Refusals are tried with agent 99999 before any agent is
// open, and the message table is renamed last because contact reads fail from then on. The read by
// date expects page 25 - ceil(later / 40) + 1, where later counts the rows on or after the day:
// all 1000 rows give page 1, 41 rows give page 24, and a day after the last row falls back to page
// 25. The rows are read from the file by python, so the expected values do not pass through the
// library.
TEST(HistoryPagedQueryTest, PagesEqualTheTimeSortedRowsThatPythonSlices) {
#ifndef QHLIB_CTYPES_MODULE
    // Ends the test here and reports it as skipped, so such a build does not count it as passed.
    GTEST_SKIP() << "sanitizer builds have no module for python to load";
#else
    // Holds h.dat for this run alone. It must outlive the process started below, which creates the
    // file and reads it through two connections besides the library's.
    qzsys_test::TempDir dir;
    // The script's sys.argv[0] is "-c", so these arguments start at index 1: the directory that
    // holds history_fixture, the library to load, and the directory for the file. The order has to
    // match the script's own unpacking of sys.argv. The library is loaded inside the child
    // process, so a crash there shows up as a failed exit code and does not take this test program
    // down.
    auto r = qzsys_test::run(
        {TALVEX_PYTHON, "-c", kPagedScript, QHLIB_TEST_DIR, QHLIB_CTYPES_MODULE, dir.path()});
    // A failed assert in the script ends python with a nonzero code and a traceback on its error
    // output. Both streams are printed so that the tuple given with the assert is visible here.
    ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
    // Counts the contact pages compared, so a loop that silently skipped pages would be noticed.
    // The script collects page numbers in a set, which drops repeats: 45 rows give 6 distinct
    // pages (-1, 0, 1, 2, 3 and 10 ** 6), 100 rows give 7 and 1000 rows give 10, together 23.
    // Changing the row counts, the page size or the list of pages changes this number. The line is
    // printed after the last check and after the client is closed.
    EXPECT_EQ(r.out, "checked 23\n");
#endif
}

}  // namespace
