#!/usr/bin/env python3
"""Checks a release's sbom.spdx.json against the SPDX 2.3 rules it relies on and against the release.

Debian 12 packages no SPDX document validator, only the SPDX licence list (node-spdx-license-ids,
node-spdx-exceptions), so this checks what the document must hold: the SPDX 2.3 fields of the
document and of each package, unique identifiers that every relationship resolves, licence
expressions made of ids on that list or of LicenseRefs the document defines, and against the
release: every program in SHA256SUMS described once, with the same SHA-256, and nothing more.

Usage: check-sbom.py RELEASE_FOLDER [--created EPOCH]   (the unpacked zip's folder)
"""
import argparse
import datetime
import json
import re
import sys

LICENSE_LIST = "/usr/share/nodejs/spdx-license-ids/index.json"
DEPRECATED_LIST = "/usr/share/nodejs/spdx-license-ids/deprecated.json"
EXCEPTION_LIST = "/usr/share/nodejs/spdx-exceptions/index.json"
PURPOSES = {"APPLICATION", "FRAMEWORK", "LIBRARY", "CONTAINER", "OPERATING-SYSTEM", "DEVICE",
            "FIRMWARE", "SOURCE", "ARCHIVE", "FILE", "INSTALL", "OTHER"}
CHECKSUM_LENGTHS = {"SHA1": 40, "SHA224": 56, "SHA256": 64, "SHA384": 96, "SHA512": 128, "MD5": 32}
RELATIONSHIPS = {"DESCRIBES", "DESCRIBED_BY", "CONTAINS", "CONTAINED_BY", "DEPENDS_ON",
                 "DEPENDENCY_OF", "STATIC_LINK", "DYNAMIC_LINK", "GENERATED_FROM", "GENERATES",
                 "PACKAGE_OF", "VARIANT_OF", "OTHER"}

problems = []


def problem(text):
    problems.append(text)


def load_list(path):
    with open(path, encoding="utf-8") as f:
        return set(json.load(f))


def check_expression(where, text, licenses, deprecated, exceptions, refs):
    """An SPDX licence expression: ids, LicenseRefs, WITH, AND, OR and parentheses."""
    if text in ("NOASSERTION", "NONE"):
        return
    tokens = re.findall(r"\(|\)|[A-Za-z0-9.+:-]+", text)
    if "".join(tokens) != re.sub(r"\s+", "", text):
        problem(f"{where}: stray characters in licence expression {text!r}")
        return
    position = 0

    def peek():
        return tokens[position] if position < len(tokens) else None

    def take():
        nonlocal position
        position += 1
        return tokens[position - 1]

    def simple():
        token = take() if peek() else None
        if token is None or token in ("AND", "OR", "WITH", "(", ")"):
            raise ValueError(f"a licence expected at {token!r}")
        name = token.rstrip("+")
        if name.startswith("LicenseRef-"):
            if name not in refs:
                raise ValueError(f"{name} is not defined in hasExtractedLicensingInfos")
        elif name in deprecated:
            raise ValueError(f"{name} is a deprecated SPDX id")
        elif name not in licenses:
            raise ValueError(f"{name} is not on the SPDX licence list")
        if peek() == "WITH":
            take()
            exception = take() if peek() else None
            if exception not in exceptions:
                raise ValueError(f"{exception!r} is not an SPDX licence exception")

    def factor():
        if peek() == "(":
            take()
            expression()
            if take() != ")":
                raise ValueError("unbalanced parentheses")
        else:
            simple()

    def term():
        factor()
        while peek() == "AND":
            take()
            factor()

    def expression():
        term()
        while peek() == "OR":
            take()
            term()

    try:
        expression()
        if peek() is not None:
            raise ValueError(f"unexpected {peek()!r}")
    except (ValueError, IndexError) as error:
        problem(f"{where}: licence expression {text!r}: {error}")


def check_actor(where, value, may_be_absent=True):
    if value is None:
        if not may_be_absent:
            problem(f"{where}: missing")
        return
    if value != "NOASSERTION" and not re.match(r"^(Person|Organization|Tool): \S", value):
        problem(f"{where}: {value!r} is not 'Person: ', 'Organization: ' or NOASSERTION")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("--created", type=int, help="the commit's time, which the document must carry")
    args = parser.parse_args()
    licenses, deprecated, exceptions = (load_list(LICENSE_LIST), load_list(DEPRECATED_LIST),
                                        load_list(EXCEPTION_LIST))

    with open(f"{args.folder}/sbom.spdx.json", encoding="utf-8") as f:
        doc = json.load(f)  # fails loudly on anything but JSON
    sums = {}
    with open(f"{args.folder}/SHA256SUMS", encoding="utf-8") as f:
        for line in f:
            digest, name = line.rstrip("\n").split(None, 1)
            sums[name.lstrip("*")] = digest

    expected = {"spdxVersion": "SPDX-2.3", "dataLicense": "CC0-1.0", "SPDXID": "SPDXRef-DOCUMENT"}
    for key, value in expected.items():
        if doc.get(key) != value:
            problem(f"document: {key} is {doc.get(key)!r}, not {value!r}")
    if not doc.get("name"):
        problem("document: no name")
    namespace = doc.get("documentNamespace", "")
    if not re.match(r"^[a-z][a-z0-9+.-]*://\S+$", namespace) or "#" in namespace:
        problem(f"document: documentNamespace {namespace!r} is not an absolute URI without '#'")
    info = doc.get("creationInfo", {})
    created = info.get("created", "")
    if not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", created):
        problem(f"creationInfo: created {created!r} is not YYYY-MM-DDThh:mm:ssZ")
    elif args.created is not None:
        want = datetime.datetime.fromtimestamp(args.created, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
        if created != want:
            problem(f"creationInfo: created {created}, not the commit's time {want}")
    if not info.get("creators"):
        problem("creationInfo: no creators")
    for creator in info.get("creators", []):
        check_actor("creationInfo.creators", creator)

    refs = set()
    for extracted in doc.get("hasExtractedLicensingInfos", []):
        ref = extracted.get("licenseId", "")
        if not re.fullmatch(r"LicenseRef-[A-Za-z0-9.-]+", ref) or not extracted.get("extractedText"):
            problem(f"hasExtractedLicensingInfos: {ref!r} needs a LicenseRef- id and its text")
        refs.add(ref)

    ids = {"SPDXRef-DOCUMENT"}
    programs = {}
    for package in doc.get("packages", []):
        spdx_id = package.get("SPDXID", "")
        where = f"package {spdx_id or package.get('name')!r}"
        if not re.fullmatch(r"SPDXRef-[A-Za-z0-9.-]+", spdx_id):
            problem(f"{where}: SPDXID must be SPDXRef- and letters, digits, '.' or '-'")
        if spdx_id in ids:
            problem(f"{where}: SPDXID used twice")
        ids.add(spdx_id)
        for key in ("name", "downloadLocation"):
            if not package.get(key):
                problem(f"{where}: no {key}")
        if package.get("filesAnalyzed", True):
            problem(f"{where}: filesAnalyzed must be false (no files are listed)")
        check_actor(f"{where}: supplier", package.get("supplier"))
        check_actor(f"{where}: originator", package.get("originator"))
        for key in ("licenseConcluded", "licenseDeclared"):
            if key not in package:
                problem(f"{where}: no {key}")
            else:
                check_expression(f"{where}: {key}", package[key], licenses, deprecated, exceptions, refs)
        if package.get("primaryPackagePurpose", "OTHER") not in PURPOSES:
            problem(f"{where}: primaryPackagePurpose {package['primaryPackagePurpose']!r}")
        for checksum in package.get("checksums", []):
            algorithm, value = checksum.get("algorithm"), checksum.get("checksumValue", "")
            if algorithm not in CHECKSUM_LENGTHS or not re.fullmatch(f"[0-9a-f]{{{CHECKSUM_LENGTHS.get(algorithm, 0)}}}", value):
                problem(f"{where}: checksum {algorithm} {value!r}")
        if package.get("primaryPackagePurpose") == "APPLICATION":
            name = package.get("packageFileName")
            if name in programs:
                problem(f"{where}: program {name} described twice")
            programs[name] = {c["algorithm"]: c["checksumValue"] for c in package.get("checksums", [])}

    for relation in doc.get("relationships", []):
        for key in ("spdxElementId", "relatedSpdxElement"):
            if relation.get(key) not in ids | {"NONE", "NOASSERTION"}:
                problem(f"relationship: {key} {relation.get(key)!r} is no element of the document")
        if relation.get("relationshipType") not in RELATIONSHIPS:
            problem(f"relationship: type {relation.get('relationshipType')!r}")
    described = {r["relatedSpdxElement"] for r in doc.get("relationships", [])
                 if r.get("spdxElementId") == "SPDXRef-DOCUMENT" and r.get("relationshipType") == "DESCRIBES"}
    if not described:
        problem("document: describes nothing")

    # The programs: those in SHA256SUMS, each with the same SHA-256, and no others.
    listed = {name for name in sums if name.endswith(".exe")}
    if not listed:
        problem("SHA256SUMS names no program")
    for name in sorted(listed - set(programs)):
        problem(f"{name}: in SHA256SUMS, not in the SBOM")
    for name in sorted(set(programs) - listed):
        problem(f"{name}: in the SBOM, not in SHA256SUMS")
    for name in sorted(listed & set(programs)):
        if programs[name].get("SHA256") != sums[name]:
            problem(f"{name}: SBOM SHA-256 {programs[name].get('SHA256')} but SHA256SUMS {sums[name]}")

    if problems:
        sys.exit("sbom.spdx.json:\n  " + "\n  ".join(problems))
    components = len(doc["packages"]) - len(programs)
    print(f"sbom.spdx.json: SPDX 2.3, {len(programs)} programs with the checksums of SHA256SUMS, "
          f"{components} components, {len(doc.get('relationships', []))} relationships, "
          f"licences on the SPDX list ({len(licenses)} ids, Debian's node-spdx-license-ids)")


if __name__ == "__main__":
    main()
