#!/usr/bin/env python3
"""Fails on a relative link of the markdown pages that leads nowhere.

Usage: check_links.py ROOT

Reads ROOT/README.md and every .md file under ROOT/docs and ROOT/examples.
A link such as [text](docs/reference.md#long-chains) or ![img](images/fit.png)
must name a file that exists, relative to the page it is on; an #anchor
must be a heading of the markdown page it points into (as the web view
makes anchors of headings: lower case, punctuation dropped, spaces as
hyphens, -1, -2 ... after a repeated heading). Links to other sites are not
followed. Every page under docs/ must be listed (linked) in the README.md of its
folder, and a folder's README.md in the one above it. Prints one line per
problem, `page:line: what`, and exits 1.
"""
import os
import re
import sys

LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
HEADING = re.compile(r"^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^ {0,3}(```|~~~)")
INLINE_CODE = re.compile(r"(`+)(.+?)\1")


def prose_lines(text):
    """The lines outside fenced code blocks, with their numbers."""
    fenced = None
    for number, line in enumerate(text.splitlines(), start=1):
        opening = FENCE.match(line)
        if opening:
            if fenced is None:
                fenced = opening.group(1)
            elif opening.group(1) == fenced:
                fenced = None
            continue
        if fenced is None:
            yield number, line


def slug(heading):
    text = INLINE_CODE.sub(lambda m: m.group(2), heading)
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)  # a link keeps its text
    text = text.strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path, cache={}):
    if path not in cache:
        with open(path, encoding="utf-8") as page:
            text = page.read()
        seen = {}
        found = set()
        for _, line in prose_lines(text):
            match = HEADING.match(line)
            if not match:
                continue
            base = slug(match.group(2))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else f"{base}-{count}")
        cache[path] = found
    return cache[path]


def pages(root):
    readme = os.path.join(root, "README.md")
    if os.path.isfile(readme):
        yield readme
    for folder in ("docs", "examples"):
        for base, dirs, files in os.walk(os.path.join(root, folder)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(".md"):
                    yield os.path.join(base, name)


def links(page):
    """(line number, target, linked path, anchor) of each relative link of a page."""
    with open(page, encoding="utf-8") as source:
        text = source.read()
    for number, line in prose_lines(text):
        line = INLINE_CODE.sub("", line)
        for match in LINK.finditer(line):
            target = match.group(1)
            if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.IGNORECASE):
                continue  # another site, or mail
            file_part, _, anchor = target.partition("#")
            linked = (os.path.normpath(os.path.join(os.path.dirname(page), file_part))
                      if file_part else page)
            yield number, target, linked, anchor


def broken_links(root):
    for page in pages(root):
        shown = os.path.relpath(page, root)
        for number, target, linked, anchor in links(page):
            if not os.path.exists(linked):
                yield f"{shown}:{number}: {target}: no file {os.path.relpath(linked, root)}"
            elif anchor and linked.endswith(".md") and anchor not in anchors(linked):
                yield (f"{shown}:{number}: {target}: no heading #{anchor} in "
                       f"{os.path.relpath(linked, root)}")


def unlisted_pages(root):
    """Every page of docs/ is linked from the README.md of its folder, and the README.md
    of a folder below docs/ from the README.md of the folder above, so that no page is
    reachable from nowhere."""
    docs = os.path.join(root, "docs")
    for page in pages(root):
        if not page.startswith(docs + os.sep) or page == os.path.join(docs, "README.md"):
            continue
        folder = os.path.dirname(page)
        if os.path.basename(page) == "README.md":
            folder = os.path.dirname(folder)
        index = os.path.join(folder, "README.md")
        listed = os.path.isfile(index) and any(
            linked == os.path.normpath(page) for _, _, linked, _ in links(index))
        if not listed:
            yield (f"{os.path.relpath(page, root)}: not listed in "
                   f"{os.path.relpath(index, root)}")


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    problems = list(broken_links(sys.argv[1])) + list(unlisted_pages(sys.argv[1]))
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} problems")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
