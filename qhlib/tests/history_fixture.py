# Shared by the history read tests: the history file's schema written from its
# own description, fixtures filled with python's sqlite3, and a ctypes client
# whose records are declared from the interface's field lists.
import ctypes as C, random, sqlite3, threading

SCHEMA = [
    "CREATE TABLE Player(Uri VARCHAR(256) PRIMARY KEY, Name VARCHAR(256), Type INTEGER,TalvexNum VARCHAR(256))",
    "CREATE TABLE Message (messageid VARCHAR(64),Peer VARCHAR(256),SenderID VARCHAR(256),ReceiverIDS VARCHAR(256),Status INTEGER,Body VARCHAR(1000),Extend VARCHAR(1000),Time DATETIME,MessageType INTEGER,Date DATETIME,PRIMARY KEY(messageid,Peer))",
    "CREATE INDEX Index_Message ON Message(Peer,Time)",
    "CREATE INDEX Index_Time ON Message(Time)",
    "create index index_type on message(messagetype)",
    "CREATE TABLE GroupMessage (messageid VARCHAR(64),ReceiverUri VARCHAR(256),ReceiverName VARCHAR(256),Status INTEGER,SenderUri VARCHAR(256),SenderName VARCHAR(256),Body VARCHAR(1000),date DATETIME,MessageType INTEGER,Time DATETIME,PRIMARY KEY(messageid,receiveruri))",
    "CREATE INDEX Index_GroupMessage ON GroupMessage(ReceiverUri,time)",
    "CREATE TABLE SmsMessage (messageid VARCHAR(64),Peer VARCHAR(256),SenderID VARCHAR(256),ReceiverIDS VARCHAR(256),Status INTEGER,Body VARCHAR(1000),Extend VARCHAR(1000),Time DATETIME,MessageType INTEGER,Date DATETIME,PRIMARY KEY(messageid,Peer))",
    "CREATE INDEX Index_SmsMessage ON SmsMessage(Peer,time)",
    "create table GroupEvent(messageid varchar(64),groupid varchar(256),senderid varchar(256),receiverid varchar(256),body varchar(1000),extend varchar(1000),time datetime,date datetime,messagetype integer,primary key(messageid))",
    "CREATE TABLE Version(Version INTEGER)",
    "INSERT INTO Version(Version) VALUES(12)",
    "create table Latest(Uri VARCHAR(256) PRIMARY KEY, Name VARCHAR(256), Type INTEGER,TalvexNum VARCHAR(256),latest VARCHAR(256) default '')",
]

def tstr(n):
    # distinct, increasing with n, spread over days
    day, rest = divmod(n, 500)
    y, m, d = 2014, 1 + (day // 28) % 12, 1 + day % 28
    h, rest = divmod(rest, 60)
    return '%04d-%02d-%02d %02d:%02d:%02d.%03d' % (y + day // 336, m, d, h % 24, rest, n % 60, n % 1000)

def make(path, peers, user='U', seed=7):
    rnd = random.Random(seed)
    con = sqlite3.connect(path)
    for s in SCHEMA:
        con.execute(s)
    con.execute("insert into player values(?,?,?,?)", (user, 'Me', 1, '1'))
    n = 0
    rows = {}
    for peer, count in peers:
        con.execute("insert into player values(?,?,?,?)", (peer, 'N' + peer, 0, '9' + peer))
        times = rnd.sample(range(count * 50), count)
        for i, t in enumerate(times):
            n += 1
            ts = tstr(t * 7 + len(peer))
            mine = rnd.random() < 0.5
            snd, rcv = (('"Me"<%s>' % user), ('"N%s"<%s>' % (peer, peer))) if mine else \
                       (('"N%s"<%s>' % (peer, peer)), ('"Me"<%s>' % user))
            con.execute("insert into message values(?,?,?,?,?,?,?,?,?,?)",
                        ('%s-%d' % (peer, i), peer, snd, rcv, 0, 'body %s %d' % (peer, i), 'x', ts, 1, ts[:10]))
    con.commit()
    return con

def page_rows(sorted_rows, page, size):
    # the paging rule: newest page full, partial page oldest
    total = len(sorted_rows)
    pages = total // size + (1 if total % size else 0)
    if page <= 0 or page * size > total:
        page = pages
    rem = total % size
    off = rem + size * (page - (1 if rem else 0) - 1)
    cnt = size
    if off < 0:
        cnt, off = size + off, 0
    return page, pages, sorted_rows[off:off + cnt]

W = C.c_wchar_p
class Arg(C.Structure): _fields_ = [('agent', C.c_int32), ('word', C.c_uint32), ('result', C.c_int32)]
class Time(C.Structure): _fields_ = [(n, C.c_int32) for n in ('y', 'mo', 'd', 'h', 'mi', 's', 'ms')]
class Party(C.Structure): _fields_ = [('name', W), ('uri', W), ('number', W), ('type', C.c_uint8)]
HEAD = [('id', W), ('time', Time), ('peer', W)]
class Contact(C.Structure):
    _fields_ = HEAD + [('kind', C.c_int32), ('sender', Party), ('receivers', C.POINTER(Party)),
                       ('count', C.c_uint32), ('slotA', C.c_void_p), ('slotB', C.c_void_p)]
class Sms(C.Structure):
    _fields_ = HEAD + [('sender', Party), ('receivers', C.POINTER(Party)), ('count', C.c_uint32),
                       ('body', W), ('word', C.c_uint32), ('kind', C.c_int32), ('status', C.c_uint8)]
class Group(C.Structure):
    _fields_ = HEAD + [('body', W), ('extend', W), ('sender', Party), ('gid', W), ('gname', W),
                       ('word', C.c_uint32)]
def paged(el):
    class R(C.Structure):
        _fields_ = [('count', C.c_uint32), ('items', C.POINTER(el)), ('page', C.c_int32),
                    ('pages', C.c_int32), ('pageSize', C.c_int32), ('total', C.c_int32)]
    return R
ContactResult, SmsResult, GroupResult = paged(Contact), paged(Sms), paged(Group)

def tuple_time(t):
    return '%04d-%02d-%02d %02d:%02d:%02d.%03d' % (t.y, t.mo, t.d, t.h, t.mi, t.s, t.ms)

class Client:
    def __init__(self, lib_path):
        self.lib = C.CDLL(lib_path)
        self.woken = threading.Event()
        self.results = {}
        self.HOOK = C.CFUNCTYPE(None)
        self.hook = self.HOOK(lambda: self.woken.set())
        self.DONE = C.CFUNCTYPE(None, Arg)
        self.done = self.DONE(lambda a: self.results.__setitem__(a.word, a.result))
        lib = self.lib
        for f in ('QhOpenDB', 'QhDeleteAgent', 'QhCreateAgent'):
            getattr(lib, f).restype = C.c_int32
        lib.QhOpenDB.argtypes = [Arg, W, self.DONE]
        lib.QhCreateAgent.argtypes = [W]
        lib.QhDeleteAgent.argtypes = [C.c_int32, C.c_void_p]
        assert lib.QhInit(self.hook) == 0
        self.word = 100
    def open(self, path, user='U'):
        self.agent = self.lib.QhCreateAgent(user)
        w = self.next()
        assert self.lib.QhOpenDB(Arg(self.agent, w, 0), path, self.done) == 0
        self.wait(w)
        assert self.results[w] == 0
    def close(self):
        assert self.lib.QhDeleteAgent(self.agent, None) == 0
    def next(self):
        self.word += 1
        return self.word
    def wait(self, w):
        while w not in self.results:
            self.woken.wait(60)
            self.woken.clear()
            self.lib.QhProcessNotify()
    def callback(self, result_type, convert):
        CB = C.CFUNCTYPE(None, Arg, result_type)
        def got(arg, res):
            items = [convert(res.items[i]) for i in range(res.count)]
            self.results[arg.word] = (arg.result, res.page, res.pages, res.pageSize, res.total, items)
        return CB(got)
