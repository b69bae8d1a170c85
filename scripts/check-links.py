#!/usr/bin/env python3
"""Every relative link in the project's Markdown documents names a file or folder that exists,
and a link to a heading (#part) names a heading that the target document has.

Checks every Markdown file of the checkout that git does not ignore (the README, docs/,
virtualdevice/README.md, tools/README.md and the rest), or the files given. Links with a scheme
(https:, mailto:) are not followed; links inside code are not links.
Usage: scripts/check-links.py [file.md...]; exit 1 when a link is broken.
"""
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
INLINE = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
DEFINITION = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+\"[^\"]*\")?\s*$")


def prose_lines(text):
    """(line number, line) of the text outside fenced and indented code, code spans blanked."""
    fenced = False
    previous_blank = True
    for number, line in enumerate(text.splitlines(), 1):
        if re.match(r"^\s{0,3}(```|~~~)", line):
            fenced = not fenced
            continue
        indented = previous_blank and re.match(r"^( {4}|\t)", line)
        previous_blank = not line.strip() or (previous_blank and bool(indented))
        if fenced or indented:
            continue
        yield number, re.sub(r"(`+).*?\1", "", line)


def heading_anchors(path):
    """The anchors GitHub makes for a document's headings: lower case, code marks and punctuation
    dropped, spaces as hyphens, a repeated one numbered."""
    made, names = {}, set()
    fenced = False
    for line in path.read_text(encoding="utf-8").splitlines():
        if re.match(r"^\s{0,3}(```|~~~)", line):
            fenced = not fenced
            continue
        heading = None if fenced else re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if heading:
            slug = re.sub(r"[^\w\- ]", "", heading.group(1).lower()).replace(" ", "-")
            count = made.get(slug, 0)
            made[slug] = count + 1
            names.add(slug if count == 0 else f"{slug}-{count}")
    return names


def broken_links(path):
    problems = []
    for number, line in prose_lines(path.read_text(encoding="utf-8")):
        targets = INLINE.findall(line)
        definition = DEFINITION.match(line)
        if definition:
            targets.append(definition.group(1))
        for target in targets:
            if re.match(r"^[a-zA-Z][a-zA-Z0-9+.-]*:", target):
                continue  # https:, mailto: and the like
            file_part, _, anchor = target.partition("#")
            named = (path.parent / file_part).resolve() if file_part else path
            where = f"{path.relative_to(ROOT)}:{number}: {target}"
            if not named.exists():
                problems.append(f"{where}: no such file")
            elif anchor and named.suffix == ".md" and anchor not in heading_anchors(named):
                problems.append(f"{where}: {named.relative_to(ROOT)} has no heading #{anchor}")
    return problems


def main():
    if len(sys.argv) > 1:
        files = [pathlib.Path(name).resolve() for name in sys.argv[1:]]
    else:
        listed = subprocess.run(["git", "-C", str(ROOT), "ls-files", "-z", "--cached", "--others",
                                 "--exclude-standard", "*.md"],
                                check=True, capture_output=True, text=True).stdout
        files = [ROOT / name for name in listed.split("\0") if name]
    problems = [problem for path in files for problem in broken_links(path)]
    if problems:
        print("broken links:\n  " + "\n  ".join(problems), file=sys.stderr)
        return 1
    print(f"links: every relative link in {len(files)} documents names what exists")
    return 0


if __name__ == "__main__":
    sys.exit(main())
