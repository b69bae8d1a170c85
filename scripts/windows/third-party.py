#!/usr/bin/env python3
"""The third-party code in the Windows programs, as the linker put it there.

Reads each program's linker map (which archive members and objects went in), finds where each
came from (the static Qt's build tree and source for Qt and the code Qt bundles; dpkg for the
MinGW-w64 toolchain's libraries and zlib) and writes, for the release:
  THIRD-PARTY-NOTICES.txt  each component with its version, licence, the programs it is in, the
                           licence texts, and how to rebuild the programs with a Qt of one's own;
  sbom.spdx.json           the same as an SPDX 2.3 document, with the programs and their SHA-256.
Both depend only on their inputs (no clock, no build folder), so one commit gives the same bytes.
A linked file that cannot be traced to a component stops the release: nothing is left unnamed.

Usage: third-party.py --product P --version V --commit C --epoch T --holder H --copyright L
           [--source-url URL] --qt-source DIR --qt-version V [--qt-patch NAME]... [--signed]
           --program NAME ARCH FILE BUILD_DIR QT_PREFIX ... --notices OUT.txt --sbom OUT.json
The Qt's build tree is QT_PREFIX's sibling "build" (scripts/windows/build-qt.sh keeps it); each
program's linker map is BUILD_DIR/app/<program>.map.
"""
import argparse
import datetime
import hashlib
import json
import os
import re
import subprocess
import sys
import uuid

# The Debian source packages the programs may link from, besides Qt, which the release builds from
# source. An archive from any other source package stops the release until it is named here.
# Archives named in "archives" form a component of their own (winpthreads ships inside
# mingw-w64's packages as libpthread.a).
TOOLCHAIN = [
    {"source": "mingw-w64", "archives": {"libpthread.a", "libwinpthread.a"}, "id": "winpthreads",
     "name": "winpthreads (MinGW-w64 POSIX threads)", "originator": "Organization: mingw-w64 project",
     "homepage": "https://www.mingw-w64.org/", "license": "MIT AND BSD-3-Clause",
     "summary": "MIT (expat); pthread.h under BSD-3-Clause; some files in the public domain",
     "comment": "Some files are in the public domain; Debian's copyright file names each."},
    {"source": "mingw-w64", "archives": None, "id": "mingw-w64-runtime",
     "name": "MinGW-w64 runtime (start-up code, C runtime glue, Windows import stubs)",
     "originator": "Organization: mingw-w64 project", "homepage": "https://www.mingw-w64.org/",
     "license": "ZPL-2.1",
     "summary": "ZPL-2.1 for most files; some are in the public domain or under other permissive "
                "licences, each named in Debian's copyright file",
     "comment": "Most of the runtime is under ZPL-2.1; some files are in the public domain or under "
                "other permissive licences, each named in Debian's copyright file."},
    {"source": "gcc-mingw-w64", "archives": None, "id": "gcc-runtime",
     "name": "GCC runtime libraries (libstdc++, libgcc)",
     "originator": "Organization: Free Software Foundation, Inc.", "homepage": "https://gcc.gnu.org/",
     "license": "GPL-3.0-or-later WITH GCC-exception-3.1",
     "summary": "GPL-3.0-or-later with the GCC Runtime Library Exception 3.1, which lets programs "
                "compiled with GCC carry these libraries under terms of their own choice",
     "comment": "The exception lets programs compiled with GCC carry these libraries under terms of "
                "their own choice."},
    {"source": "libz-mingw-w64", "archives": None, "id": "zlib",
     "name": "zlib", "originator": "Person: Jean-loup Gailly and Mark Adler",
     "homepage": "https://zlib.net/", "license": "Zlib", "summary": "Zlib", "comment": ""},
]

QT_NAME = "Qt (qtbase)"
QT_SOURCE_PACKAGE = "qtbase-opensource-src"
QT_DECLARED = "LGPL-3.0-only OR GPL-2.0-only OR GPL-3.0-only"
QT_CONCLUDED = "LGPL-3.0-only"  # the licence these programs use Qt under
QT_LICENSE_FILES = ["LICENSE.LGPLv3", "LICENSE.GPL3"]  # the LGPL builds on the GPL: both go along

# What some licences ask to be said in the documentation, beyond their text ({year}: the last
# year of the part's copyright).
CREDITS = {
    "freetype": "Portions of this software are copyright (C) {year} The FreeType Project "
                "(www.freetype.org). All rights reserved.",
    "libjpeg": "This software is based in part on the work of the Independent JPEG Group.",
}
# Licence texts a bundled part's own licence file points to instead of holding them. FreeType is
# used under the FreeType License (FTL), the one of its two that fits next to the LGPL.
EXTRA_LICENSE_FILES = {"freetype": ["docs/FTL.TXT"]}
# Qt's Makefiles name every header an object's sources include, read without the preprocessor, so
# some parts appear through an #include the preprocessor leaves out:
# - these (part, object) pairs sit under an #if that is false on Windows;
NOT_ON_WINDOWS = {
    ("qeventdispatcher_cf", "qcoreapplication.o"),  # qcoreapplication.cpp: under Q_OS_DARWIN
    ("valgrind", "qsimd.o"),  # qsimd.cpp: under Q_OS_LINUX
}
# - these parts come only with a Qt feature (qopengl.h includes the OpenGL headers only with
#   OpenGL): when the Qt build's configuration (its qt*-config.h) has the feature off, they are in
#   no object.
ONLY_WITH_FEATURE = {"opengl-headers": "opengl", "opengl-es2-headers": "opengles2"}
# FreeType's dual licence, used here under its FTL side.
CONCLUDED = {"freetype": "FTL", "grayraster": "FTL"}


def fail(message):
    sys.exit("third-party.py: " + message)


def read_text(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read().lstrip("\ufeff").replace("\r\n", "\n")


# --- the linker's maps ------------------------------------------------------------------------

def linked_files(map_path):
    """(archive or object path, member or None) for everything the linker took into the program."""
    with open(map_path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    taken = set()
    section = None
    for line in lines:
        if line.startswith("Archive member included"):
            section = "members"
            continue
        if line.startswith(("Discarded input sections", "Memory Configuration", "Allocating common")):
            section = None
            continue
        if line.startswith("Linker script and memory map"):
            section = "load"
            continue
        if section == "members" and line and not line.startswith(" "):
            m = re.match(r"^(.*\.a)\((.*)\)$", line)
            if m:
                taken.add((os.path.normpath(m.group(1)), m.group(2)))
        elif section == "load" and line.startswith("LOAD "):
            path = line[5:].strip()
            if not path.endswith(".a") and path != "dll stuff":
                taken.add((os.path.normpath(path), None))
    if not taken:
        fail(f"{map_path}: no linked files found (not a GNU ld map?)")
    return taken


# --- Qt: its build tree says which sources went into each library member -------------------------

def qt_build_index(build_dir):
    """{archive name: {member: [source-relative paths of the sources and files it was built from]}}"""
    index = {}
    for root, _dirs, files in os.walk(build_dir):
        for name in files:
            if not re.fullmatch(r"Makefile(\.Release)?", name):
                continue
            if name == "Makefile" and "Makefile.Release" in files:
                continue  # the wrapper of a debug-and-release project
            with open(os.path.join(root, name), encoding="utf-8", errors="replace") as f:
                text = f.read().replace("\\\n", " ")
            target = re.search(r"^DESTDIR_TARGET\s*=\s*(\S+)", text, re.M)
            if not target or not target.group(1).endswith(".a"):
                continue
            members = index.setdefault(os.path.basename(target.group(1)), {})
            for rule in re.finditer(r"^(\S+\.o):[ \t]+(.*)$", text, re.M):
                sources = []
                for dep in rule.group(2).split():
                    m = re.search(r"/qtbase/(src/.*)$", dep)
                    if m:
                        sources.append(m.group(1))
                members[os.path.basename(rule.group(1))] = sources
    if not index:
        fail(f"{build_dir}: no Qt build tree (its Makefiles name the sources of each library)")
    return index


def qt_attributions(qt_source):
    """Every part Qt names as third-party code, with the files or folder it covers."""
    entries = []
    for root, _dirs, files in os.walk(os.path.join(qt_source, "src")):
        if "qt_attribution.json" not in files:
            continue
        folder = os.path.relpath(root, qt_source)
        data = json.loads(read_text(os.path.join(root, "qt_attribution.json")), strict=False)
        for entry in data if isinstance(data, list) else [data]:
            if entry.get("Path"):
                scope = [os.path.normpath(os.path.join(folder, entry["Path"]))]
            elif entry.get("Files"):
                scope = [os.path.join(folder, f) for f in re.split(r"[\s,]+", entry["Files"]) if f]
            else:
                scope = [folder]
            license_files = entry.get("LicenseFiles") or ([entry["LicenseFile"]] if entry.get("LicenseFile") else [])
            license_files += EXTRA_LICENSE_FILES.get(entry["Id"], [])
            entries.append({
                "id": entry["Id"], "name": entry.get("Name", entry["Id"]), "version": entry.get("Version"),
                "license_id": entry.get("LicenseId"), "license": entry.get("License"),
                "copyright": entry.get("Copyright"), "homepage": entry.get("Homepage"),
                "scope": scope,
                "license_files": [os.path.normpath(os.path.join(folder, f)) for f in license_files],
            })
    return entries


def qt_features_off(build_dir):
    """The features a Qt build has configured off (QT_FEATURE_x -1 in its qt*-config.h)."""
    off = set()
    for root, _dirs, files in os.walk(build_dir):
        for name in files:
            if re.fullmatch(r"qt\w*-config\.h", name):
                off |= set(re.findall(r"^#define QT_FEATURE_(\w+) -1$", read_text(os.path.join(root, name)), re.M))
    if not off:
        fail(f"{build_dir}: no Qt configuration (qt*-config.h) found")
    return off


def covers(scope, path):
    return any(path == s or path.startswith(s + "/") for s in scope)


# --- Debian packages: which package and source each linked file came from ------------------------

def debian_owners(paths):
    """{path: binary package} for every path; fails on a path no package owns."""
    owners = {}
    if paths:
        out = subprocess.run(["dpkg-query", "-S", *sorted(paths)], capture_output=True, text=True).stdout
        for line in out.splitlines():
            if line.startswith("diversion by"):
                continue
            m = re.match(r"^([^:]+(?::[a-z0-9-]+)?(?:, [^:]+)*): (/.*)$", line)
            if m and m.group(2) in paths:
                owners[m.group(2)] = m.group(1).split(", ")[0]
    missing = sorted(set(paths) - set(owners))
    if missing:
        fail("linked files that no Debian package owns: " + ", ".join(missing))
    return owners


def debian_versions(packages):
    """{binary package: (version, source package, source version)}"""
    out = subprocess.run(["dpkg-query", "-W", "-f=${Package}\t${Version}\t${source:Package}\t${source:Version}\n",
                          *sorted(packages)], capture_output=True, text=True, check=True).stdout
    found = {}
    for line in out.splitlines():
        package, version, source, source_version = line.split("\t")
        found[package] = (version, source, source_version)
    for package in packages:  # dpkg-query names an architecture-qualified package without it
        if package not in found and package.split(":")[0] in found:
            found[package] = found[package.split(":")[0]]
    return found


def upstream(version):
    return version.split(":")[-1].split("-")[0].split("+")[0]


# --- licences as SPDX expressions ---------------------------------------------------------------

def spdx_expression(entry, refs, facts):
    """A Qt attribution's licence id as an SPDX expression. A name outside the SPDX syntax becomes a
    LicenseRef, as does a part without an id (Qt says "Public Domain"); refs collects each
    LicenseRef with the text that defines it."""
    license_id = entry["license_id"]
    if not license_id:
        refs["LicenseRef-public-domain"] = "Public Domain"
        return "LicenseRef-public-domain"
    text = re.sub(r"\s+or\s+", " OR ", license_id)
    text = re.sub(r"\s+and\s+", " AND ", text)
    if not re.fullmatch(r"[A-Za-z0-9.+()\- ]+", text):
        ref = "LicenseRef-" + re.sub(r"[^A-Za-z0-9.-]+", "-", license_id).strip("-")
        refs[ref] = "\n\n".join(read_text(os.path.join(facts["qt_source"], path))
                                for path in entry["license_files"]) or entry["license"] or license_id
        return ref
    words = [{"GPL-2.0": "GPL-2.0-only", "GPL-3.0": "GPL-3.0-only", "LGPL-2.1": "LGPL-2.1-only",
              "LGPL-3.0": "LGPL-3.0-only"}.get(w, w) for w in text.split()]
    return " ".join(words)


# --- the facts together ---------------------------------------------------------------------------

def gather(facts):
    """Components, each with the programs it is in, and the programs with their SHA-256."""
    qt_source = facts["qt_source"]
    attributions = qt_attributions(qt_source)
    indexes = {}
    components = {}  # id -> component
    toolchain_files = {}  # program name -> set of (path, member) from outside the build and Qt
    qt_archives = {}  # program name -> Qt archives it took members from

    def add(component_id, program, **fields):
        component = components.setdefault(component_id, dict(fields, id=component_id, programs=[]))
        if program not in component["programs"]:
            component["programs"].append(program)
        return component

    for program in facts["programs"]:
        name = program["name"]
        build_dir = os.path.realpath(program["build_dir"])
        qt_prefix = os.path.realpath(program["qt_prefix"])
        qt_build = program["qt_build"]
        if qt_build not in indexes:
            indexes[qt_build] = (qt_build_index(qt_build), qt_features_off(qt_build))
        index, features_off = indexes[qt_build]
        toolchain_files[name] = set()
        qt_archives[name] = set()
        for path, member in sorted(linked_files(program["map"]), key=lambda t: (t[0], t[1] or "")):
            absolute = os.path.realpath(os.path.join(program["build_dir"], path))
            if absolute.startswith(qt_prefix + "/"):
                archive = os.path.basename(path)
                members = index.get(archive)
                if members is None or member not in members:
                    fail(f"{name}: {archive}({member}) is not in the Qt build tree {qt_build}")
                qt_archives[name].add(archive)
                for entry in attributions:
                    if (entry["id"], member) in NOT_ON_WINDOWS or ONLY_WITH_FEATURE.get(entry["id"]) in features_off:
                        continue
                    if any(covers(entry["scope"], source) for source in members[member]):
                        add("qt-" + entry["id"], name, kind="qt-part", entry=entry)
            elif absolute.startswith(build_dir + "/") or not os.path.isabs(path):
                continue  # this project's own objects
            else:
                toolchain_files[name].add((os.path.normpath(path), member))
        if qt_archives[name]:
            add("qt", name, kind="qt")

    paths = {path for files in toolchain_files.values() for path, _member in files}
    owners = debian_owners(paths)
    versions = debian_versions(set(owners.values()))
    for program in facts["programs"]:
        name = program["name"]
        for path, _member in sorted(toolchain_files[name], key=lambda t: (t[0], t[1] or "")):
            package = owners[path]
            version, source, source_version = versions[package]
            rule = next((r for r in TOOLCHAIN if r["source"] == source and
                         (r["archives"] is None or os.path.basename(path) in r["archives"])), None)
            if rule is None:
                fail(f"{name}: {path} comes from Debian's {source}, which the notices do not know yet: "
                     "add it to TOOLCHAIN in scripts/windows/third-party.py")
            component = add(rule["id"], name, kind="debian", rule=rule, source=source,
                            source_version=source_version, packages={}, files=set())
            component["packages"][package] = version
            component["files"].add(path)

    qt_version = facts["qt_version"]
    components["qt"]["modules"] = {p: sorted(a) for p, a in qt_archives.items() if a}
    components["qt"]["version"] = qt_version
    return components


def ordered(components):
    order = {"qt": 0, "qt-part": 1, "debian": 2}
    return sorted(components.values(), key=lambda c: (order[c["kind"]], component_name(c).lower(), c["id"]))


def component_name(c):
    if c["kind"] == "qt":
        return QT_NAME
    if c["kind"] == "qt-part":
        return c["entry"]["name"]
    return c["rule"]["name"]


def component_version(c):
    if c["kind"] == "qt":
        return upstream(c["version"])
    if c["kind"] == "qt-part":
        return c["entry"]["version"] or ""
    return upstream(next(iter(sorted(c["packages"].values()))))


def license_texts(c, facts):
    """[(title, text)] of the licences a component's notice reproduces."""
    if c["kind"] == "qt":
        return [(f"Qt: {name}", read_text(os.path.join(facts["qt_source"], name))) for name in QT_LICENSE_FILES]
    if c["kind"] == "qt-part":
        return [(f"{c['entry']['name']}: {path.split('/')[-1]}", read_text(os.path.join(facts["qt_source"], path)))
                for path in c["entry"]["license_files"]]
    return [(f"{c['rule']['name']}: Debian's /usr/share/doc/{package}/copyright",
             read_text(f"/usr/share/doc/{package.split(':')[0]}/copyright"))
            for package in sorted(c["packages"])]


# --- THIRD-PARTY-NOTICES.txt --------------------------------------------------------------------

def wrap(text, indent="", width=78):
    words, lines, line = text.split(), [], ""
    for word in words:
        if line and len(indent) + len(line) + 1 + len(word) > width:
            lines.append(indent + line)
            line = word
        else:
            line = f"{line} {word}" if line else word
    if line:
        lines.append(indent + line)
    return lines


def windows_name(name):
    return name.replace("/", "\\")


def notices(facts, components):
    programs = [p["name"] for p in facts["programs"]]
    every = "all four programs" if len(programs) == 4 else ", ".join(map(windows_name, programs))
    out = [f"{facts['product']} {facts['version']} for Windows: third-party software",
           f"Built from commit {facts['commit']}", "=" * 78, ""]
    out += wrap("The programs in this package are linked statically: besides this project's own "
                "code they contain the code of the components below, each under its own licence. "
                "This file names each component, the version built in, which programs contain it "
                "and its licence; the licence texts follow at the end. Nothing here limits the "
                "rights those licences give you.")
    out += [""] + wrap("sbom.spdx.json in this package says the same for machines (SPDX 2.3).") + [""]

    # One text per licence, however many components share it.
    texts, numbering = [], {}
    for c in ordered(components):
        c["texts"] = []
        for title, text in license_texts(c, facts):
            digest = hashlib.sha256(text.encode()).hexdigest()
            if digest not in numbering:
                texts.append((title, text))
                numbering[digest] = len(texts)
            if numbering[digest] not in c["texts"]:
                c["texts"].append(numbering[digest])

    out += ["Components", "-" * 10]
    for c in ordered(components):
        version = component_version(c)
        out.append(f"* {component_name(c)}" + (f" {version}" if version else ""))
        where = sorted(c["programs"], key=programs.index)
        out += wrap("In: " + (every if len(where) == len(programs) else ", ".join(map(windows_name, where))) + ".",
                    "    ")
        if c["kind"] == "qt":
            out += wrap(f"Built here from Debian's source package {QT_SOURCE_PACKAGE} {c['version']} "
                        "(Qt's source with Debian's patches), with this project's patch"
                        + ("es" if len(facts["qt_patches"]) != 1 else "") + " to it: "
                        + ", ".join(f"scripts/windows/qt-patches/{p}" for p in facts["qt_patches"])
                        + " in the repository named below.", "    ")
            for program, modules in sorted(c["modules"].items(), key=lambda t: programs.index(t[0])):
                names = ", ".join(re.sub(r"^lib|\.a$", "", m) for m in modules)
                out += wrap(f"Linked into {windows_name(program)}: {names}.", "    ")
            out += wrap(f"Licence: GNU Lesser General Public License version 3 ({QT_CONCLUDED}), which "
                        "builds on the GNU General Public License version 3; Qt is also offered under "
                        f"the GPL ({QT_DECLARED}).", "    ")
        elif c["kind"] == "qt-part":
            e = c["entry"]
            out += wrap("Bundled with Qt's source and built into Qt here.", "    ")
            out += wrap(f"Licence: {e['license'] or 'Public Domain'}"
                        + (f" ({e['license_id']})" if e["license_id"] else "")
                        + (", used under the FreeType License (FTL)" if c["entry"]["id"] in CONCLUDED else "")
                        + ".", "    ")
            if e["copyright"]:
                out.append("    " + e["copyright"].strip().replace("\n", "\n    "))
            if e["id"] in CREDITS:
                year = max(re.findall(r"\b(?:19|20)\d\d\b", e["copyright"] or ""), default="")
                out += wrap(CREDITS[e["id"]].format(year=year), "    ")
        else:
            r = c["rule"]
            packages = ", ".join(f"{p} {v}" for p, v in sorted(c["packages"].items()))
            plural = "s" if len(c["packages"]) > 1 else ""
            out += wrap(f"Debian's source package {c['source']} {c['source_version']} "
                        f"(binary package{plural} {packages}).", "    ")
            out += wrap(f"Licence: {r['summary']}.", "    ")
        if c["texts"]:
            out += wrap("Licence text: " + ", ".join(f"[{n}]" for n in c["texts"]) + " below.", "    ")
        out.append("")

    url = facts["source_url"] or "<address of the project's repository>"
    qt_version = components["qt"]["version"]
    out += ["Qt's source, and rebuilding the programs with a Qt of your own", "-" * 62]
    out += wrap("The LGPL lets you use these programs with a Qt of your own, changed or not. The "
                f"Qt built into them is Debian's source package {QT_SOURCE_PACKAGE} {qt_version} "
                f"(on Debian 12: apt-get source {QT_SOURCE_PACKAGE}={qt_version}; also at "
                f"https://snapshot.debian.org/package/{QT_SOURCE_PACKAGE}/{qt_version.replace('+', '%2B')}/) "
                "with the patch above applied, configured and built by scripts/windows/build-qt.sh of "
                "the repository. To build the programs of this release against your Qt (a static "
                "Qt 5.15 for Windows, built with MinGW-w64 as that script builds it), on Debian 12 "
                "with the packages scripts/windows/release.sh installs:")
    out += ["",
            f"  git clone {url} vqn-updater && cd vqn-updater && git checkout {facts['commit']}",
            "  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVQN_BUILD_TESTS=OFF "
            "-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake -DVQN_QT_PREFIX=/path/to/your/qt "
            "&& cmake --build build --target vqn-updater vqn-update", ""]
    out += wrap("The programs appear in build/app. That builds the 32-bit programs; for the 64-bit "
                "ones (x64 folder) use cmake/toolchain-mingw64.cmake and a 64-bit Qt.")
    out += [""]

    out += ["Licence texts", "-" * 13, ""]
    for n, (title, text) in enumerate(texts, 1):
        out += [f"[{n}] {title}", "~" * min(78, len(f"[{n}] {title}")), "", text.rstrip("\n"), ""]
    return "\r\n".join(out).rstrip("\r\n") + "\r\n"


# --- sbom.spdx.json -----------------------------------------------------------------------------

def spdx_id(text):
    return "SPDXRef-" + re.sub(r"[^A-Za-z0-9.-]+", "-", text).strip("-")


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def purl(source, version):
    return f"pkg:deb/debian/{source}@{version.replace('+', '%2B').replace(':', '%3A')}?arch=source"


def sbom(facts, components):
    holder = f"Organization: {facts['holder']}"
    created = datetime.datetime.fromtimestamp(int(facts["epoch"]), datetime.timezone.utc)
    refs = {}
    programs = []
    for p in facts["programs"]:
        bits = "64-bit" if p["arch"] == "x86_64" else "32-bit"
        programs.append({
            "SPDXID": spdx_id("Program-" + p["name"]),
            "name": f"{p['name'].split('/')[-1]} ({bits})",
            "packageFileName": p["name"],
            "versionInfo": facts["version"],
            "supplier": holder, "originator": holder,
            "downloadLocation": (f"git+{facts['source_url']}@{facts['commit']}" if facts["source_url"]
                                 else "NOASSERTION"),
            "filesAnalyzed": False,
            "checksums": [{"algorithm": "SHA256", "checksumValue": sha256(p["file"])}],
            "licenseConcluded": "NOASSERTION", "licenseDeclared": "NOASSERTION",
            "copyrightText": facts["copyright"],
            "primaryPackagePurpose": "APPLICATION",
            "comment": f"{facts['product']}, built from commit {facts['commit']}, linked statically; "
                       + ("signed (Authenticode)." if facts["signed"] else "not signed."),
        })

    packages = []
    for c in ordered(components):
        package = {"SPDXID": spdx_id("Component-" + c["id"]), "name": component_name(c)}
        version = component_version(c)
        if version:
            package["versionInfo"] = version
        if c["kind"] == "qt":
            package.update({
                "supplier": "Organization: Debian", "originator": "Organization: The Qt Company Ltd.",
                "downloadLocation": f"https://snapshot.debian.org/package/{QT_SOURCE_PACKAGE}/"
                                    f"{c['version'].replace('+', '%2B')}/",
                "homepage": "https://www.qt.io/",
                "licenseConcluded": QT_CONCLUDED, "licenseDeclared": QT_DECLARED,
                "copyrightText": "Copyright (C) The Qt Company Ltd. and other contributors.",
                "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                                  "referenceLocator": purl(QT_SOURCE_PACKAGE, c["version"])}],
                "comment": f"Built from Debian's source package {QT_SOURCE_PACKAGE} {c['version']} with "
                           + ", ".join(f"scripts/windows/qt-patches/{p}" for p in facts["qt_patches"])
                           + "; modules: " + "; ".join(
                               f"{prog}: " + ", ".join(re.sub(r"^lib|\.a$", "", m) for m in mods)
                               for prog, mods in c["modules"].items()) + ".",
            })
        elif c["kind"] == "qt-part":
            e = c["entry"]
            declared = spdx_expression(e, refs, facts)
            package.update({
                "supplier": "Organization: Debian",
                "downloadLocation": "NOASSERTION",
                "licenseConcluded": CONCLUDED.get(e["id"], "NOASSERTION"),
                "licenseDeclared": declared,
                "copyrightText": (e["copyright"] or "NOASSERTION").strip(),
                "comment": f"Bundled with Qt's source ({QT_SOURCE_PACKAGE}) and built into Qt.",
            })
            if e["homepage"]:
                package["homepage"] = e["homepage"]
        else:
            r = c["rule"]
            package.update({
                "supplier": "Organization: Debian", "originator": r["originator"],
                "downloadLocation": f"https://snapshot.debian.org/package/{c['source']}/"
                                    f"{c['source_version'].replace('+', '%2B')}/",
                "homepage": r["homepage"],
                "licenseConcluded": "NOASSERTION", "licenseDeclared": r["license"],
                "copyrightText": "NOASSERTION",
                "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                                  "referenceLocator": purl(c["source"], c["source_version"])}],
                "comment": f"Debian's source package {c['source']} {c['source_version']}; linked from "
                           + ", ".join(f"{p} {v}" for p, v in sorted(c["packages"].items())) + ".",
            })
            if r["comment"]:
                package["licenseComments"] = r["comment"]
        package.update({"filesAnalyzed": False, "primaryPackagePurpose": "LIBRARY"})
        packages.append((c, package))

    relationships = [{"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                      "relatedSpdxElement": p["SPDXID"]} for p in programs]
    for c, package in packages:
        for p in facts["programs"]:
            if p["name"] in c["programs"]:
                relationships.append({"spdxElementId": spdx_id("Program-" + p["name"]),
                                      "relationshipType": "CONTAINS",
                                      "relatedSpdxElement": package["SPDXID"]})

    digest = hashlib.sha256("".join(p["checksums"][0]["checksumValue"] for p in programs).encode()).hexdigest()
    name = f"vqn-updater-{facts['version']}-windows"
    base = (facts["source_url"].removesuffix(".git") + "/spdx" if facts["source_url"] else "https://spdx.org/spdxdocs")
    document = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": name,
        # One name per set of programs: the commit and the programs' checksums (signed or not).
        "documentNamespace": f"{base}/{name}-"
                             + str(uuid.uuid5(uuid.NAMESPACE_URL, f"{facts['commit']}/{digest}")),
        "creationInfo": {
            "created": created.strftime("%Y-%m-%dT%H:%M:%SZ"),
            "creators": [f"Tool: vqn-updater-release-{facts['version']}", holder],
            "comment": f"Made by scripts/windows/release.sh from the linker maps of commit {facts['commit']}; "
                       "the time is the commit's.",
        },
        "documentDescribes": [p["SPDXID"] for p in programs],
        "packages": programs + [p for _c, p in packages],
        "relationships": relationships,
    }
    if refs:
        document["hasExtractedLicensingInfos"] = [
            {"licenseId": ref, "name": ref.removeprefix("LicenseRef-").replace("-", " "), "extractedText": text}
            for ref, text in sorted(refs.items())]
    return json.dumps(document, indent=2, ensure_ascii=False) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--product", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--commit", required=True)
    parser.add_argument("--epoch", required=True, type=int, help="the commit's time: the SBOM's")
    parser.add_argument("--holder", required=True, help="who makes the programs (the SBOM's supplier)")
    parser.add_argument("--copyright", required=True)
    parser.add_argument("--source-url", default="", help="the repository's address; empty: not known")
    parser.add_argument("--qt-source", required=True, help="the Qt source the static Qts were built from")
    parser.add_argument("--qt-version", required=True, help="its Debian source version")
    parser.add_argument("--qt-patch", action="append", default=[], help="a patch applied to it (name)")
    parser.add_argument("--signed", action="store_true")
    parser.add_argument("--program", action="append", nargs=5, required=True,
                        metavar=("NAME", "ARCH", "FILE", "BUILD_DIR", "QT_PREFIX"),
                        help="a program: its name in the zip, architecture, file (its linker map is "
                             "FILE's build output with .map), build folder and the Qt it was built with")
    parser.add_argument("--notices", required=True)
    parser.add_argument("--sbom", required=True)
    args = parser.parse_args()
    facts = {
        "product": args.product, "version": args.version, "commit": args.commit, "epoch": args.epoch,
        "holder": args.holder, "copyright": args.copyright, "source_url": args.source_url,
        "qt_source": args.qt_source, "qt_version": args.qt_version, "qt_patches": args.qt_patch,
        "signed": args.signed,
        "programs": [{"name": name, "arch": arch, "file": file, "map": map_file, "build_dir": build_dir,
                      "qt_prefix": qt_prefix, "qt_build": os.path.join(os.path.dirname(qt_prefix), "build")}
                     for name, arch, file, build_dir, qt_prefix in args.program
                     for map_file in [os.path.join(build_dir, "app", os.path.basename(name) + ".map")]],
    }
    changelog = read_text(os.path.join(facts["qt_source"], "debian", "changelog")).split("\n", 1)[0]
    if f"({facts['qt_version']})" not in changelog:
        fail(f"{facts['qt_source']} is not {QT_SOURCE_PACKAGE} {facts['qt_version']}: {changelog}")
    components = gather(facts)
    if "qt" not in components:
        fail("no Qt in any program: the maps are not the release's")
    with open(args.notices, "w", encoding="utf-8", newline="") as f:
        f.write(notices(facts, components))
    with open(args.sbom, "w", encoding="utf-8", newline="\n") as f:
        f.write(sbom(facts, components))


if __name__ == "__main__":
    main()
