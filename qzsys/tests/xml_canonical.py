"""Prints the tree that expat (the parser behind xml.etree) reads from an XML
file, in the dump format of XmlDocument_test.cpp, with the core's text rules
applied: white space around text trimmed, white-space-only text dropped,
adjacent CDATA sections joined. Namespaces are not processed, so a prefix stays
part of its name.

Usage: xml_canonical.py FILE...  (one dump per file, each ended by "=")
       xml_canonical.py --reject FILE...  (prints "ok" or "accepted" per file)
"""
import json
import sys
import xml.parsers.expat

WS = " \t\n\r"


def q(text):
    return json.dumps(text, ensure_ascii=True)


def dump(data):
    out = []
    state = {"text": "", "cdata": None, "last_cdata": False}

    def flush_text():
        text = state["text"].strip(WS)
        if text:
            out.append("T " + q(text))
            state["last_cdata"] = False
        state["text"] = ""

    def start(name, attrs):
        flush_text()
        state["last_cdata"] = False
        out.append("E " + q(name))
        for i in range(0, len(attrs), 2):
            out.append("A " + q(attrs[i]) + " " + q(attrs[i + 1]))

    def end(name):
        flush_text()
        state["last_cdata"] = False
        out.append("/")

    def chars(text):
        if state["cdata"] is not None:
            state["cdata"] += text
        else:
            state["text"] += text

    def cdata_start():
        flush_text()
        state["cdata"] = ""

    def cdata_end():
        if state["last_cdata"]:
            joined = json.loads(out.pop()[2:]) + state["cdata"]
            out.append("X " + q(joined))
        else:
            out.append("X " + q(state["cdata"]))
        state["cdata"] = None
        state["last_cdata"] = True

    def comment(text):
        flush_text()
        state["last_cdata"] = False
        out.append("C " + q(text))

    def decl(version, encoding, standalone):
        out.append("D " + q(version) + " " + q(encoding or ""))

    p = xml.parsers.expat.ParserCreate()
    p.ordered_attributes = True
    p.StartElementHandler = start
    p.EndElementHandler = end
    p.CharacterDataHandler = chars
    p.StartCdataSectionHandler = cdata_start
    p.EndCdataSectionHandler = cdata_end
    p.CommentHandler = comment
    p.XmlDeclHandler = decl
    p.Parse(data, True)
    flush_text()
    return out


def main(args):
    if args and args[0] == "--reject":
        for name in args[1:]:
            with open(name, "rb") as f:
                data = f.read()
            try:
                dump(data)
                print("accepted " + name)
            except xml.parsers.expat.ExpatError:
                print("ok")
        return
    for name in args:
        with open(name, "rb") as f:
            print("\n".join(dump(f.read())))
        print("=")


main(sys.argv[1:])
