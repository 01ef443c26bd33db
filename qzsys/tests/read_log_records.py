"""Reads a log file of the client as an XML parser sees it.

The file is a sequence of <Record> elements; wrapped in one root element it must be well-formed
XML. Prints one line per record: timestamp|level|category|summary|detail|pid, where the
timestamp is checked against the record format and re-printed by datetime, and line breaks in
texts are shown as \\n. Exits with 1 when the file is not well-formed or a field is malformed.
"""
import datetime
import sys
import xml.etree.ElementTree as ET


def fail(message):
    print(message)
    sys.exit(1)


def text(element):
    return (element.text or "").replace("\r", "\\r").replace("\n", "\\n")


sys.stdout.reconfigure(encoding="utf-8")
with open(sys.argv[1], "rb") as f:
    data = f.read()
if data.startswith(b"\xef\xbb\xbf"):
    fail("log file starts with a byte-order mark")
root = ET.fromstring(b"<Log>" + data + b"</Log>")
for record in root:
    if record.tag != "Record" or list(record.attrib) != ["pid", "timestamp", "level", "category"]:
        fail("bad record element: %s %s" % (record.tag, list(record.attrib)))
    stamp = record.get("timestamp")
    form = "%Y-%m-%d %H:%M:%S.%f" if len(stamp) == 26 else "%Y-%m-%d %H:%M:%S"
    when = datetime.datetime.strptime(stamp, form)
    if when.strftime(form) != stamp:
        fail("timestamp does not round-trip: " + stamp)
    if [child.tag for child in record] != ["Summary", "Detail"]:
        fail("bad children: %s" % [child.tag for child in record])
    print("|".join([stamp, record.get("level"), record.get("category"),
                    text(record[0]), text(record[1]), record.get("pid")]))
