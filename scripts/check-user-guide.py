#!/usr/bin/env python3
"""The download's user guide and docs/command-line.md say the same as vqn-update does.

Both texts are written by hand, for different readers; this check keeps them from drifting:
- options: the --options each text names are the program's (app/cli/clioptions.cpp), no more,
  no fewer;
- exit status: the guide's "Its exit status, for scripts: ..." sentence and the table under
  "## Exit status and output" in docs/command-line.md give the same codes with the same words,
  and their codes are the program's kExit... constants (app/cli/);
- messages: every message the user must be told about (a k...Text constant in the task driver's
  texts) stands word for word in both texts; a placeholder (%1) stands for whatever fills it.
Usage: scripts/check-user-guide.py [source-root]   (default: this checkout); exit 1 on a difference.
"""
import pathlib
import re
import sys

GUIDE = "resources/windows/user-guide.txt"
REFERENCE = "docs/command-line.md"
OPTIONS_SOURCE = "app/cli/clioptions.cpp"
MESSAGE_SOURCES = ("app/taskdriver/updatetexts.cpp", "app/taskdriver/driverbitnesstexts.cpp")
# The options QCommandLineParser adds by itself, as clioptions.cpp asks it to.
BUILT_IN_OPTIONS = {"addHelpOption": "help", "addVersionOption": "version"}
# Qt's own addition to --help: a text may name it, none has to.
OPTIONAL_OPTIONS = {"help-all"}


def flat(text):
    """Text as a reader sees it: no quotes or code marks, one space between words."""
    return " ".join(text.replace('"', " ").replace("`", " ").split())


def program_options(source):
    named = set(re.findall(r'\w+Option\(QStringLiteral\("([a-z][a-z-]*)"\)', source))
    named |= {name for call, name in BUILT_IN_OPTIONS.items() if call + "()" in source}
    return named


def stated_options(text):
    return set(re.findall(r"(?<![\w-])--([a-z][a-z-]*)", text))


def program_exit_codes(root):
    codes = {}
    for path in sorted((root / "app/cli").glob("*.[ch]*")):
        for name, value in re.findall(r"constexpr int (kExit\w+) = (\d+);", path.read_text(encoding="utf-8")):
            codes[name] = int(value)
    return set(codes.values())


def guide_exit_status(guide):
    """[(code, meaning)] from the guide's one sentence: '0 updated ..., 1 failure ..., and 3 ...'."""
    match = re.search(r"Its exit status, for scripts:(.*?\.)(?:\s|$)", flat(guide))
    if not match:
        return None
    items = re.split(r",\s*(?:and\s+)?(?=\d\s)", match.group(1).strip().rstrip("."))
    return [(int(item.split(" ", 1)[0]), flat(item.split(" ", 1)[1])) for item in items]


def reference_exit_status(reference):
    """[(code, meaning)] from the table under '## Exit status and output'."""
    section = re.search(r"^## Exit status and output\n(.*?)(?=^## |\Z)", reference, re.M | re.S)
    if not section:
        return None
    rows = re.findall(r"^\|\s*(\d+)\s*\|\s*(.+?)\s*\|\s*$", section.group(1), re.M)
    return [(int(code), flat(meaning)) for code, meaning in rows]


def message_pattern(message):
    """The message as a reader finds it: a placeholder (%1) stands for whatever the program puts
    there, an example or nothing."""
    parts = re.split(r"%\d", flat(message))
    return ".{0,80}?".join(re.escape(part) for part in parts)


def messages(source):
    found = {}
    for name, literals in re.findall(r'const char (k\w+Text)\[\] =\s*((?:"(?:[^"\\]|\\.)*"\s*)+);', source):
        found[name] = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', literals)).replace("\\n", "\n")
    return found


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[1])
    read = lambda name: (root / name).read_text(encoding="utf-8")
    guide, reference = read(GUIDE), read(REFERENCE)
    problems = []

    options = program_options(read(OPTIONS_SOURCE))
    if not options:
        problems.append(f"{OPTIONS_SOURCE}: no options found (has the way they are declared changed?)")
    for name, text in ((GUIDE, guide), (REFERENCE, reference)):
        stated = stated_options(text)
        for option in sorted(options - stated):
            problems.append(f"{name} does not name vqn-update's option --{option}")
        for option in sorted(stated - options - OPTIONAL_OPTIONS):
            problems.append(f"{name} names --{option}, which vqn-update does not have")

    codes = program_exit_codes(root)
    in_guide, in_reference = guide_exit_status(guide), reference_exit_status(reference)
    if in_guide is None:
        problems.append(f'{GUIDE} has no "Its exit status, for scripts: ..." sentence')
    if not in_reference:
        problems.append(f'{REFERENCE} has no exit status table under "## Exit status and output"')
    if in_guide is not None and in_reference and in_guide != in_reference:
        problems.append("the exit status differs:\n    " + GUIDE + ": " + repr(in_guide) +
                        "\n    " + REFERENCE + ": " + repr(in_reference))
    for name, stated in ((GUIDE, in_guide), (REFERENCE, in_reference)):
        if stated and {code for code, _ in stated} != codes:
            problems.append(f"{name} gives exit codes {sorted({c for c, _ in stated})}, "
                            f"vqn-update has {sorted(codes)}")

    texts = messages("\n".join(read(source) for source in MESSAGE_SOURCES))
    if not texts:
        problems.append("no k...Text messages found in " + ", ".join(MESSAGE_SOURCES))
    for name, text in ((GUIDE, guide), (REFERENCE, reference)):
        for constant, message in texts.items():
            if not re.search(message_pattern(message), flat(text)):
                problems.append(f"{name} does not explain {constant}: {message!r}")

    if problems:
        print("the user guide and docs/command-line.md do not say what vqn-update does:", file=sys.stderr)
        for problem in problems:
            print("  " + problem, file=sys.stderr)
        return 1
    print(f"user guide and command line reference agree: {len(options)} options, "
          f"exit codes {sorted(codes)}, {len(texts)} messages")
    return 0


if __name__ == "__main__":
    sys.exit(main())
