"""The service's side of the contact list: every SERVICE operation on it, add-buddy
applications between two accounts, and the change notifications that follow.

Each account's lists live in its `Account` (service_accounts.py): buddy lists,
buddies (mobile-number buddies and robots among them, told apart by address),
chat friends, blacklist, allow list and the contact-list version, which moves
on by one with every change. The registration answer is built from the same
lists, so a client that signs in again sees every change made here.

Every operation is a step of the account's fault script, named by its event:
an entry is a Pelq status to answer instead (`486`), `"silent"` (never
answered), `{"status": 409, "text": "..."}` (that status with a `results/reason`
body), or, for the operations whose answer carries a status per item
(AddBuddyV4, InviteUserV4), `{"status_code": 486, "error_reason": "daily-limit"}`:
a 200 answer whose item is refused so. A refused operation changes nothing.

A request that breaks the wire rules of its operation is answered 400 and
recorded as a failure (CheckFailed), like every other check of the service.
"""

import time
import xml.etree.ElementTree as ET

import pelq_wire
import service_accounts
from service_accounts import CONTACT_EVENTS
from service_pelq import CheckFailed, parse_xml, require


def xml_bytes(e):
    return pelq_wire.xml_bytes(e)


def results_contacts(version, **attrs):
    """`results` → `contacts version=...`, the frame of every contact answer."""
    r = ET.Element("results")
    c = ET.SubElement(r, "contacts", version=version, **attrs)
    return r, c


def parse_lists(text, known):
    """Buddy-list ids of a `buddy-lists` text ("1;3"); each must name a list of `known`."""
    ids = []
    for piece in (text or "").split(";"):
        piece = piece.strip()
        if not piece:
            continue
        require(piece.lstrip("-").isdigit(), "buddy-list id %r is not a number" % piece)
        ids.append(int(piece))
    return ids, [i for i in ids if i not in known]


def lists_text(ids):
    return ";".join(str(i) for i in sorted(ids))


class Refusal(Exception):
    """A scripted per-item refusal, carried into the operation's own answer."""

    def __init__(self, spec):
        super().__init__(spec)
        self.status_code = int(spec.get("status_code", 486))
        self.error_reason = spec.get("error_reason")


class ContactService:
    def __init__(self, pelq):
        self.pelq = pelq
        self.dir = pelq.dir
        self.rec = pelq.rec
        self.later = []  # notifications an operation sends once it is answered
        self.ops = {
            "HandleContactRequestV4": self.on_handle_contact_request,
            "GetContactInfoV4": self.on_get_contact_info,
            "InviteUserV4": self.on_invite_user,
            "AddBuddyV4": self.on_add_buddy,
            "CreateBuddyList": self.on_create_buddy_list,
            "DeleteBuddyList": self.on_delete_buddy_list,
            "SetBuddyListInfo": self.on_set_buddy_list_info,
            "AddToBlacklist": self.on_add_to_blacklist,
            "RemoveFromBlacklistV4": self.on_remove_from_blacklist,
            "AddChatFriend": self.on_add_chat_friend,
            "DeleteBuddyV4": self.on_delete_buddy,
            "DeleteChatFriendV4": self.on_delete_chat_friend,
            "SetContactInfoV4": self.on_set_contact_info,
        }
        assert set(self.ops) == set(CONTACT_EVENTS)
        for event in CONTACT_EVENTS:
            pelq.handlers[("S", event)] = self.dispatcher(event)

    # -- plumbing ------------------------------------------------------------
    def dispatcher(self, event):
        op = self.ops[event]

        def run(link, msg):
            a = link.account
            fault = a.next_fault(event)
            if fault == "silent":
                self.rec.add(kind="unanswered", link=link.name, what=event)
                return
            if isinstance(fault, int) or (isinstance(fault, str) and fault.isdigit()):
                self.pelq.answer(link, msg, int(fault), "Scripted")
                return
            refusal = None
            if isinstance(fault, dict) and "status" in fault:
                body = b""
                if "text" in fault or "refer_url" in fault:
                    r = ET.Element("results")
                    ET.SubElement(r, "reason", {"text": fault.get("text", ""),
                                                "refer-url": fault.get("refer_url", "")})
                    body = xml_bytes(r)
                self.pelq.answer(link, msg, int(fault["status"]), "Scripted", (), body)
                return
            if isinstance(fault, dict) and event not in ("AddBuddyV4", "InviteUserV4"):
                # No item of this answer carries a status: the request itself is refused.
                self.pelq.answer(link, msg, int(fault.get("status_code", 486)), "Scripted")
                return
            if isinstance(fault, dict):
                refusal = Refusal(fault)
            elif fault is not None:
                raise CheckFailed("fault entry %r of %s is not understood" % (fault, event))
            self.later = []
            status, body = op(a, parse_xml(msg, "args"), refusal)
            self.pelq.answer(link, msg, status, "OK" if status == 200 else "Refused", (),
                             xml_bytes(body) if body is not None else b"")
            # What the change brings the others (and this client) follows its answer, so the
            # answer has made the contact before its presence arrives.
            later, self.later = self.later, []
            for notify in later:
                notify()

        return run

    def send(self, account, event, body):
        """A server request (BN) to `account`, when it is signed in."""
        if account.link is not None and account.link.state == "registered":
            self.pelq.server_request(account.link, "BN", event, xml_bytes(body))
            return True
        return False

    def sync(self, account, what, action, entry):
        """Tells `account` of one change of its lists made elsewhere (SyncUserInfoV4)."""
        events = ET.Element("events")
        ev = ET.SubElement(events, "event", type="SyncUserInfo")
        ui = ET.SubElement(ev, "user-info")
        cl = ET.SubElement(ui, "contact-list", version=account.contact_list_version)
        if what == "buddy-list":
            ET.SubElement(ET.SubElement(cl, "buddy-lists"), "buddy-list",
                          id=str(entry["id"]), name=entry.get("name", ""), action=action)
        elif what == "buddy":
            attrs = {"user-id": entry["user_id"], "uri": entry["uri"], "action": action}
            if action != "remove":
                attrs.update({"local-name": entry["local_name"],
                              "buddy-lists": lists_text(entry["buddy_lists"]),
                              "relation-status": str(entry["relation"]),
                              "online-notify": str(entry["online_notify"]),
                              "permission-values": entry["permission"]})
            ET.SubElement(ET.SubElement(cl, "buddies"), "buddy", attrs)
        elif what == "chat-friend":
            ET.SubElement(ET.SubElement(cl, "chat-friends"), "chat-friend",
                          {"user-id": entry["user_id"], "uri": entry["uri"], "action": action})
        elif what == "blacklist":
            ET.SubElement(ET.SubElement(cl, "blacklist"), "blocked",
                          {"user-id": entry["user_id"], "uri": entry["uri"],
                           "local-name": entry.get("local_name", ""), "action": action})
        else:
            raise ValueError("no such list %r" % what)
        self.rec.add(kind="contact_sync", account=account.sid, what=what, action=action)
        return self.send(account, "SyncUserInfoV4", events)

    def presence_between(self, a, b):
        """After a relation was made: each subscribed side learns the other's presence."""
        for to, other in ((a, b), (b, a)):
            if to.subscribed and other.signed_in and self.dir.sees_presence_of(to, other):
                self.send(to, "PresenceV4", ET.fromstring(
                    self.pelq.presence_body([(other.user_id, other)])))

    def entry_for(self, other, local_name="", lists=(), relation=1):
        return {"user_id": other.user_id, "uri": other.uri, "local_name": local_name,
                "buddy_lists": list(lists), "relation": relation, "online_notify": 0,
                "permission": ""}

    def known_lists(self, a):
        return {i for i, _ in a.buddy_lists}

    # -- add-buddy applications ----------------------------------------------
    def application_body(self, applicant, app):
        events = ET.Element("events")
        ev = ET.SubElement(events, "event", type="AddBuddyApplication")
        ET.SubElement(ev, "application", {
            "uri": applicant.uri, "desc": app["desc"], "time": app["time"],
            "user-id": applicant.user_id,
            # 1: the applicant asked by the user's mobile number.
            "type": "1" if app.get("by_mobile") else "0",
            "addbuddy-phrase-id": str(app["phrase_id"])})
        return events

    def deliver_applications(self, account):
        """Pending applications reach an account once it is signed in and subscribed."""
        for user_id, app in list(account.applications.items()):
            applicant = self.dir.find(user_id)
            if applicant is not None and account.subscribed and not app.get("delivered"):
                if self.send(account, "contact", self.application_body(applicant, app)):
                    app["delivered"] = True

    def on_add_buddy(self, a, args, refusal):
        buddies = args.find("contacts/buddies")
        require(buddies is not None, "no contacts/buddies")
        items = buddies.findall("buddy")  # a batch of none is answered with none
        known = self.known_lists(a)
        r, contacts = results_contacts(a.contact_list_version)
        out = ET.SubElement(contacts, "buddies")
        changed = False
        for item in items:
            uri = item.get("uri") or ""
            lists, unknown = parse_lists(item.get("buddy-lists"), known)
            phrase = item.get("addbuddy-phrase-id")
            require(phrase is not None and phrase.lstrip("-").isdigit(),
                    "addbuddy-phrase-id %r is not a number" % phrase)
            if uri.startswith("tel"):
                require(item.get("expose-mobile-no") == "1" and item.get("expose-name") == "1",
                        "a mobile-number buddy without expose-mobile-no/expose-name 1")
            local_name = item.get("local-name", "")
            other = self.dir.find_uri(uri)
            answer = {"uri": uri}
            if refusal is not None:
                answer["status-code"] = str(refusal.status_code)
                if refusal.error_reason is not None:
                    answer["error-reason"] = refusal.error_reason
                refusal = None  # one scripted refusal, for the first buddy
            elif unknown or not uri.startswith(("sip:", "tel:")):
                answer["status-code"] = "404"  # no such list, or no address (a batch sends it)
            elif other is a:
                answer["status-code"] = "400"
            elif other is None and uri.startswith("sip:"):
                answer["status-code"] = "404"  # no such user
            else:
                if other is None:  # a mobile number that does not use the service
                    held = next((c for c in a.buddies if c["uri"] == uri), None)
                    entry = held or {"user_id": str(600000000 + len(a.buddies)), "uri": uri,
                                     "local_name": local_name, "buddy_lists": lists,
                                     "relation": 1, "online_notify": 0, "permission": ""}
                    provision = "0"
                else:
                    held = a.buddy(other.user_id)
                    # Already held by the other side: the relation stands at once.
                    mutual = other.buddy(a.user_id)
                    relation = 1 if mutual is not None and mutual["relation"] == 1 else 0
                    entry = held or self.entry_for(other, local_name, lists, relation)
                    provision = "1"
                    # An applicant on the other's blacklist files no application.
                    blocked = other.blocked(user_id=a.user_id, uri=a.uri) is not None
                    if held is None and relation == 0 and not blocked:
                        other.applications[a.user_id] = {
                            "desc": item.get("desc", ""), "phrase_id": int(phrase),
                            "by_mobile": uri.startswith("tel:"),
                            "time": time.strftime("%Y-%m-%d %H:%M:%S"), "uri": a.uri}
                if held is None:
                    a.chat_friends = [c for c in a.chat_friends
                                      if c["user_id"] != entry["user_id"]]
                    a.buddies.append(entry)
                    changed = True
                answer.update({"uri": entry["uri"], "user-id": entry["user_id"],
                               "status-code": "200", "basic-service-status": provision,
                               "local-name": entry["local_name"],
                               "buddy-lists": lists_text(entry["buddy_lists"]),
                               "relation-status": str(entry["relation"]),
                               "online-notify": str(entry["online_notify"]),
                               "permission-values": entry["permission"]})
            ET.SubElement(out, "buddy", answer)
        if changed:
            contacts.set("version", a.bump_version())
        for item in items:
            other = self.dir.find_uri(item.get("uri"))
            if other is not None and other is not a and a.user_id in other.applications:
                self.later.append(lambda o=other: self.deliver_applications(o))
            elif other is not None and other is not a and a.buddy(other.user_id) and \
                    a.buddy(other.user_id)["relation"] == 1:
                self.later.append(lambda o=other: self.presence_between(a, o))
        return 200, r

    def on_handle_contact_request(self, a, args, refusal):
        b = args.find("contacts/buddies/buddy")
        require(b is not None, "no contacts/buddies/buddy")
        user_id = b.get("user-id") or ""
        result = b.get("result")
        require(result in ("0", "1", "2"), "result %r is not 0, 1 or 2" % result)
        applicant = self.dir.find(user_id) if user_id else None
        if applicant is None or applicant is a:
            return 404, None
        if result == "1":
            lists, unknown = parse_lists(b.get("buddy-lists"), self.known_lists(a))
            if unknown:
                return 404, None
            for attr in ("expose-mobile-no", "expose-name"):
                require(b.get(attr) in ("0", "1"), "%s is not 0 or 1" % attr)
        app = a.applications.pop(user_id, None)
        r, contacts = results_contacts(a.contact_list_version)
        out = {"result": result, "user-id": user_id}
        if result == "1":
            entry = a.buddy(user_id)
            local_name = (b.get("local-name") or "").strip(" \t")
            if entry is None:
                a.chat_friends = [c for c in a.chat_friends if c["user_id"] != user_id]
                entry = self.entry_for(applicant, local_name, lists, 1)
                a.buddies.append(entry)
            else:
                entry.update(relation=1, local_name=local_name, buddy_lists=lists)
            contacts.set("version", a.bump_version())
            out.update({"relation-status": "1", "local-name": entry["local_name"],
                        "buddy-lists": lists_text(entry["buddy_lists"]),
                        "online-notify": str(entry["online_notify"])})
            theirs = applicant.buddy(a.user_id)
            if theirs is not None and theirs["relation"] != 1:
                theirs["relation"] = 1
                applicant.bump_version()
                self.later.append(lambda: self.sync(applicant, "buddy", "update", dict(theirs)))
            self.later.append(lambda: self.presence_between(a, applicant))
        else:
            held = a.buddy(user_id)
            out["relation-status"] = str(held["relation"]) if held else "0"
            if result == "0" and app is not None:
                if b.get("accept-instant-message") == "0":
                    require(b.get("expose-basic-presence") == "0",
                            "a blocking refusal without expose-basic-presence 0")
                theirs = applicant.buddy(a.user_id)
                if theirs is not None and theirs["relation"] == 0:
                    # The applicant's side learns of the refusal as relation 2.
                    theirs["relation"] = 2
                    applicant.bump_version()
                    self.later.append(
                        lambda: self.sync(applicant, "buddy", "update", dict(theirs)))
        ET.SubElement(ET.SubElement(contacts, "buddies"), "buddy", out)
        return 200, r

    # -- details, invitations ----------------------------------------------------
    def details_element(self, other):
        s = other.spec
        # What the person set on the own profile holds over the sample's values.
        own = {k: v for k, v in getattr(other, "profile", {}).items() if k in (
            "gender", "birth-date", "birthday-valid", "blood-type", "lunar-animal", "horoscope")}
        return ET.Element("contact", {
            "version": other.personal_version, "user-id": other.user_id, "uri": other.uri,
            "sid": other.sid, "mobile-no": other.mobile, "nickname": other.nickname,
            "name": s.get("name", ""), "gender": str(s.get("gender", 0)),
            "impresa": other.impresa, "birth-date": s.get("birth_date", "1990-01-01"),
            "birthday-valid": "1" if s.get("birth_date") else "0",
            "carrier": s.get("carrier", "CORVANE"), "carrier-region": "CN.bj.10",
            "user-region": service_accounts.user_region(s),
            "portrait-crc": str(getattr(other, "portrait_crc", 0)), "ivr-enabled": "1",
            "basic-service-status": "1", "score-level": str(s.get("score_level", 1)),
            "lunar-animal": str(s.get("lunar_animal", 0)), "horoscope": str(s.get("horoscope", 0)),
            "blood-type": str(s.get("blood_type", 0)),
            **service_accounts.area_attributes(s), **own})

    def on_get_contact_info(self, a, args, refusal):
        c = args.find("contact")
        require(c is not None, "no contact")
        uri = c.get("uri")
        require(uri, "contact without uri")
        other = (self.dir.find(c.get("user-id")) if c.get("user-id") else None) or \
            self.dir.find_uri(uri)
        if other is None:
            return 404, None
        r = ET.Element("results")
        details = self.details_element(other)
        if uri.startswith("tel:"):
            # Asked by mobile number: the answer names the contact it was asked for.
            details.set("uri", uri)
        r.append(details)
        return 200, r

    def on_invite_user(self, a, args, refusal):
        contacts = args.find("contacts")
        require(contacts is not None, "no contacts")
        c = contacts.find("contact")
        require(c is not None, "no contacts/contact")
        email, uri = c.get("email"), c.get("uri")
        require((email is None) != (uri is None), "contact needs exactly one of email and uri")
        if uri is not None:
            require(uri.startswith("tel:") and uri[4:].isdigit(), "invitee %r is not tel:" % uri)
        r = ET.Element("results")
        out = ET.SubElement(ET.SubElement(r, "contacts"), "contact")
        if refusal is not None:
            out.set("status-code", str(refusal.status_code))
            if refusal.error_reason is not None:
                out.set("error-reason", refusal.error_reason)
        else:
            out.set("status-code", "200")
            a.invitations.append({"email": email, "uri": uri,
                                  "desc": contacts.get("invite-desc")})
        return 200, r

    # -- buddy lists -------------------------------------------------------------
    def one_buddy_list(self, args):
        bl = args.find("contacts/buddy-lists/buddy-list")
        require(bl is not None, "no contacts/buddy-lists/buddy-list")
        return bl

    def buddy_list_answer(self, a, bid, name):
        r, contacts = results_contacts(a.contact_list_version)
        ET.SubElement(ET.SubElement(contacts, "buddy-lists"), "buddy-list", id=str(bid),
                      name=name)
        return r

    def list_id(self, bl):
        v = bl.get("id") or ""
        require(v.lstrip("-").isdigit(), "buddy-list id %r is not a number" % v)
        return int(v)

    def on_create_buddy_list(self, a, args, refusal):
        bl = self.one_buddy_list(args)
        name = bl.get("name") or ""
        require(name.strip() and len(name) <= 64, "buddy-list name %r" % name)
        require(bl.get("id") is None, "a new buddy list carries an id")
        bid = max([i for i, _ in a.buddy_lists] + [0]) + 1
        a.buddy_lists.append((bid, name))
        a.bump_version()
        return 200, self.buddy_list_answer(a, bid, name)

    def on_delete_buddy_list(self, a, args, refusal):
        bid = self.list_id(self.one_buddy_list(args))
        require(bid != -1, "the chat-friend list -1 sent to the service")
        name = dict(a.buddy_lists).get(bid)
        if name is None:
            return 404, None
        if any(bid in c["buddy_lists"] for c in a.buddies):
            return 409, None  # only an empty list goes
        a.buddy_lists = [(i, n) for i, n in a.buddy_lists if i != bid]
        a.bump_version()
        return 200, self.buddy_list_answer(a, bid, name)

    def on_set_buddy_list_info(self, a, args, refusal):
        bl = self.one_buddy_list(args)
        bid = self.list_id(bl)
        name = bl.get("name")
        require(name is not None and name.strip() and len(name) <= 64,
                "buddy-list name %r" % name)
        if bid not in self.known_lists(a):
            return 404, None
        a.buddy_lists = [(i, name if i == bid else n) for i, n in a.buddy_lists]
        a.bump_version()
        return 200, self.buddy_list_answer(a, bid, name)

    # -- blacklist ---------------------------------------------------------------
    def on_add_to_blacklist(self, a, args, refusal):
        items = args.findall("contacts/blacklist/blocked")
        require(items, "no contacts/blacklist/blocked")
        r, contacts = results_contacts(a.contact_list_version)
        out = ET.SubElement(contacts, "blacklist")
        changed = False
        for item in items:
            uri = item.get("uri") or ""
            require(uri.startswith(("sip:", "tel:")), "blocked uri %r" % uri)
            require(item.get("local-name") is not None, "blocked without local-name")
            other = self.dir.find_uri(uri)
            entry = a.blocked(uri=uri) or (other and a.blocked(user_id=other.user_id))
            if entry is None:
                entry = {"user_id": other.user_id if other else "", "uri": uri,
                         "local_name": item.get("local-name")}
                a.blacklist.append(entry)
                changed = True
            ET.SubElement(out, "blocked", {"uri": entry["uri"], "local-name":
                                           entry["local_name"], "user-id": entry["user_id"]})
        if changed:
            contacts.set("version", a.bump_version())
        return 200, r

    def on_remove_from_blacklist(self, a, args, refusal):
        b = args.find("contacts/blacklist/blocked")
        require(b is not None, "no contacts/blacklist/blocked")
        user_id = b.get("user-id")
        require(user_id, "blocked without user-id")
        if a.blocked(user_id=user_id) is None:
            return 404, None
        a.blacklist = [c for c in a.blacklist if c["user_id"] != user_id]
        r, contacts = results_contacts(a.bump_version())
        ET.SubElement(ET.SubElement(contacts, "blacklist"), "blocked", {"user-id": user_id})
        return 200, r

    # -- chat friends, deletion, contact settings ----------------------------------
    def on_add_chat_friend(self, a, args, refusal):
        c = args.find("contacts/chat-friends/chat-friend")
        require(c is not None, "no contacts/chat-friends/chat-friend")
        uri = c.get("uri") or ""
        require(uri.startswith("sip:"), "chat friend uri %r" % uri)
        other = self.dir.find_uri(uri)
        if other is None or other is a:
            return 404, None
        if a.buddy(other.user_id) is not None:
            return 409, None  # already a buddy
        if a.chat_friend(other.user_id) is None:
            a.chat_friends.append(self.entry_for(other))
            a.bump_version()
        r, contacts = results_contacts(a.contact_list_version)
        ET.SubElement(ET.SubElement(contacts, "chat-friends"), "chat-friend",
                      {"uri": other.uri, "user-id": other.user_id})
        return 200, r

    def on_delete_buddy(self, a, args, refusal):
        b = args.find("contacts/buddies/buddy")
        require(b is not None and b.get("user-id"), "no contacts/buddies/buddy user-id")
        user_id = b.get("user-id")
        if a.buddy(user_id) is None:
            return 404, None
        a.buddies = [c for c in a.buddies if c["user_id"] != user_id]
        other = self.dir.find(user_id)
        if other is not None:
            other.applications.pop(a.user_id, None)  # a request still pending is withdrawn
        r, contacts = results_contacts(a.bump_version())
        ET.SubElement(ET.SubElement(contacts, "buddies"), "buddy", {"user-id": user_id})
        return 200, r

    def on_delete_chat_friend(self, a, args, refusal):
        c = args.find("contacts/chat-friends/chat-friend")
        require(c is not None and c.get("user-id"), "no contacts/chat-friends/chat-friend user-id")
        user_id = c.get("user-id")
        if a.chat_friend(user_id) is None:
            return 404, None
        a.chat_friends = [x for x in a.chat_friends if x["user_id"] != user_id]
        r, contacts = results_contacts(a.bump_version())
        ET.SubElement(ET.SubElement(contacts, "chat-friends"), "chat-friend",
                      {"user-id": user_id})
        return 200, r

    def on_set_contact_info(self, a, args, refusal):
        c = args.find("contacts/contact")
        require(c is not None and c.get("user-id"), "no contacts/contact user-id")
        entry = a.buddy(c.get("user-id")) or a.chat_friend(c.get("user-id"))
        if entry is None:
            return 404, None
        change = {}
        if c.get("local-name") is not None:
            change["local_name"] = c.get("local-name")
        if c.get("online-notify") is not None:
            require(c.get("online-notify") in ("0", "1"), "online-notify is not 0 or 1")
            change["online_notify"] = int(c.get("online-notify"))
        if c.get("mivra-read-version") is not None:
            require(c.get("mivra-read-version").lstrip("-").isdigit(), "mivra-read-version")
            change["mivra_read_version"] = int(c.get("mivra-read-version"))
        if c.get("buddy-lists") is not None:
            require(entry in a.buddies, "buddy-lists of a chat friend")
            lists, unknown = parse_lists(c.get("buddy-lists"), self.known_lists(a))
            if unknown:
                return 404, None
            change["buddy_lists"] = lists
        if c.get("permission") is not None:
            change["permission"] = c.get("permission")
        if any(entry.get(k) != v for k, v in change.items()):
            entry.update(change)
            a.bump_version()
        r = ET.Element("results")
        ET.SubElement(r, "contacts", {"contact-list-version": a.contact_list_version})
        return 200, r

    # -- changes made elsewhere (control port) -------------------------------------
    def change_elsewhere(self, a, what, action, spec):
        """Applies a change of `a`'s lists as another client would, and tells `a`."""
        if what == "buddy-list":
            bid = int(spec["id"])
            if action == "remove":
                a.buddy_lists = [(i, n) for i, n in a.buddy_lists if i != bid]
            elif action == "add":
                a.buddy_lists.append((bid, spec.get("name", "")))
            else:
                a.buddy_lists = [(i, spec.get("name", n) if i == bid else n)
                                 for i, n in a.buddy_lists]
            entry = {"id": bid, "name": spec.get("name", "")}
        else:
            entry = self.dir._entry(spec)
            pool = {"buddy": "buddies", "chat-friend": "chat_friends",
                    "blacklist": "blacklist"}[what]
            rest = [c for c in getattr(a, pool) if c["user_id"] != entry["user_id"]]
            if action in ("add", "update"):
                old = next((c for c in getattr(a, pool) if c["user_id"] == entry["user_id"]),
                           None)
                if old is None and action == "update":
                    raise KeyError("%s holds no %s %s to update" % (a.sid, what, entry["user_id"]))
                if old is not None and action == "update":
                    old.update({k: v for k, v in entry.items() if k in spec or
                                k in ("user_id", "uri")})
                    entry = old
                else:
                    rest.append(entry)
                    setattr(a, pool, rest)
            else:
                setattr(a, pool, rest)
        a.bump_version()
        return self.sync(a, what, action, entry)
