#!/usr/bin/python3
"""Writes the area table "WorldContryInfo" from Debian's iso-codes.

Countries come from ISO 3166-1 (alpha-2 codes), their first-level subdivisions (the provinces
of China, the states, regions or departments of other countries) from ISO 3166-2 as
`Province`, and the subdivisions ISO 3166-2 lists under a first-level one as `City`. Codes are
the part after the country prefix ("CN-BJ" -> "BJ"). Names are the Simplified Chinese
translations iso-codes ships, falling back to the English name. A country without
subdivisions gets one `Province` without code or name, which the table reads as "no
provinces"."""
import gettext
import json
import sys
from xml.sax.saxutils import quoteattr

ISO = "/usr/share/iso-codes/json"


def translator(domain):
    try:
        return gettext.translation(domain, localedir="/usr/share/locale",
                                   languages=["zh_CN"]).gettext
    except OSError:
        return lambda text: text


def main(out_path):
    countries = json.load(open(ISO + "/iso_3166-1.json", encoding="utf-8"))["3166-1"]
    subdivisions = json.load(open(ISO + "/iso_3166-2.json", encoding="utf-8"))["3166-2"]
    country_name = translator("iso_3166-1")
    sub_name = translator("iso_3166-2")

    by_code = {s["code"]: s for s in subdivisions}

    def top_level(s):
        # Walks up to the first-level subdivision; a parent names a code of the same country.
        seen = set()
        while "parent" in s and s["code"] not in seen:
            seen.add(s["code"])
            parent = by_code.get(s["code"].split("-")[0] + "-" + s["parent"])
            if parent is None:
                break
            s = parent
        return s

    provinces = {}  # country -> [province]
    cities = {}     # province code -> [city]
    for s in subdivisions:
        top = top_level(s)
        if top is s:
            provinces.setdefault(s["code"].split("-")[0], []).append(s)
        else:
            cities.setdefault(top["code"], []).append(s)

    def local(code):
        return code.split("-", 1)[1]

    lines = ['<?xml version="1.0" encoding="UTF-8"?>', "<Location>"]
    for c in sorted(countries, key=lambda c: c["alpha_2"]):
        code = c["alpha_2"]
        name = country_name(c["name"])
        lines.append("  <Country Code=%s Name=%s>" % (quoteattr(code), quoteattr(name)))
        subs = sorted(provinces.get(code, []), key=lambda s: s["code"])
        if not subs:
            lines.append("    <Province/>")
        for p in subs:
            kids = sorted(cities.get(p["code"], []), key=lambda s: s["code"])
            head = "    <Province Code=%s Name=%s" % (quoteattr(local(p["code"])),
                                                     quoteattr(sub_name(p["name"])))
            if not kids:
                lines.append(head + "/>")
                continue
            lines.append(head + ">")
            for k in kids:
                lines.append("      <City Code=%s Name=%s/>" % (quoteattr(local(k["code"])),
                                                              quoteattr(sub_name(k["name"]))))
            lines.append("    </Province>")
        lines.append("  </Country>")
    lines.append("</Location>")
    with open(out_path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
