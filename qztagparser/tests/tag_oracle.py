"""Independent counterpart of the tag parser tests.

Reads one text per line on stdin, each as UTF-16LE code units in hex, and
answers one line per text:
  text      the character data html.parser reports (the four entities
            decoded), as UTF-16LE hex
  starttags the start-tag names html.parser sees, space-separated
  escape    html.escape(text, quote=True) with apostrophes left alone, as
            UTF-16LE hex
  xmllint   writes every text as a UTF-8 file in the folder given as the
            second argument, runs xmllint --noout over all of them and prints
            "ok" or each failing text's index and xmllint's complaint
"""
import html
import html.parser
import os
import subprocess
import sys

ENTITIES = {"quot": '"', "lt": "<", "gt": ">", "amp": "&"}


class Collect(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=False)
        self.text = []
        self.tags = []

    def handle_data(self, data):
        self.text.append(data)

    def handle_entityref(self, name):
        self.text.append(ENTITIES.get(name, "&" + name + ";"))

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)

    def handle_startendtag(self, tag, attrs):
        self.tags.append(tag)


def main():
    mode = sys.argv[1]
    texts = [bytes.fromhex(line.strip()).decode("utf-16-le", "surrogatepass")
             for line in sys.stdin]
    if mode == "xmllint":
        folder = sys.argv[2]
        paths = []
        for i, t in enumerate(texts):
            path = os.path.join(folder, "doc%05d.xml" % i)
            with open(path, "wb") as f:
                f.write(t.encode("utf-8"))
            paths.append(path)
        run = subprocess.run(["xmllint", "--noout", "--nonet"] + paths,
                             capture_output=True, text=True)
        print("ok" if run.returncode == 0 and not run.stderr else run.stderr.replace("\n", " | "))
        return
    if mode == "escape":
        for t in texts:
            out = html.escape(t, quote=True).replace("&#x27;", "'")
            print(out.encode("utf-16-le", "surrogatepass").hex())
        return
    for t in texts:
        p = Collect()
        p.feed(t)
        p.close()
        if mode == "text":
            print("".join(p.text).encode("utf-16-le", "surrogatepass").hex())
        else:
            print(" ".join(p.tags))


main()
