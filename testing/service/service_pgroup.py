"""Personal groups of the loopback service, from the wire descriptions of the group requests.

The accounts file may carry a "pgroup" section:

    "pgroup": {
      "expires": 7200,              # Expires of subscription answers; null: no header
      "list_versions": {"916000001": "3"},   # group-list version per account (default "1")
      "groups": [
        {"id": "1001", "name": "Hikers", "attributes_version": "2",
         "major": "1", "minor": "1",          # member-list versions
         "attributes": {"category": "5", "introduce": "we walk"},
         "members": [{"sid": "916000001", "identity": 1, "nickname": "Al",
                      "t6svcid": 51, "blocked": false}],
         "personal": {"916000001": {"group-nickname": "Al", "sms-recv-policy": "1",
                                    "msg-recv-policy": "1"}}}
      ],
      "recommended": [{"id": "2001", "name": "Runners"}]
    }

It answers PGGetGroupList, PGGetGroupInfo, PGGetPersonalInfo, PGSetPresence,
PGGetGroupMembers, PGGetGroupTopic, PGGetRecommendGroup and the SUB "PGPresence"
subscription; it accepts an INVITE to a group address and routes a MESSAGE to a group
to every other member (From the group, Source the writer), keeping it for a member who is
signed out until that member's next group list ("OfflineMsg"). Every group request is
recorded per account in arrival order (control command "pgroups").
"""

import email.utils
import os
import xml.etree.ElementTree as ET

import pelq_wire
from service_pelq import CheckFailed, require

SESSION_BODY = b" s=session m=message "


def pg_uri(gid, domain):
    return "sip:PG%s@%s" % (gid, domain)


def is_group_uri(uri):
    return bool(uri) and uri.startswith("sip:PG")


def xml_bytes(e):
    return ET.tostring(e, encoding="utf-8")


def args_of(msg):
    try:
        root = ET.fromstring(msg.body.decode("utf-8"))
    except (ET.ParseError, UnicodeDecodeError) as e:
        raise CheckFailed("body is not XML: %s" % e)
    require(root.tag == "args", "root element %r, not args" % root.tag)
    return root


class Group:
    def __init__(self, spec, domain):
        self.id = str(spec["id"])
        self.uri = pg_uri(self.id, domain)
        self.name = spec.get("name", "")
        self.attributes_version = str(spec.get("attributes_version", "1"))
        self.major = str(spec.get("major", "1"))
        self.minor = str(spec.get("minor", "1"))
        self.attributes = {k: str(v) for k, v in spec.get("attributes", {}).items()}
        self.members = [dict(m, sid=str(m["sid"])) for m in spec.get("members", [])]
        self.personal = {str(k): dict(v) for k, v in spec.get("personal", {}).items()}

    def member(self, sid):
        return next((m for m in self.members if m["sid"] == sid), None)


class PGroupService:
    def __init__(self, pelq):
        self.pelq = pelq
        self.dir = pelq.dir
        self.rec = pelq.rec
        spec = getattr(self.dir, "pgroup", {}) or {}
        self.expires = spec.get("expires")
        self.list_versions = {str(k): str(v) for k, v in spec.get("list_versions", {}).items()}
        self.groups = [Group(g, self.dir.domain) for g in spec.get("groups", [])]
        self.recommended = [Group(g, self.dir.domain) for g in spec.get("recommended", [])]
        self.log = {}        # sid -> [event names in arrival order]
        self.presence = {}   # (sid, group uri) -> last presence value
        self.subscribed = {}  # sid -> set of group uris
        self.offline = {}    # sid -> [(group, writer uri, headers, body)]
        self.delivered = {}  # sid -> [what reached it]
        self.next_id = 0
        h = pelq.handlers
        for event, fn in (("PGGetGroupList", self.on_group_list),
                          ("PGGetGroupInfo", self.on_group_info),
                          ("PGGetPersonalInfo", self.on_personal_info),
                          ("PGSetPresence", self.on_set_presence),
                          ("PGGetGroupMembers", self.on_members),
                          ("PGGetGroupTopic", self.on_topics),
                          ("PGGetRecommendGroup", self.on_recommended)):
            h[("S", event)] = fn
        h[("SUB", "PGPresence")] = self.on_subscribe
        # A group's dialog and messages come as ordinary INVITE and MESSAGE requests; only
        # those addressed to a group are ours.
        for method, ours in (("I", self.on_invite), ("M", self.on_message)):
            theirs = h.get((method, None))
            h[(method, None)] = self.chain(ours, theirs)

    @staticmethod
    def chain(ours, theirs):
        def route(link, msg):
            if is_group_uri(msg.header("T") or ""):
                return ours(link, msg)
            require(theirs is not None, "no handler for %s" % msg.method)
            return theirs(link, msg)
        return route

    # -- plumbing ------------------------------------------------------------
    def note(self, link, event):
        sid = link.account.sid
        self.log.setdefault(sid, []).append(event)
        self.rec.add(kind="pgroup", account=sid, event=event)

    def find(self, uri):
        return next((g for g in self.groups if g.uri == uri), None)

    def groups_of(self, sid):
        return [g for g in self.groups if g.member(sid) is not None]

    def ok(self, link, msg, results, headers=()):
        self.pelq.answer(link, msg, 200, "OK", headers, xml_bytes(results))

    def stamp(self):
        self.next_id += 1
        return [("XI", "%s%04d" % (os.urandom(8).hex(), self.next_id)),
                ("D", email.utils.formatdate(usegmt=True))]

    def state_of(self, sid):
        a = self.dir.find(sid)
        return "400" if a is not None and a.signed_in else "0"

    # -- list, information, settings -------------------------------------------
    def on_group_list(self, link, msg):
        self.note(link, "PGGetGroupList")
        sid = link.account.sid
        args = args_of(msg)
        asked = args.find("group-list")
        require(asked is not None, "PGGetGroupList without group-list")
        version = self.list_versions.get(sid, "1")
        results = ET.Element("results")
        gl = ET.SubElement(results, "group-list", version=version)
        if asked.get("version") != version:
            for g in self.groups_of(sid):
                ET.SubElement(gl, "group", uri=g.uri, identity=str(g.member(sid)["identity"]))
        self.ok(link, msg, results)
        # Messages kept while the account was away follow its list.
        for group, writer, headers, body in self.offline.pop(sid, []):
            self.deliver(link.account, group, writer, headers + [("N", "OfflineMsg")], body,
                         "offline")

    def info_element(self, parent, g, sid, tag="group"):
        e = ET.SubElement(parent, tag, uri=g.uri, name=g.name,
                          **{"attributes-version": g.attributes_version,
                             "current-member-count": str(len(g.members))})
        for k, v in g.attributes.items():
            e.set(k, v)
        return e

    def on_group_info(self, link, msg):
        self.note(link, "PGGetGroupInfo")
        groups = args_of(msg).find("groups")
        require(groups is not None and groups.get("attributes") == "all",
                "PGGetGroupInfo without groups attributes=all")
        results = ET.Element("results")
        out = ET.SubElement(results, "groups")
        for asked in groups.findall("group"):
            g = self.find(asked.get("uri"))
            if g is not None and g.member(link.account.sid) is not None:
                self.info_element(out, g, link.account.sid)
        self.ok(link, msg, results)

    def on_personal_info(self, link, msg):
        self.note(link, "PGGetPersonalInfo")
        props = args_of(msg).find("personal-properties")
        require(props is not None, "PGGetPersonalInfo without personal-properties")
        sid = link.account.sid
        results = ET.Element("results")
        out = ET.SubElement(results, "personal-properties")
        for asked in props.findall("personal-property"):
            g = self.find(asked.get("group-uri"))
            if g is None or g.member(sid) is None:
                continue
            settings = {"group-nickname": g.member(sid).get("nickname", ""),
                        "sms-recv-policy": "1", "msg-recv-policy": "1"}
            settings.update(g.personal.get(sid, {}))
            ET.SubElement(out, "personal-property", **{"group-uri": g.uri}, **settings)
        self.ok(link, msg, results)

    def on_set_presence(self, link, msg):
        self.note(link, "PGSetPresence")
        groups = args_of(msg).find("groups")
        require(groups is not None, "PGSetPresence without groups")
        results = ET.Element("results")
        out = ET.SubElement(results, "groups")
        for asked in groups.findall("group"):
            basic = asked.find("presence/basic")
            require(basic is not None and basic.get("value") is not None,
                    "PGSetPresence group without presence/basic value")
            require(basic.get("client-type") == "PC", "PGSetPresence client-type")
            self.presence[(link.account.sid, asked.get("uri"))] = basic.get("value")
            e = ET.SubElement(out, "group", uri=asked.get("uri"))
            ET.SubElement(ET.SubElement(e, "presence"), "basic", value=basic.get("value"),
                          **{"client-type": "PC"})
        self.ok(link, msg, results)

    def on_subscribe(self, link, msg):
        sub = args_of(msg).find("subscription")
        require(sub is not None, "PGPresence without subscription")
        withdraw = msg.header("X") == "0"
        self.note(link, "UNSUB" if withdraw else "SUB")
        sid = link.account.sid
        results = ET.Element("results")
        groups = ET.SubElement(ET.SubElement(results, "subscription"), "groups")
        mine = self.subscribed.setdefault(sid, set())
        for asked in sub.findall("groups/group"):
            uri = asked.get("uri")
            ok = self.find(uri) is not None and self.find(uri).member(sid) is not None
            (mine.discard if withdraw else mine.add)(uri)
            ET.SubElement(groups, "group", uri=uri, **{"status-code": "200" if ok else "404"})
        headers = [] if withdraw or self.expires is None else [("X", str(self.expires))]
        self.ok(link, msg, results, headers)

    def on_topics(self, link, msg):
        self.note(link, "PGGetGroupTopic")
        require(args_of(msg).find("topic-list") is not None, "PGGetGroupTopic without topic-list")
        self.ok(link, msg, ET.Element("results"))

    def on_recommended(self, link, msg):
        self.note(link, "PGGetRecommendGroup")
        results = ET.Element("results")
        gl = ET.SubElement(results, "group-list")
        for g in self.recommended:
            ET.SubElement(gl, "group", uri=g.uri, name=g.name,
                          **{"current-member-count": str(len(g.members))})
        self.ok(link, msg, results)

    # -- member lists ------------------------------------------------------------
    def on_members(self, link, msg):
        self.note(link, "PGGetGroupMembers")
        groups = args_of(msg).find("groups")
        require(groups is not None, "PGGetGroupMembers without groups")
        require(groups.get("attributes", "").startswith("member-uri;"),
                "PGGetGroupMembers attributes %r" % groups.get("attributes"))
        asked = groups.find("group")
        require(asked is not None, "PGGetGroupMembers without group")
        g = self.find(asked.get("uri"))
        if g is None or g.member(link.account.sid) is None:
            self.pelq.answer(link, msg, 404, "Not Found")
            return
        results = ET.Element("results")
        e = ET.SubElement(ET.SubElement(results, "groups"), "group", uri=g.uri,
                          **{"member-list-major-version": g.major,
                             "member-list-minor-version": g.minor})
        if (asked.get("member-list-major-version"), asked.get("member-list-minor-version")) != \
                (g.major, g.minor):
            for m in g.members:
                a = self.dir.find(m["sid"])
                ET.SubElement(e, "member", uri=a.uri if a else "sip:%s@%s" % (m["sid"],
                                                                                self.dir.domain),
                              **{"user-id": a.user_id if a else "",
                                 "nickname": m.get("nickname", ""),
                                 "orvnickname": a.nickname if a else "",
                                 "identity": str(m.get("identity", 3)),
                                 "t6svcid": str(m.get("t6svcid", -1)),
                                 "isblocked": "1" if m.get("blocked") else "0",
                                 "state": self.state_of(m["sid"])})
        self.ok(link, msg, results)

    # -- the group's dialog and messages ---------------------------------------
    def on_invite(self, link, msg):
        g = self.find(msg.header("T"))
        self.note(link, "INVITE")
        if g is None or g.member(link.account.sid) is None:
            self.pelq.answer(link, msg, 404, "Not Found")
            return
        self.pelq.answer(link, msg, 200, "OK", [("K", "text/html-fragment")], SESSION_BODY)

    def on_message(self, link, msg):
        g = self.find(msg.header("T"))
        writer = link.account
        self.note(link, "MESSAGE")
        if g is None or g.member(writer.sid) is None:
            self.pelq.answer(link, msg, 403, "Not A Member")
            return
        stamp = self.stamp()
        headers = stamp + [(n, v) for n, v in msg.headers if n == "C"]
        body = msg.body
        for m in g.members:
            if m["sid"] == writer.sid:
                continue
            to = self.dir.find(m["sid"])
            if to is None:
                continue
            if to.link is None or to.link.state != "registered":
                self.offline.setdefault(to.sid, []).append((g, writer.uri, headers, body))
                continue
            self.deliver(to, g, writer.uri, headers, body, "live")
        self.pelq.answer(link, msg, 200, "OK", stamp)

    def deliver(self, to, g, writer_uri, headers, body, route):
        entry = {"group": g.uri, "from": writer_uri, "body": body.decode("utf-8"),
                 "route": route, "answer": None}
        self.delivered.setdefault(to.sid, []).append(entry)
        self.rec.add(kind="pgroup_message", account=to.sid, **entry)
        messages = self.pelq.messages
        cid = messages.peer_call(to.link)
        messages.request_to(to.link, "M", cid, [("F", g.uri), ("SO", writer_uri)] + headers,
                            body, lambda answer: entry.__setitem__("answer", answer.status))

    # -- control -----------------------------------------------------------------
    def command(self, verb, args):
        """The control commands of groups; None for a verb that is not ours."""
        if verb == "pgroups":  # pgroups ACCOUNT
            sid = args[0]
            return {"ok": True, "events": list(self.log.get(sid, [])),
                    "presence": {u: v for (s, u), v in self.presence.items() if s == sid},
                    "subscribed": sorted(self.subscribed.get(sid, ())),
                    "delivered": [dict(e) for e in self.delivered.get(sid, [])],
                    "offline": len(self.offline.get(sid, []))}
        if verb == "pgroup_list_version":  # pgroup_list_version ACCOUNT VERSION
            self.list_versions[args[0]] = args[1]
            return {"ok": True}
        if verb == "pgroup_member":  # pgroup_member GROUP SID IDENTITY: adds or changes one
            g = self.find(pg_uri(args[0], self.dir.domain))
            if g is None:
                return {"ok": False, "error": "no group %s" % args[0]}
            m = g.member(args[1])
            if m is None:
                g.members.append({"sid": args[1], "identity": int(args[2])})
            else:
                m["identity"] = int(args[2])
            g.minor = str(int(g.minor) + 1) if g.minor.isdigit() else "1"
            return {"ok": True, "minor": g.minor}
        return None
