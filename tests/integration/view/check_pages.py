"""Checks the DOM Chromium built from each report page: only the page's own
elements and attributes, no script and nothing fetched, and the names, sizes
and totals each report should show. usage: check_pages.py PAGES_DIR DOM_DIR"""
import html.parser
import os
import sys

ELEMENTS = {"html", "head", "meta", "title", "style", "body", "header", "h1", "h2", "p",
            "nav", "ol", "a", "section", "span", "bdi", "table", "thead", "tbody", "tfoot",
            "tr", "th", "td", "div", "details", "summary", "ul", "li", "strong", "footer"}
ATTRIBUTES = {"lang", "dir", "charset", "http-equiv", "content", "name", "class", "id",
              "open", "href"}
VOID = {"meta"}


class Node:
    def __init__(self, tag, attrs, parent):
        self.tag, self.attrs, self.parent, self.children = tag, dict(attrs), parent, []

    def text(self):
        return "".join(c if isinstance(c, str) else c.text() for c in self.children)

    def walk(self):
        yield self
        for c in self.children:
            if isinstance(c, Node):
                yield from c.walk()


class Dom(html.parser.HTMLParser):
    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.root = Node("#document", [], None)
        self.at = self.root
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        node = Node(tag, attrs, self.at)
        self.at.children.append(node)
        if tag not in VOID:
            self.at = node

    def handle_endtag(self, tag):
        node = self.at
        while node is not self.root and node.tag != tag:
            node = node.parent
        if node is not self.root:
            self.at = node.parent

    def handle_data(self, data):
        self.at.children.append(data)


# Per page: names shown as text (each a whole <bdi>), "name size" pairs of
# file rows, texts the page holds, and the number of folders.
DEMO = {
    "names": ["CDAUDIT_DEMO", "README.TXT", "\u00dcbersicht.txt", "Budget & plans.txt",
              "Q4 figures (draft).txt", "Projects", "2024", "E"],
    "files": [("README.TXT", "43 bytes"), ("\u00dcbersicht.txt", "23 bytes"),
              ("Budget & plans.txt", "13 bytes"), ("Q4 figures (draft).txt", "26 bytes")],
    "texts": ["4 files, 2 folders", "105 bytes", "data disc"],
    "folders": 3,
}
EXPECTED = {
    "CAP0001F.ISO.xml": DEMO,
    "CAP0002T01.RAW.xml": {
        "names": ["Track01", "Track02", "Track03", "E"],
        "rows": [("Track01", "31,752,000 bytes (30.3 MiB)", "3:00"),
                 ("Track02", "28,224,000 bytes (26.9 MiB)", "2:40"),
                 ("Track03", "176,400 bytes (172.3 KiB)", "0:01"),
                 ("3 tracks", "60,152,400 bytes (57.4 MiB)", "5:41")],
        "texts": ["audio or raw burn"],
        "folders": 0,
    },
    "CAP0003F.ISO.xml": {
        "names": ["LOOPED", "readme.txt", "before the loop.dat", "LOOP"],
        "files": [("readme.txt", "1,234 bytes (1.2 KiB)"),
                  ("before the loop.dat", "2,097,152 bytes (2.0 MiB)")],
        "texts": ["This listing is incomplete.", "directory loop, extent outside the image",
                  "2 files, 1 folder"],
        "banner_before_tree": "banner incomplete",
        "folders": 2,
    },
    "CAP0004F.ISO.xml": {
        "names": ["<script>alert(1)</script>", "\" onmouseover=\"x", "</details>",
                  "invoice<U+202E>txt.exe", "' onfocus='y", "<img src=x>", "<b>"],
        "files": [("<script>alert(1)</script>", "1 byte"), ("\" onmouseover=\"x", "2 bytes"),
                  ("</details>", "3 bytes"), ("invoice<U+202E>txt.exe", "4 bytes"),
                  ("' onfocus='y", "5 bytes"), ("<img src=x>", "6 bytes")],
        "texts": ["6 files, 2 folders"],
        "folders": 3,
    },
    # The decoder's own incomplete listing, with nameless entries and
    # unrecorded times.
    "CAP0006F.ISO.xml": {
        "names": ["CDROM", "README.TXT", "LEAF.TXT", "D1", "D2", "D3", "SUB", "<no name>"],
        "files": [("README.TXT", "6 bytes"), ("LEAF.TXT", "4 bytes"), ("<no name>", "0 bytes")],
        "texts": ["This listing is incomplete.", "directory loop, extent outside the image",
                  "8 files, 4 folders"],
        "banner_before_tree": "banner incomplete",
        "folders": 5,
    },
    # Data no listed file holds: a banner with its ranges above the tree, and
    # the pseudo-folders for what no tree names shown as folders.
    "CAP0007F.ISO.xml": {
        "names": ["HIDDEN", "harmless.txt", "[BOOT]", "[PARTITIONS]", "Boot-NoEmul.img",
                  "Partition 2 (EFI system)", "after the volume, bytes 0x5A000-0x67FFF",
                  "tail of \\harmless.txt"],
        "files": [("harmless.txt", "12 bytes"), ("Boot-NoEmul.img", "2,048 bytes (2.0 KiB)"),
                  ("Partition 2 (EFI system)", "1,048,576 bytes (1.0 MiB)")],
        "texts": ["This disc holds data its listing does not name.", "57344 bytes in 2 ranges",
                  "add up to 57,344 bytes (56.0 KiB)", "unlisted data", "3 files, 2 folders"],
        "absent": ["UNLISTED DATA"],
        "banner_before_tree": "banner unlisted",
        "folders": 3,
    },
    "CAP0005F.ISO.xml": {
        "names": [],
        "texts": ["The disc image could not be read.",
                  "no ISO 9660 or UDF volume was found in the image (error mode 1)",
                  "131,072 bytes (128.0 KiB)", "not recorded in this document",
                  "The image was kept as evidence"],
        "absent": ["not named by the capture driver"],
        "folders": 0,
    },
}


def check(page, dom, want, problems):
    def fail(message):
        problems.append(f"{page}: {message}")

    nodes = list(dom.root.walk())[1:]
    for n in nodes:
        if n.tag not in ELEMENTS:
            fail(f"element <{n.tag}> is none of the page's own")
        for a, v in n.attrs.items():
            if a not in ATTRIBUTES:
                fail(f"attribute {a}={v!r} on <{n.tag}> is none of the page's own")
        if n.tag == "a" and not (n.attrs.get("href") or "").startswith("#"):
            fail(f"a link leaves the page: {n.attrs}")
    csp = [n for n in nodes if n.tag == "meta" and n.attrs.get("http-equiv") ==
           "Content-Security-Policy"]
    if len(csp) != 1 or "default-src 'none'" not in csp[0].attrs.get("content", "") \
            or "script-src" in csp[0].attrs.get("content", ""):
        fail("no Content-Security-Policy forbidding script and outside resources")
    text = dom.root.text()
    if "\u202e" in text:
        fail("a right-to-left override reached the page's text")
    bdis = {n.text() for n in nodes if n.tag == "bdi"}
    for name in want["names"]:
        if name not in bdis:
            fail(f"name {name!r} is not shown as text of its own")
    rows = [n for n in nodes if n.tag == "li" and "file" in
            [c.attrs.get("class") for c in n.children if isinstance(c, Node)]]
    for name, size in want.get("files", []):
        if not any(r.text().startswith(name + size) for r in rows):
            fail(f"no file row for {name!r} with size {size!r}")
    table_rows = [[c.text() for c in n.children if isinstance(c, Node)]
                  for n in nodes if n.tag == "tr"]
    for row in want.get("rows", []):
        if not any(r[:3] == list(row) for r in table_rows):
            fail(f"no track row {row}")
    for t in want["texts"]:
        if t not in text:
            fail(f"text {t!r} missing")
    for t in want.get("absent", []):
        if t in text:
            fail(f"text {t!r} shown")
    folders = sum(1 for n in nodes if n.tag == "details")
    if folders != want["folders"]:
        fail(f"{folders} folders, not {want['folders']}")
    if "banner_before_tree" in want:
        order = [n.attrs.get("class") for n in nodes if n.tag in ("div", "details")]
        if not order or order[0] != want["banner_before_tree"]:
            fail(f"the banner is not above the listing: {order}")


def main():
    pages, doms = sys.argv[1], sys.argv[2]
    problems = []
    checked = set()
    for page in sorted(os.listdir(pages)):
        if not page.endswith(".html"):
            continue
        base = page[:-len(".html")]
        with open(os.path.join(doms, base + ".dom.html"), encoding="utf-8") as f:
            dom = Dom(f.read())
        want = EXPECTED.get(base, {"names": [], "texts": [], "folders": None})
        if want["folders"] is None:  # pages of several reports: structure only
            want = dict(want, folders=sum(1 for n in dom.root.walk() if n.tag == "details"))
        check(base, dom, want, problems)
        checked.add(base)
    for base in EXPECTED:
        if base not in checked:
            problems.append(f"{base}: no page")
    for p in problems:
        print("FAIL:", p)
    print(f"{len(checked)} pages checked, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
