// The flat interface driven by python's ctypes: the records declared from the
// interface's field lists, the hook and callbacks as ctypes functions, the
// stored rows read back with python's sqlite3.
#include <gtest/gtest.h>

#include "qhlib/tests/HistoryTestSupport.h"

namespace {

// Python loads the module, declares the records as ctypes structures and passes them by value, so
// a field missing or out of place shows as a wrong size or a wrong stored value. The hook only
// sets an event; the main thread waits for it, clears it and then calls QhProcessNotify, so a wake
// during the processing is kept for the next round. hook and done_cb stay bound to names because
// ctypes drops a callback whose object is gone. The agent is deleted before sqlite3 reads the
// rows, which are printed for the test to compare.
const char kScript[] = R"PY(
import ctypes as C, sqlite3, sys, threading
lib = C.CDLL(sys.argv[1])
db_path = sys.argv[2]
W = C.c_wchar_p
class Arg(C.Structure): _fields_ = [('agent', C.c_int32), ('word', C.c_uint32), ('result', C.c_int32)]
class Time(C.Structure): _fields_ = [(n, C.c_int32) for n in ('y', 'mo', 'd', 'h', 'mi', 's', 'ms')]
class Party(C.Structure): _fields_ = [('name', W), ('uri', W), ('number', W), ('type', C.c_uint8)]
class GroupArg(C.Structure): _fields_ = [('id', W), ('name', W), ('flag', C.c_uint8)]
HEAD = [('id', W), ('time', Time), ('peer', W)]
class Contact(C.Structure):
    _fields_ = HEAD + [('kind', C.c_int32), ('sender', Party), ('receivers', C.POINTER(Party)),
                       ('count', C.c_uint32), ('slotA', C.c_void_p), ('slotB', C.c_void_p)]
class Group(C.Structure):
    _fields_ = HEAD + [('body', W), ('extend', W), ('sender', Party), ('gid', W), ('gname', W),
                       ('word', C.c_uint32)]
class Event(C.Structure):
    _fields_ = HEAD + [('gid', W), ('gname', W), ('word', C.c_uint32), ('kind', C.c_uint8),
                       ('body', W), ('extend', W), ('sender', Party), ('receivers', C.POINTER(Party)),
                       ('count', C.c_uint32)]
class Direct(C.Structure):
    _fields_ = HEAD + [('sender', Party), ('receivers', C.POINTER(Party)), ('count', C.c_uint32),
                       ('body', W), ('word', C.c_uint32), ('kind', C.c_int32)]
assert C.sizeof(Contact) == 120 and C.sizeof(Event) == 136, (C.sizeof(Contact), C.sizeof(Event))

HOOK = C.CFUNCTYPE(None)
DONE = C.CFUNCTYPE(None, Arg)
woken = threading.Event()
results = {}
hook = HOOK(lambda: woken.set())
def done(arg): results[arg.word] = arg.result
done_cb = DONE(done)
for f in ('QhSaveContactHistoryMessage', 'QhSaveGroupHistoryMessage', 'QhSaveGroupEventHistoryMessage',
          'QhSaveDirectSmsHistoryMessage', 'QhOpenDB', 'QhDeleteAgent', 'QhCreateAgent'):
    getattr(lib, f).restype = C.c_int32
lib.QhSaveContactHistoryMessage.argtypes = [Arg, Contact, DONE]
lib.QhSaveGroupHistoryMessage.argtypes = [Arg, GroupArg, Group, DONE]
lib.QhSaveGroupEventHistoryMessage.argtypes = [Arg, Event, DONE]
lib.QhSaveDirectSmsHistoryMessage.argtypes = [Arg, Direct, DONE]
lib.QhOpenDB.argtypes = [Arg, W, DONE]
lib.QhCreateAgent.argtypes = [W]
lib.QhDeleteAgent.argtypes = [C.c_int32, C.c_void_p]

assert lib.QhInit(hook) == 0
assert lib.QhDeleteAgent(99999, None) == -2
assert lib.QhSaveDirectSmsHistoryMessage(Arg(99999, 0, 0), Direct(kind=4), done_cb) == -5
agent = lib.QhCreateAgent('U')
assert lib.QhOpenDB(Arg(agent, 1, 0), db_path, done_cb) == 0
me = Party('Me', 'U', '', 1)
ann = Party('Ann', 'A', '100', 0)
text = C.create_unicode_buffer('from python')
chat = Contact(id='py-chat', time=Time(2013, 4, 5, 6, 7, 8, 9), peer='x', kind=1, sender=ann,
               receivers=C.pointer(me), count=1, slotA=C.addressof(text), slotB=None)
assert lib.QhSaveContactHistoryMessage(Arg(agent, 2, 0), chat, done_cb) == 0
transfer = Contact(id='py-file', time=Time(2013, 4, 5, 6, 7, 8, 10), kind=0x10, sender=ann,
                   receivers=C.pointer(me), count=1, slotA=C.addressof(text), slotB=0x302)
assert lib.QhSaveContactHistoryMessage(Arg(agent, 3, 0), transfer, done_cb) == 0
group = Group(id='py-group', time=Time(2013, 4, 5, 6, 7, 9, 0), body='hello group', extend='nick',
              sender=ann)
assert lib.QhSaveGroupHistoryMessage(Arg(agent, 4, 0), GroupArg('G', 'Grp', 1), group, done_cb) == 0
bob = (Party * 2)(Party('Bob', 'B', '200', 0), Party('Cy', 'C', '', 0))
event = Event(id='py-event', time=Time(2013, 4, 5, 6, 8, 0, 0), gid='G', gname='Grp', kind=5,
              body='joined', sender=ann, receivers=bob, count=2)
assert lib.QhSaveGroupEventHistoryMessage(Arg(agent, 5, 0), event, done_cb) == 0
while len(results) < 5:
    woken.wait(60)
    woken.clear()
    lib.QhProcessNotify()
assert results == {1: 0, 2: 0, 3: 0, 4: 0, 5: 0}, results
assert lib.QhDeleteAgent(agent, None) == 0
con = sqlite3.connect(db_path)
for row in con.execute("select messageid, peer, body, status, messagetype, time from message order by 1"):
    print('|'.join(map(str, row)))
for row in con.execute("select messageid, receiveruri, status, body from groupmessage"):
    print('|'.join(map(str, row)))
for row in con.execute("select messageid, groupid, senderid, receiverid, messagetype from groupevent"):
    print('|'.join(map(str, row)))
)PY";

// The script makes one agent and gives it five requests, the opening and four saves, under the
// words 1 to 5. Before that it checks two refusals with the agent number 99999, which need no
// file. The chat and the transfer both hand their text over as an address in slotA, so the buffer
// must stay alive as long as the records use it.
TEST(HistoryCtypesTest, PythonDrivesTheInterfaceWithRecordsDeclaredFromTheirFieldLists) {
#ifndef QHLIB_CTYPES_MODULE
    GTEST_SKIP() << "sanitizer builds have no module for python to load";
#else
    qzsys_test::TempDir dir;
    // With -c, python puts "-c" itself into sys.argv[0], so the module's path is argv[1] and the
    // database file argv[2], as the script reads them.
    auto r =
        qzsys_test::run({TALVEX_PYTHON, "-c", kScript, QHLIB_CTYPES_MODULE, dir.file("h.dat")});
    // A failed assert in the script ends python with a nonzero code and its traceback in the error
    // text. The output would then be incomplete, so it is not compared.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The stored peer of the chat is the sender A, not the x given in the record. The transfer's
    // 0x302 in slotB ends as status 2, the chat's null as status 0. Milliseconds are padded to
    // three digits, 9 giving .009. The group row has the record's extend text, nick, in its status
    // column. The event joins group name and id into one field and its two receivers with
    // semicolons; Cy has no number, which leaves the last part empty.
    EXPECT_EQ(r.out,
              "py-chat|A|from python|0|1|2013-04-05 06:07:08.009\n"
              "py-file|A|from python|2|16|2013-04-05 06:07:08.010\n"
              "py-group|G|nick|hello group\n"
              "py-event|\"Grp\"<G>|Ann;A;100|Bob;B;200;Cy;C;|5\n");
#endif
}

}  // namespace
