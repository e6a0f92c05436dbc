#!/usr/bin/env python3
"""Every link of README.md and docs/*.md leads somewhere: a relative link to
a file or folder of the tree, and an anchor (#name, alone or after a .md
file) to a heading of that page, named as GitHub names headings. And the
index, docs/README.md, links every page of docs/.

usage: links_test.py SOURCE-DIR
"""
import pathlib
import re
import sys
import unicodedata

INLINE_LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE_LINK = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$")
HTML_ANCHOR = re.compile(r"<a\s[^>]*(?:name|id)=\"([^\"]+)\"", re.IGNORECASE)
FENCE = re.compile(r"^\s{0,3}(```|~~~)")
HEADING = re.compile(r"^\s{0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
INLINE_CODE = re.compile(r"(`+)(.+?)\1")


def prose_lines(text):
    """The lines outside fenced code blocks, with their numbers."""
    fence = None
    for number, line in enumerate(text.split("\n"), 1):
        m = FENCE.match(line)
        if m:
            if fence is None:
                fence = m.group(1)
            elif m.group(1) == fence:
                fence = None
            continue
        if fence is None:
            yield number, line


def rendered_heading(text):
    """A heading's text as GitHub renders it: links give their text, and
    the marks of code and emphasis are gone."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = INLINE_CODE.sub(lambda m: m.group(2), text)
    text = re.sub(r"<[^>]+>", "", text)
    text = re.sub(r"(\*\*|__|\*)(.+?)\1", r"\2", text)
    return text


def slug(text):
    """GitHub's anchor for a heading: lower case, every character but
    letters, digits, spaces, hyphens and underscores dropped, spaces made
    hyphens."""
    out = []
    for ch in rendered_heading(text).strip().lower():
        category = unicodedata.category(ch)
        if ch in " -_" or category[0] in "LN" or category == "Mn":
            out.append("-" if ch == " " else ch)
    return "".join(out)


def anchors(path, cache={}):
    if path not in cache:
        found = set()
        seen = {}
        text = path.read_text(encoding="utf-8")
        for _, line in prose_lines(text):
            m = HEADING.match(line)
            if m:
                base = slug(m.group(2))
                n = seen.get(base, 0)
                seen[base] = n + 1
                found.add(base if n == 0 else f"{base}-{n}")
            found.update(HTML_ANCHOR.findall(line))
        cache[path] = found
    return cache[path]


def links(text):
    for number, line in prose_lines(text):
        bare = INLINE_CODE.sub("", line)
        for m in INLINE_LINK.finditer(bare):
            yield number, m.group(1)
        m = REFERENCE_LINK.match(bare)
        if m:
            yield number, m.group(1)


def broken_links(root, page):
    for number, target in links(page.read_text(encoding="utf-8")):
        if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.IGNORECASE):
            continue  # another site, or mailto:
        file_part, _, anchor = target.partition("#")
        destination = (page.parent / file_part).resolve() if file_part else page
        where = f"{page.relative_to(root)}:{number}: {target}"
        try:
            destination.relative_to(root)
        except ValueError:
            yield f"{where}: leads out of the tree"
            continue
        if not destination.exists():
            yield f"{where}: no such file"
        elif anchor:
            if destination.suffix != ".md":
                yield f"{where}: an anchor into a page that is not markdown"
            elif anchor not in anchors(destination):
                yield f"{where}: no heading or anchor \"{anchor}\" there"


# Headings and the anchors github.com gives them.
SLUG_CASES = [
    ("Modules outside the zone's pattern", "modules-outside-the-zones-pattern"),
    ("Checking a configuration: velmora-check", "checking-a-configuration-velmora-check"),
    ("`GOPRIVATE`, `GONOSUMDB` and `GOPROXY`", "goprivate-gonosumdb-and-goproxy"),
    ("The [TLS](x.md) front -- **now**", "the-tls-front----now"),
    ("snake_case and Ünïcode 2.0", "snake_case-and-ünïcode-20"),
]


def main():
    for heading, expected in SLUG_CASES:
        if slug(heading) != expected:
            print(f"not ok - the anchor of {heading!r} is {slug(heading)!r}, not {expected!r}")
            return 1
    root = pathlib.Path(sys.argv[1]).resolve()
    pages = [root / "README.md", *sorted((root / "docs").glob("*.md"))]
    failures = 0
    for page in pages:
        problems = list(broken_links(root, page))
        for problem in problems:
            print(f"not ok - {problem}")
        failures += len(problems)
        if not problems:
            print(f"ok   - every link of {page.relative_to(root)} resolves")
    # The index is how a reader finds a page: it links every one.
    index = root / "docs" / "README.md"
    indexed = {(index.parent / target.partition("#")[0]).resolve() for _, target in links(index.read_text(encoding="utf-8"))}
    for page in pages[1:]:
        if page != index and page not in indexed:
            print(f"not ok - docs/README.md does not link {page.relative_to(root)}")
            failures += 1
    print(f"{len(pages)} pages, {failures} broken links")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
