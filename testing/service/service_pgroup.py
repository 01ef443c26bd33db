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
signed out until that member's next group list ("OfflineMsg"); an account's "faults" list
"pgroup_message" refuses its next group messages with those statuses. A member's presence
changes reach the other signed-in members of its groups as BENOTIFY "PGpresence"
("PresenceChanged"). Every group request is
recorded per account in arrival order (control command "pgroups").

Roles and approvals: PGSearchGroup (by number or by condition, in pages of "page_size"
groups, default 2, over searchable groups the asker is not in), PGCreateGroup (the asker
becomes the owner), PGApplyGroup (a group's "join-approved-type" attribute: "1" joins at
once, "2" waits for a manager, "3" refuses; an application already waiting is answered 202),
PGCancelApplication, PGHandleApplication, PGHandleInviteJoinGroup, PGQuitGroup,
PGInviteJoinGroup (an ordinary member's invitation waits for a manager's PGApproveInviteJoin
and needs "enable-member-invited" "1"), PGSetMemberPermission (owner only),
PGDeleteGroupMember, PGDeleteGroup (owner only), PGUpdateGroupInfo and PGUpdatePersonalInfo.
A member's administration request, or one from outside the group, is answered 403. What
changes is told to every signed-in member by a BENOTIFY "PGGroup" ("ApplyGroup",
"ApproveResult", "JoinGroup", "ExitGroup", "DeleteMember", "GroupDeleted",
"PermissionChanged", "InviteJoinGroup", "ApproveInviteJoin", "ApproveInviteJoinResult",
"InviteJoinResult"); every notice sent is recorded ("pgroup_notice"). The control commands
"pgroup_apply" and "pgroup_invite" act for an account that is not signed in, as its own
PGApplyGroup and PGInviteJoinGroup would.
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
    return pelq_wire.xml_bytes(e)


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
        self.applications = {}     # sid -> (nickname, description)
        self.member_invites = []   # [(inviter sid, [invitee sids], remark)]
        self.personal = {str(k): dict(v) for k, v in spec.get("personal", {}).items()}

    def member(self, sid):
        return next((m for m in self.members if m["sid"] == sid), None)

    def identity(self, sid):
        m = self.member(sid)
        return int(m.get("identity", 3)) if m is not None else 0

    def bump(self):
        self.major = str(int(self.major) + 1) if self.major.isdigit() else "1"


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
        self.page_size = int(spec.get("page_size", 2))
        self.invitations = {}  # (group uri, invitee sid) -> inviter sid
        self.notices = {}     # sid -> [event types sent to it]
        h = pelq.handlers
        for event, fn in (("PGGetGroupList", self.on_group_list),
                          ("PGGetGroupInfo", self.on_group_info),
                          ("PGGetPersonalInfo", self.on_personal_info),
                          ("PGSetPresence", self.on_set_presence),
                          ("PGGetGroupMembers", self.on_members),
                          ("PGGetGroupTopic", self.on_topics),
                          ("PGGetRecommendGroup", self.on_recommended),
                          ("PGSearchGroup", self.on_search),
                          ("PGCreateGroup", self.on_create),
                          ("PGApplyGroup", self.on_apply),
                          ("PGCancelApplication", self.on_cancel_application),
                          ("PGHandleApplication", self.on_handle_application),
                          ("PGHandleInviteJoinGroup", self.on_handle_invite),
                          ("PGQuitGroup", self.on_quit),
                          ("PGInviteJoinGroup", self.on_invite_join),
                          ("PGApproveInviteJoin", self.on_approve_invite),
                          ("PGSetMemberPermission", self.on_permission),
                          ("PGDeleteGroupMember", self.on_delete_member),
                          ("PGDeleteGroup", self.on_delete_group),
                          ("PGUpdateGroupInfo", self.on_update_info),
                          ("PGUpdatePersonalInfo", self.on_update_personal)):
            h[("S", event)] = fn
        h[("SUB", "PGPresence")] = self.on_subscribe
        # A member's presence reaches the other signed-in members of its groups as a
        # "PGpresence" notice, beside the presence notices of the member's buddies.
        plain_watchers = pelq.notify_watchers

        def notify_watchers(account):
            plain_watchers(account)
            self.tell_presence(account)
        pelq.notify_watchers = notify_watchers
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
        # A scripted refusal of the account's next group message ("faults": "pgroup_message").
        fault = writer.next_fault("pgroup_message")
        if fault is not None:
            self.pelq.answer(link, msg, int(fault), "Scripted")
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

    # -- roles and approvals -------------------------------------------------------
    def account_uri(self, sid):
        a = self.dir.find(sid)
        return a.uri if a is not None else "sip:%s@%s" % (sid, self.dir.domain)

    def sid_of(self, uri):
        a = self.dir.find_uri(uri) if uri else None
        return a.sid if a is not None else None

    def nickname_of(self, sid):
        a = self.dir.find(sid)
        return a.nickname if a is not None else ""

    def notify(self, sids, etype, build):
        """A "PGGroup" notice of one event to each signed-in account of `sids`."""
        for sid in sids:
            a = self.dir.find(sid)
            if a is None or a.link is None or a.link.state != "registered":
                continue
            events = ET.Element("events")
            build(ET.SubElement(events, "event", type=etype))
            self.notices.setdefault(sid, []).append(etype)
            self.rec.add(kind="pgroup_notice", account=sid, type=etype)
            self.pelq.server_request(a.link, "BN", "PGGroup", xml_bytes(events))

    def tell_presence(self, account):
        """A "PresenceChanged" event naming the account's state in each of its groups, to the
        other signed-in members."""
        state = self.state_of(account.sid)
        for g in self.groups_of(account.sid):
            for sid in self.members_of(g, but=(account.sid,)):
                a = self.dir.find(sid)
                if a is None or a.link is None or a.link.state != "registered":
                    continue
                events = ET.Element("events")
                e = ET.SubElement(ET.SubElement(events, "event", type="PresenceChanged"), "group",
                                  uri=g.uri)
                ET.SubElement(e, "member", uri=account.uri, state=state)
                self.notices.setdefault(sid, []).append("PresenceChanged")
                self.rec.add(kind="pgroup_notice", account=sid, type="PresenceChanged")
                self.pelq.server_request(a.link, "BN", "PGpresence", xml_bytes(events))

    def members_of(self, g, min_identity=3, but=()):
        return [m["sid"] for m in g.members
                if int(m.get("identity", 3)) <= min_identity and m["sid"] not in but]

    def managers_of(self, g):
        return self.members_of(g, 2)

    def refuse(self, link, msg, status=403, reason="Forbidden"):
        self.pelq.answer(link, msg, status, reason)

    def admin_group(self, link, msg, uri, owner_only=False):
        """The group when the asker may administer it, else None after a 403 or 404."""
        g = self.find(uri)
        if g is None:
            self.refuse(link, msg, 404, "Not Found")
            return None
        wanted = 1 if owner_only else 2
        if not 1 <= g.identity(link.account.sid) <= wanted:
            self.refuse(link, msg)
            return None
        return g

    def join(self, g, sid, nickname, identity=3):
        g.members.append({"sid": sid, "identity": identity, "nickname": nickname})
        g.applications.pop(sid, None)
        g.bump()
        for m in g.member_invites:
            if sid in m[1]:
                m[1].remove(sid)
        self.notify(self.members_of(g, but=(sid,)), "JoinGroup", lambda e: ET.SubElement(
            e, "group", uri=g.uri, name=g.name, identity=str(identity),
            **{"member-uri": self.account_uri(sid), "member-nickname": nickname,
               "member-list-major-version": g.major}))

    def search_entry(self, parent, g):
        e = ET.SubElement(parent, "group", uri=g.uri, name=g.name,
                          **{"current-member-count": str(len(g.members))})
        for k, v in g.attributes.items():
            e.set(k, v)

    def on_search(self, link, msg):
        self.note(link, "PGSearchGroup")
        args = args_of(msg)
        require(args.find("result-fields") is not None and
                args.find("result-fields").get("attributes") == "all",
                "PGSearchGroup without result-fields attributes=all")
        sid = link.account.sid
        by_number, cond = args.find("group"), args.find("condition")
        require((by_number is None) != (cond is None), "PGSearchGroup needs group or condition")
        pool = [g for g in self.groups if g.member(sid) is None and
                g.attributes.get("enable-searched", "1") == "1"]
        page = 1
        if by_number is not None:
            found = [g for g in pool if g.id == by_number.get("sid")]
        else:
            keywords = cond.get("keywords")
            category = cond.get("category")
            page = int(cond.get("page-no", "1"))
            found = [g for g in pool
                     if (not keywords or keywords in g.name) and
                     (not category or g.attributes.get("category") == category)]
        results = ET.Element("results")
        out = ET.SubElement(results, "groups", **{"page-size": str(self.page_size),
                                                  "group-count": str(len(found))})
        for g in found[(page - 1) * self.page_size:page * self.page_size]:
            self.search_entry(out, g)
        self.ok(link, msg, results)

    def on_create(self, link, msg):
        self.note(link, "PGCreateGroup")
        e = args_of(msg).find("group")
        require(e is not None and e.get("name"), "PGCreateGroup without a named group")
        require(e.get("enable-searched") in ("1", "2"), "enable-searched %r" %
                e.get("enable-searched"))
        sid = link.account.sid
        ids = [int(g.id) for g in self.groups if g.id.isdigit()]
        gid = str(max(ids + [5000]) + 1)
        attributes = {k: v for k, v in e.attrib.items() if k != "name"}
        g = Group({"id": gid, "name": e.get("name"), "attributes": attributes,
                   "members": [{"sid": sid, "identity": 1,
                                "nickname": self.nickname_of(sid)}]}, self.dir.domain)
        self.groups.append(g)
        version = str(int(self.list_versions.get(sid, "1")) + 1)
        self.list_versions[sid] = version
        results = ET.Element("results")
        ET.SubElement(results, "group-list-version", value=version)
        ET.SubElement(results, "group", uri=g.uri)
        self.ok(link, msg, results)

    def on_apply(self, link, msg):
        self.note(link, "PGApplyGroup")
        e = args_of(msg).find("group")
        require(e is not None and e.get("uri") and e.get("nickname"),
                "PGApplyGroup without uri and nickname")
        sid = link.account.sid
        g = self.find(e.get("uri"))
        if g is None:
            self.refuse(link, msg, 404, "Not Found")
            return
        results = ET.Element("result")
        if g.member(sid) is not None or sid in g.applications:
            ET.SubElement(results, "status-code", value="1" if g.member(sid) else "3")
            ET.SubElement(results, "group", uri=g.uri)
            self.pelq.answer(link, msg, 202, "Accepted", (), xml_bytes(results))
            return
        status = self.apply_status(g)
        ET.SubElement(results, "status-code", value=status)
        ET.SubElement(results, "group", uri=g.uri)
        self.ok(link, msg, results)
        self.take_application(g, sid, e.get("nickname"), e.get("desc", ""), status)

    def apply_status(self, g):
        """The answer's status-code for an application: "1" joined, "2" refused, "3" waits."""
        return {"1": "1", "3": "2"}.get(g.attributes.get("join-approved-type", "2"), "3")

    def take_application(self, g, sid, nickname, note, status):
        if status == "1":
            self.join(g, sid, nickname)
        elif status == "3":
            g.applications[sid] = (nickname, note)
            self.notify(self.managers_of(g), "ApplyGroup", lambda ev: ET.SubElement(
                ET.SubElement(ev, "group", uri=g.uri), "user", uri=self.account_uri(sid),
                nickname=nickname, note=note))

    def on_cancel_application(self, link, msg):
        self.note(link, "PGCancelApplication")
        a = args_of(msg).find("applications/application")
        require(a is not None and a.get("group-uri"), "PGCancelApplication without group-uri")
        g = self.find(a.get("group-uri"))
        sid = link.account.sid
        code = "200" if g is not None and g.applications.pop(sid, None) else "404"
        results = ET.Element("results")
        ET.SubElement(ET.SubElement(results, "applications"), "application",
                      **{"group-uri": a.get("group-uri"), "status-code": code})
        self.ok(link, msg, results)

    def on_handle_application(self, link, msg):
        self.note(link, "PGHandleApplication")
        a = args_of(msg).find("authorizes/authorize")
        require(a is not None and a.get("group-uri") and a.get("apply-user-uri") and
                a.get("approve-advice"), "PGHandleApplication authorize attributes")
        g = self.admin_group(link, msg, a.get("group-uri"))
        if g is None:
            return
        applicant = self.sid_of(a.get("apply-user-uri"))
        code = "200" if applicant in g.applications else "404"
        results = ET.Element("results")
        ET.SubElement(ET.SubElement(results, "authorizes"), "authorize",
                      **{"group-uri": g.uri, "status-code": code})
        self.ok(link, msg, results)
        if code != "200":
            return
        nickname, _ = g.applications.pop(applicant)
        approved = a.get("approve-advice") == "1"
        me = link.account
        self.notify([applicant], "ApproveResult", lambda e: ET.SubElement(
            e, "authorize", **{"group-uri": g.uri, "approve-result": "1" if approved else "2",
                               "approver-uri": me.uri, "approver-nickname": me.nickname,
                               "applicant-uri": a.get("apply-user-uri"),
                               "applicant-nickname": nickname, "approve-note": ""}))
        if approved:
            self.join(g, applicant, nickname)

    def on_handle_invite(self, link, msg):
        self.note(link, "PGHandleInviteJoinGroup")
        h = args_of(msg).find("handle")
        require(h is not None and h.get("group-uri") and h.get("invitee-nickname") and
                h.get("action") in ("1", "2"), "PGHandleInviteJoinGroup handle attributes")
        sid = link.account.sid
        g = self.find(h.get("group-uri"))
        inviter = self.invitations.pop((h.get("group-uri"), sid), None)
        if g is None or inviter is None:
            self.refuse(link, msg, 404, "Not Found")
            return
        self.ok(link, msg, ET.Element("results"))
        if h.get("action") == "1" and g.member(sid) is None:
            self.join(g, sid, h.get("invitee-nickname"))
            # The invitee's own client learns it joined from the same notice.
            self.notify([sid], "JoinGroup", lambda e: ET.SubElement(
                e, "group", uri=g.uri, name=g.name, identity="3",
                **{"member-uri": self.account_uri(sid),
                   "member-nickname": h.get("invitee-nickname"),
                   "member-list-major-version": g.major}))
        self.notify([inviter], "InviteJoinResult", lambda e: ET.SubElement(
            e, "group", **{"group-uri": g.uri, "join-result": h.get("action"),
                           "invitee-uri": self.account_uri(sid),
                           "invitee-nickname": h.get("invitee-nickname"),
                           "inviter-uri": self.account_uri(inviter),
                           "inviter-nickname": self.nickname_of(inviter)}))

    def on_quit(self, link, msg):
        self.note(link, "PGQuitGroup")
        e = args_of(msg).find("group")
        require(e is not None and e.get("uri"), "PGQuitGroup without uri")
        sid = link.account.sid
        g = self.find(e.get("uri"))
        if g is None or g.member(sid) is None:
            self.refuse(link, msg, 404, "Not Found")
            return
        if g.identity(sid) == 1:
            self.refuse(link, msg)  # an owner dissolves the group instead
            return
        identity = g.identity(sid)
        g.members.remove(g.member(sid))
        g.bump()
        results = ET.Element("results")
        ET.SubElement(results, "group", uri=g.uri)
        self.ok(link, msg, results)
        self.notify(self.members_of(g), "ExitGroup", lambda ev: ET.SubElement(
            ev, "group", uri=g.uri, **{"exit-member-uri": self.account_uri(sid),
                                       "member-list-major-version": g.major,
                                       "exit-member-identity": str(identity),
                                       "exit-member-nickname": self.nickname_of(sid)}))

    def invite(self, g, inviter, invitees):
        for sid in invitees:
            self.invitations[(g.uri, sid)] = inviter
            self.notify([sid], "InviteJoinGroup", lambda e: ET.SubElement(
                e, "invite", **{"inviter-uri": self.account_uri(inviter),
                                "inviter-nickname": self.nickname_of(inviter),
                                "group-uri": g.uri, "group-name": g.name,
                                "group-category": g.attributes.get("category", ""),
                                "group-introduce": g.attributes.get("introduce", ""),
                                "group-bulletin": g.attributes.get("bulletin", ""),
                                "group-current-member-count": str(len(g.members)),
                                "group-limit-member-count": "100",
                                "group-valid-type": g.attributes.get("join-approved-type", "2"),
                                "group-get-portrait-hds": ""}))

    def on_invite_join(self, link, msg):
        self.note(link, "PGInviteJoinGroup")
        e = args_of(msg).find("group")
        require(e is not None and e.get("uri") and e.get("inviter-nickname"),
                "PGInviteJoinGroup without uri and inviter-nickname")
        sid = link.account.sid
        g = self.find(e.get("uri"))
        if g is None or g.member(sid) is None:
            self.refuse(link, msg)
            return
        identity = g.identity(sid)
        ordinary = identity == 3
        require(ordinary == ("inviter-remark" in e.attrib),
                "inviter-remark exactly when an ordinary member invites")
        if ordinary and g.attributes.get("enable-member-invited", "1") != "1":
            self.refuse(link, msg)
            return
        results = ET.Element("results")
        out = ET.SubElement(results, "group", uri=g.uri)
        accepted = []
        for u in e.findall("user"):
            invitee = self.sid_of(u.get("uri"))
            code = "404" if invitee is None else "486" if g.member(invitee) else "200"
            ET.SubElement(out, "user", uri=u.get("uri"), **{"status-code": code})
            if code == "200":
                accepted.append(invitee)
        self.ok(link, msg, results)
        self.take_invitation(g, sid, accepted, e.get("inviter-nickname"),
                             e.get("inviter-remark"))

    def take_invitation(self, g, sid, accepted, nickname, remark):
        """Invitations of `accepted` by member `sid`: sent at once by a manager, held for a
        manager's approval when an ordinary member invites."""
        if not accepted:
            return
        if g.identity(sid) != 3:
            self.invite(g, sid, accepted)
            return
        g.member_invites.append((sid, accepted, remark))

        def build(ev):
            ge = ET.SubElement(ev, "group", uri=g.uri, **{
                "group-name": g.name, "inviter-uri": self.account_uri(sid),
                "inviter-nickname": nickname, "inviter-remark": remark or ""})
            for invitee in accepted:
                ET.SubElement(ge, "user", uri=self.account_uri(invitee),
                              nickname=self.nickname_of(invitee))
        self.notify(self.managers_of(g), "ApproveInviteJoin", build)

    def on_approve_invite(self, link, msg):
        self.note(link, "PGApproveInviteJoin")
        args = args_of(msg)
        auth, e = args.find("authorize"), args.find("group")
        require(auth is not None and auth.get("approve-advice") is not None and e is not None,
                "PGApproveInviteJoin needs authorize and group")
        require(list(e.attrib) == ["uri", "inviter-uri", "inviter-nickname", "inviter-remark"],
                "PGApproveInviteJoin group attributes %r" % list(e.attrib))
        g = self.admin_group(link, msg, e.get("uri"))
        if g is None:
            return
        inviter = self.sid_of(e.get("inviter-uri"))
        users = [self.sid_of(u.get("uri")) for u in e.findall("user")]
        pending = next((p for p in g.member_invites if p[0] == inviter and
                        set(users) <= set(p[1])), None)
        if pending is None:
            self.refuse(link, msg, 404, "Not Found")
            return
        g.member_invites.remove(pending)
        self.ok(link, msg, ET.Element("results"))
        approved = auth.get("approve-advice") == "1"
        if approved:
            self.invite(g, inviter, users)
        me = link.account
        self.notify([inviter], "ApproveInviteJoinResult", lambda ev: ET.SubElement(
            ev, "group", **{"group-uri": g.uri, "approve-result": "1" if approved else "2",
                            "approver-uri": me.uri, "approver-nickname": me.nickname,
                            "inviter-uri": e.get("inviter-uri"),
                            "inviter-nickname": e.get("inviter-nickname"),
                            "approve-note": ""}))

    def on_permission(self, link, msg):
        self.note(link, "PGSetMemberPermission")
        e = args_of(msg).find("group")
        m = e.find("member") if e is not None else None
        require(m is not None and m.get("uri") and m.get("permission"),
                "PGSetMemberPermission needs group/member uri and permission")
        g = self.admin_group(link, msg, e.get("uri"), owner_only=True)
        if g is None:
            return
        target = g.member(self.sid_of(m.get("uri")) or "")
        if target is None or m.get("permission") not in ("2", "3"):
            self.refuse(link, msg, 404, "Not Found")
            return
        target["identity"] = int(m.get("permission"))
        results = ET.Element("results")
        ET.SubElement(ET.SubElement(results, "group", uri=g.uri), "member", uri=m.get("uri"),
                      permission=m.get("permission"))
        self.ok(link, msg, results)
        self.notify(self.members_of(g, but=(link.account.sid,)), "PermissionChanged",
                    lambda ev: ET.SubElement(ET.SubElement(ev, "group", uri=g.uri), "member",
                                             uri=m.get("uri"), identity=m.get("permission")))

    def on_delete_member(self, link, msg):
        self.note(link, "PGDeleteGroupMember")
        e = args_of(msg).find("group")
        m = e.find("member") if e is not None else None
        require(m is not None and m.get("uri"), "PGDeleteGroupMember needs group/member uri")
        g = self.admin_group(link, msg, e.get("uri"))
        if g is None:
            return
        sid = self.sid_of(m.get("uri"))
        target = g.member(sid or "")
        results = ET.Element("results")
        me = ET.SubElement(ET.SubElement(results, "group", uri=g.uri), "member", uri=m.get("uri"))
        # Only an owner removes managers, and nobody removes the owner.
        if target is None:
            me.set("status-code", "404")
        elif g.identity(sid) <= g.identity(link.account.sid):
            me.set("status-code", "403")
        else:
            me.set("status-code", "200")
        self.ok(link, msg, results)
        if me.get("status-code") != "200":
            return
        g.members.remove(target)
        g.bump()
        admin = link.account
        self.notify(self.members_of(g, but=(admin.sid,)) + [sid], "DeleteMember",
                    lambda ev: ET.SubElement(ev, "member", uri=m.get("uri"), **{
                        "group-uri": g.uri, "group-name": g.name, "admin-uri": admin.uri,
                        "admin-name": admin.nickname, "member-list-major-version": g.major}))

    def on_delete_group(self, link, msg):
        self.note(link, "PGDeleteGroup")
        e = args_of(msg).find("group")
        require(e is not None and e.get("uri"), "PGDeleteGroup without uri")
        g = self.admin_group(link, msg, e.get("uri"), owner_only=True)
        if g is None:
            return
        self.groups.remove(g)
        results = ET.Element("results")
        ET.SubElement(results, "group", uri=g.uri)
        self.ok(link, msg, results)
        self.notify(self.members_of(g), "GroupDeleted",
                    lambda ev: ET.SubElement(ev, "group", uri=g.uri, name=g.name))

    def on_update_info(self, link, msg):
        self.note(link, "PGUpdateGroupInfo")
        e = args_of(msg).find("group")
        require(e is not None and e.get("uri"), "PGUpdateGroupInfo without uri")
        g = self.admin_group(link, msg, e.get("uri"))
        if g is None:
            return
        if e.get("name"):
            g.name = e.get("name")
        for k, v in e.attrib.items():
            if k not in ("uri", "name"):
                g.attributes[k] = v
        g.attributes_version = str(int(g.attributes_version) + 1)
        results = ET.Element("results")
        self.info_element(results, g, link.account.sid)
        self.ok(link, msg, results)

    def on_update_personal(self, link, msg):
        self.note(link, "PGUpdatePersonalInfo")
        p = args_of(msg).find("personal-properties/personal-property")
        require(p is not None and list(p.attrib) == ["group-uri", "group-nickname",
                                                     "msg-recv-policy", "sms-recv-policy"],
                "PGUpdatePersonalInfo personal-property attributes")
        sid = link.account.sid
        g = self.find(p.get("group-uri"))
        if g is None or g.member(sid) is None:
            self.refuse(link, msg)
            return
        settings = {k: v for k, v in p.attrib.items() if k != "group-uri"}
        g.personal.setdefault(sid, {}).update(settings)
        results = ET.Element("results")
        ET.SubElement(ET.SubElement(results, "personal-properties"), "personal-property",
                      **{"group-uri": g.uri, "status-code": "200"}, **settings)
        self.ok(link, msg, results)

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
        if verb == "pgroup":  # pgroup GROUP-ID: the group as the service holds it
            g = self.find(pg_uri(args[0], self.dir.domain))
            if g is None:
                return {"ok": True, "exists": False}
            return {"ok": True, "exists": True, "name": g.name,
                    "members": {m["sid"]: int(m.get("identity", 3)) for m in g.members},
                    "applications": sorted(g.applications),
                    "invited": sorted(sid for (uri, sid) in self.invitations if uri == g.uri),
                    "member_invites": [[i, list(u)] for i, u, _ in g.member_invites],
                    "attributes": dict(g.attributes)}
        if verb == "pgroup_apply":  # pgroup_apply ACCOUNT GROUP-ID NOTE...: as if it applied
            g = self.find(pg_uri(args[1], self.dir.domain))
            if g is None or self.dir.find(args[0]) is None:
                return {"ok": False, "error": "no group %s or account %s" % (args[1], args[0])}
            if g.member(args[0]) is not None or args[0] in g.applications:
                return {"ok": False, "error": "%s is a member or waits already" % args[0]}
            status = self.apply_status(g)
            self.take_application(g, args[0], self.nickname_of(args[0]), " ".join(args[2:]),
                                  status)
            return {"ok": True, "status": status}
        if verb == "pgroup_invite":  # pgroup_invite ACCOUNT GROUP-ID INVITEE...: as if it invited
            g = self.find(pg_uri(args[1], self.dir.domain))
            if g is None or g.member(args[0]) is None:
                return {"ok": False, "error": "%s is no member of %s" % (args[0], args[1])}
            invitees = [sid for sid in args[2:]
                        if self.dir.find(sid) is not None and g.member(sid) is None]
            self.take_invitation(g, args[0], invitees, self.nickname_of(args[0]),
                                 "" if g.identity(args[0]) != 3 else "join us")
            return {"ok": True, "invited": invitees}
        if verb == "pgroup_notices":  # pgroup_notices ACCOUNT
            return {"ok": True, "notices": list(self.notices.get(args[0], []))}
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
