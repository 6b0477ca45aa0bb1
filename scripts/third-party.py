#!/usr/bin/python3
"""Others' software inside the launcher's releases: notices, copyright file, bills of materials.

    scripts/third-party.py fetch
    scripts/third-party.py notices {windows|linux} OUT
    scripts/third-party.py sbom {windows|linux} ARTIFACT VERSION [OUT]
    scripts/third-party.py debian-copyright [--write]
    scripts/third-party.py check

What is inside comes from one place: packaging/third-party.toml names each piece and its
terms, the versions are read from where the build takes them (the pins and toolchain of
packaging/windows-deps.toml, the installed toolchain packages, web/package-lock.json).
Licence texts and copyright lines come from the packages themselves: the Debian source
packages the Windows libraries are built from (fetched once, for the build and the notices
alike, by scripts/fetch-debian-sources.sh), the copyright files of installed Debian
packages, the npm packages' own LICENSE files in web/node_modules.

Debian's python3-debian reads the copyright files, python3-license-expression checks the
SPDX expressions, python3-jsonschema checks the bills of materials against the CycloneDX
schema of web/node_modules/@cyclonedx/cyclonedx-library: hence Debian's own python3 above,
whatever python3 comes first on PATH.

  fetch             the pinned source packages into the cache they share with the build
                    (MK_DEBIAN_SOURCES_CACHE, default ~/.cache/marrowkeeper/debian-sources)
  notices           THIRD-PARTY-NOTICES.txt for a build (Windows: UTF-8 with a byte-order
                    mark and CRLF, as Notepad and the installer's page read it)
  sbom              CycloneDX 1.5 JSON for a release file (default OUT: ARTIFACT.cdx.json)
  debian-copyright  packaging/copyright as it must read (printed; --write replaces it)
  check             every pinned library, toolchain package and bundled npm package has
                    its entry and nothing else has one; the notices of both builds are
                    complete; packaging/copyright is current; the bills of materials are sound
"""

from __future__ import annotations

import argparse
import base64
import datetime
import functools
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
import textwrap
import tomllib
import urllib.parse
import uuid
from dataclasses import dataclass, field
from pathlib import Path

import jsonschema
from debian import copyright as dep5
from license_expression import ExpressionError, LicenseSymbol, Licensing

BUILDS = ("windows", "linux")
DEP5_FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
COMMON_LICENCES = Path("/usr/share/common-licenses")
RULE = "=" * 78


class Failure(Exception):
    """A fact the notices or the bill of materials cannot be made without."""


@dataclass
class Paths:
    top: Path
    data: Path
    pins: Path
    fetcher: Path
    lockfile: Path
    node_modules: Path
    copyright: Path
    doc: Path
    cache: Path
    spdx: Path
    schemas: Path

    @classmethod
    def of(cls, top: Path, cache: Path | None = None, doc: Path | None = None) -> Paths:
        default_cache = Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache") / "marrowkeeper/debian-sources"
        return cls(
            top=top,
            data=top / "packaging/third-party.toml",
            pins=top / "packaging/windows-deps.toml",
            fetcher=top / "scripts/fetch-debian-sources.sh",
            lockfile=top / "web/package-lock.json",
            node_modules=top / "web/node_modules",
            copyright=top / "packaging/copyright",
            doc=doc or Path("/usr/share/doc"),
            cache=cache or Path(os.environ.get("MK_DEBIAN_SOURCES_CACHE") or default_cache),
            # The SPDX lists npm validates package.json with, from the project's own Node.js.
            spdx=top / ".tools/node/lib/node_modules/npm/node_modules",
            # The official CycloneDX schemas, as the npm package (a dev dependency) ships them.
            schemas=top / "web/node_modules/@cyclonedx/cyclonedx-library/res/schema",
        )


# --- what the build takes ------------------------------------------------------------------


def windows_deps(paths: Paths) -> dict:
    data = tomllib.loads(paths.pins.read_text())
    sources, toolchain = data.get("sources"), data.get("toolchain")
    if not isinstance(sources, dict) or not all(isinstance(v, str) and v for v in sources.values()):
        raise Failure(f"{paths.pins}: [sources] must pin each source package to a version")
    if not isinstance(toolchain, list) or not all(isinstance(p, str) and p for p in toolchain):
        raise Failure(f"{paths.pins}: toolchain must list Debian packages")
    return data


def pinned_sources(paths: Paths) -> dict[str, str]:
    return windows_deps(paths)["sources"]


def toolchain_packages(paths: Paths) -> list[str]:
    return windows_deps(paths)["toolchain"]


@dataclass
class NpmPackage:
    name: str
    version: str
    license: str
    integrity: str
    path: str  # inside web/, e.g. node_modules/lucide


def runtime_npm_packages(paths: Paths) -> list[NpmPackage]:
    """Every package of the lockfile that the page's bundle can take in: all but dev tools."""
    lock = json.loads(paths.lockfile.read_text())
    if lock.get("lockfileVersion", 1) < 2:
        raise Failure(f"{paths.lockfile}: lockfileVersion 2 or later expected")
    found = []
    for path, entry in lock["packages"].items():
        if not path or entry.get("dev") or entry.get("link"):
            continue
        name = path.rsplit("node_modules/", 1)[-1]
        found.append(NpmPackage(name, entry.get("version", ""), entry.get("license", ""),
                                entry.get("integrity", ""), path))
    return found


def installed_version(package: str) -> str:
    result = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                            capture_output=True, text=True, env=plain_env())
    if result.returncode != 0 or not result.stdout:
        raise Failure(f"the Debian package {package} is not installed (make deps installs it)")
    return result.stdout


def upstream_version(debian_version: str) -> str:
    version = re.sub(r"^\d+:", "", debian_version)
    version = re.sub(r"-[^-]*$", "", version)
    return re.sub(r"[+~](dfsg|ds|repack)\d*.*$", "", version)


def plain_env() -> dict[str, str]:
    # Tools' messages are read and compared: never translated, whatever the caller's locale.
    return {**os.environ, "LC_ALL": "C"}


def distro() -> str:
    fields = {}
    try:
        for line in Path("/etc/os-release").read_text().splitlines():
            key, _, value = line.partition("=")
            fields[key] = value.strip('"')
    except OSError:
        pass
    return f"{fields.get('ID', 'debian')}-{fields.get('VERSION_ID', '')}".rstrip("-")


# --- the entries ---------------------------------------------------------------------------


def load_data(paths: Paths) -> dict:
    data = tomllib.loads(paths.data.read_text())
    names = set()
    for entry in data.get("component", []):
        where = f"{paths.data.name}: component {entry.get('name', '?')!r}"
        for key in ("name", "summary", "builds", "license"):
            if not entry.get(key):
                raise Failure(f"{where} lacks {key}")
        if entry["name"] in names:
            raise Failure(f"{where} is there twice")
        names.add(entry["name"])
        origins = [key for key in ("debian_source", "debian_package", "npm") if key in entry]
        if len(origins) != 1:
            raise Failure(f"{where} needs exactly one of debian_source, debian_package, npm")
        if set(entry["builds"]) - set(BUILDS):
            raise Failure(f"{where}: builds must be among {', '.join(BUILDS)}")
    return data


def coverage_problems(paths: Paths, data: dict) -> list[str]:
    """What the build takes without an entry, and entries for what it no longer takes."""
    problems = []
    entries = data.get("component", [])
    pins = pinned_sources(paths)
    by_source = {e["debian_source"]: e for e in entries if "debian_source" in e}
    for name in pins:
        if name not in by_source:
            problems.append(f"{name} (pinned in {paths.pins.name}) is linked into the "
                            f"Windows program but has no entry in {paths.data.name}")
        elif "windows" not in by_source[name]["builds"]:
            problems.append(f"{by_source[name]['name']}: linked into the Windows program, "
                            "but its entry leaves out the windows build")
    for name, entry in by_source.items():
        if name not in pins:
            problems.append(f"{entry['name']}: the entry names the source package {name}, "
                            f"which {paths.pins.name} no longer pins")

    shipped = {p for e in entries for p in e.get("debian_package", [])}
    not_shipped = set(data.get("project", {}).get("not_shipped", []))
    for package in toolchain_packages(paths):
        if package not in shipped and package not in not_shipped:
            problems.append(f"{package} (toolchain of {paths.pins.name}) has no entry in "
                            f"{paths.data.name}, nor is it named as not shipped")

    runtime = runtime_npm_packages(paths)
    by_npm = {e["npm"]: e for e in entries if "npm" in e}
    for package in runtime:
        entry = by_npm.get(package.name)
        if entry is None:
            problems.append(f"{package.name} {package.version} (a runtime dependency in "
                            f"{paths.lockfile.name}) is bundled into the page but has no entry "
                            f"in {paths.data.name}")
        elif package.license and not licence_keys(package.license) <= licence_keys(entry["license"]):
            problems.append(f"{entry['name']}: {paths.lockfile.name} declares {package.license}, "
                            f"which the entry's licence ({entry['license']}) does not name")
    runtime_names = {p.name for p in runtime}
    for name, entry in by_npm.items():
        if name not in runtime_names:
            problems.append(f"{entry['name']}: the entry names the npm package {name}, which is "
                            f"no runtime dependency in {paths.lockfile.name}")
    return problems


@dataclass
class Component:
    name: str
    summary: str
    builds: list[str]
    license: str
    version: str  # exactly what the build takes: a Debian or npm version
    upstream: str
    origin: str  # one line on where it comes from
    purl: str
    hashes: list[dict] = field(default_factory=list)
    entry: dict = field(default_factory=dict)
    copyright: list[str] = field(default_factory=list)
    texts: list[tuple[str, str]] = field(default_factory=list)  # (title, text)


def components(paths: Paths, data: dict, build: str | None = None) -> list[Component]:
    """The entries with their versions (no texts: see with_texts)."""
    pins = pinned_sources(paths)
    npm = runtime_npm_packages(paths)
    found = []
    for entry in data.get("component", []):
        if build and build not in entry["builds"]:
            continue
        common = dict(name=entry["name"], summary=entry["summary"], builds=entry["builds"],
                      license=entry["license"], entry=entry)
        if "debian_source" in entry:
            source = entry["debian_source"]
            if source not in pins:
                raise Failure(f"{entry['name']}: {source} is not pinned in {paths.pins.name}")
            version = pins[source]
            found.append(Component(
                **common, version=version, upstream=upstream_version(version),
                origin=f"Debian source package {source} {version}",
                purl=f"pkg:deb/debian/{source}@{purl_escape(version)}?arch=source&distro={distro()}"))
        elif "debian_package" in entry:
            package = entry["debian_package"][0]
            version = installed_version(package)
            found.append(Component(
                **common, version=version, upstream=upstream_version(version),
                origin=f"Debian package {', '.join(entry['debian_package'])} {version}",
                purl=f"pkg:deb/debian/{package}@{purl_escape(version)}?arch=amd64&distro={distro()}"))
        else:
            matches = [p for p in npm if p.name == entry["npm"]]
            if not matches:
                raise Failure(f"{entry['name']}: {entry['npm']} is no runtime dependency in "
                              f"{paths.lockfile.name}")
            for package in matches:
                hashes = []
                algorithm, _, digest = package.integrity.partition("-")
                if algorithm in ("sha512", "sha384", "sha256") and digest:
                    hashes.append({"alg": f"SHA-{algorithm[3:]}",
                                   "content": base64.b64decode(digest).hex()})
                found.append(Component(
                    **{**common, "entry": {**entry, "_path": package.path}},
                    version=package.version, upstream=package.version,
                    origin=f"npm package {package.name} {package.version}",
                    purl=f"pkg:npm/{purl_escape(package.name)}@{purl_escape(package.version)}",
                    hashes=hashes))
    return sorted(found, key=lambda c: c.name.lower())


def purl_escape(text: str) -> str:
    return urllib.parse.quote(text, safe="/._~-")


# --- debian/copyright ----------------------------------------------------------------------


def read_copyright(where: str, text: str) -> dep5.Copyright:
    """A machine-readable (DEP-5) Debian copyright file; Failure when it is not one."""
    try:
        return dep5.Copyright(text.splitlines(keepends=True), strict=False)
    except dep5.NotMachineReadableError:
        raise Failure(f"{where} is not machine-readable; name excerpts and copyright_excerpt "
                      "in the entry") from None
    except (dep5.Error, ValueError) as error:
        raise Failure(f"{where}: {error}") from None


def licence_text(licence: dep5.License) -> str:
    return tidy(dedent(licence.text.splitlines()))


def licence_names(synopsis: str) -> list[list[str]]:
    """A debian/copyright licence synopsis as alternatives, each a list of names all needed.
    DEP-5's short names are not SPDX identifiers (MIT/X11, NTP~Rushing, "GPL-2+ with
    Libtool exception"), and neither python3-debian nor license-expression reads them: the
    words "or" and "and" are split on here, in the order written."""
    synopsis = re.sub(r"[(),]", " ", synopsis).strip()
    return [[n.strip() for n in re.split(r"\s+and\s+", alt, flags=re.I) if n.strip()]
            for alt in re.split(r"\s+or\s+", synopsis, flags=re.I)]


def under(pattern: str, prefixes: list[str]) -> bool:
    return any(pattern == "*" if prefix == "*" else pattern.startswith(prefix) for prefix in prefixes)


def chosen_stanzas(copyright: dep5.Copyright, entry: dict) -> list[dep5.FilesParagraph]:
    wanted, skip = entry.get("stanzas", ["*"]), entry.get("skip", [])
    return [paragraph for paragraph in copyright.all_files_paragraphs()
            if any(under(p, wanted) and not under(p, skip) for p in paragraph.files)]


def debian_texts(where: str, copyright: dep5.Copyright, stanzas: list[dep5.FilesParagraph],
                 covered: set[str]) -> list[tuple[str, str]]:
    """The debian/copyright licence texts the chosen stanzas need beyond the upstream files."""
    standalone = {}
    for paragraph in copyright.all_license_paragraphs():
        if paragraph.license.synopsis:
            standalone.setdefault(paragraph.license.synopsis.lower(), licence_text(paragraph.license))
    texts = []

    def add(title: str, text: str) -> None:
        if (title, text) not in texts:
            texts.append((title, text))

    for stanza in stanzas:
        expression = stanza.license.synopsis if stanza.license else ""
        if not expression:
            raise Failure(f"{where}: the stanza for {' '.join(stanza.files)} names no licence")
        alternatives = licence_names(expression)
        # "none" is Debian's word for generated data that nobody holds rights in.
        if any(all(n.lower() in covered or n.lower() == "none" for n in alt) for alt in alternatives):
            continue
        inline = licence_text(stanza.license)
        if inline:
            add(expression, inline)
            continue
        for alternative in alternatives:
            if all(n.lower() in covered or n.lower() in standalone for n in alternative):
                for name in alternative:
                    if name.lower() not in covered:
                        add(name, standalone[name.lower()])
                break
        else:
            raise Failure(f"{where}: {' '.join(stanza.files)[:60]} is under "
                          f"{expression!r}, and neither an upstream licence file named in "
                          "the entry's texts nor debian/copyright holds its text")
    return texts


def with_common_licences(texts: list[tuple[str, str]]) -> list[tuple[str, str]]:
    """A text that only points into /usr/share/common-licenses gets the text it points to:
    players on Windows have no such folder."""
    out = []
    for title, text in texts:
        out.append((title, text))
        for name in re.findall(r"/usr/share/common-licenses/([A-Za-z0-9.+-]*[A-Za-z0-9+])", text):
            path = COMMON_LICENCES / name
            if path.is_file():
                entry = (f"{name}, the text {title} refers to", tidy(path.read_text().splitlines()))
                if entry not in out:
                    out.append(entry)
    return out


def excerpt(where: str, text: str, start: str, end: str) -> str:
    lines = text.splitlines()
    try:
        first = next(i for i, line in enumerate(lines) if line.strip().startswith(start))
        last = next(i for i in range(first + 1, len(lines)) if lines[i].strip().startswith(end))
    except StopIteration:
        raise Failure(f"{where}: no passage from {start!r} to {end!r}") from None
    return tidy(lines[first:last])


def copyright_lines(stanzas: list[dep5.FilesParagraph]) -> list[str]:
    lines = []
    for stanza in stanzas:
        for line in (stanza.copyright or "").splitlines():
            line = re.sub(r"^(copyright\s*)?(\(c\)|©)?\s*", "", line.strip(), flags=re.I)
            if line and not re.match(r"(none|no copyright|public.domain)\b", line, re.I) \
                    and line not in lines:
                lines.append(line)
    return lines


# --- texts ---------------------------------------------------------------------------------


def licence_dir(paths: Paths, name: str, version: str) -> Path:
    """Where scripts/fetch-debian-sources.sh keeps a source package's debian/copyright and
    upstream licence files."""
    return paths.cache / f"{name}_{version}/licences"


def with_texts(paths: Paths, component: Component) -> Component:
    entry = component.entry
    where = f"{component.name} {component.version}"
    if "npm" in entry:
        folder = paths.node_modules.parent / entry["_path"]
        try:
            installed = json.loads((folder / "package.json").read_text()).get("version")
        except OSError:
            installed = None
        if installed != component.version:
            raise Failure(f"{where}: {folder} holds {installed or 'nothing'}, the lockfile "
                          f"{component.version} (npm ci in web/)")
        for name in entry.get("texts", {"LICENSE": []}):
            text = tidy((folder / name).read_text().splitlines())
            component.texts.append((name, text))
            for line in text.splitlines():
                if re.match(r"\s*copyright\s+(\(c\)|©|\d)", line, re.I):
                    line = re.sub(r"^\s*copyright\s*(\(c\)|©)?\s*", "", line, flags=re.I)
                    if line not in component.copyright:
                        component.copyright.append(line)
    else:
        if "debian_source" in entry:
            folder = licence_dir(paths, entry["debian_source"], component.version)
            if not (folder / "debian/copyright").is_file():
                raise Failure(f"{where}: no licence files of the source package in {folder} "
                              "(scripts/third-party.py fetch; make deps runs it)")
            copyright_file = folder / "debian/copyright"
        else:
            folder = None
            copyright_file = paths.doc / entry["debian_package"][0] / "copyright"
        text = copyright_file.read_text(errors="replace")
        covered = set()
        for name, names in entry.get("texts", {}).items():
            if folder is None:
                raise Failure(f"{where}: texts name upstream files, which only a source package has")
            component.texts.append((name, tidy((folder / name).read_text(errors="replace").splitlines())))
            covered |= {n.lower() for n in names}
        if "excerpts" in entry or "copyright_excerpt" in entry:
            for start, end in entry.get("excerpts", []):
                component.texts.append((f"{copyright_file} (excerpt)", excerpt(where, text, start, end)))
            if "copyright_excerpt" in entry:
                statement = " ".join(excerpt(where, text, *entry["copyright_excerpt"]).split())
                component.copyright.append(
                    re.sub(r"^.*?copyright\s*(\(c\)|©)?\s*", "", statement, flags=re.I))
        else:
            copyright = read_copyright(f"{where}: {copyright_file}", text)
            stanzas = chosen_stanzas(copyright, entry)
            if not stanzas:
                raise Failure(f"{where}: no stanza of {copyright_file} matches the entry's stanzas")
            component.copyright += copyright_lines(stanzas)
            component.texts += debian_texts(f"{where} ({copyright_file.name})", copyright,
                                            stanzas, covered)
    component.texts = with_common_licences(component.texts)
    if not component.copyright:
        raise Failure(f"{where}: no copyright line found")
    if not component.texts or not all(text.strip() for _, text in component.texts):
        raise Failure(f"{where}: no licence text found")
    return component


def dedent(lines: list[str]) -> list[str]:
    indents = [len(line) - len(line.lstrip()) for line in lines if line.strip()]
    cut = min(indents, default=0)
    return [line[cut:] for line in lines]


def tidy(lines: list[str]) -> str:
    lines = [line.rstrip().replace("\t", "    ").replace("\f", "") for line in lines]
    while lines and not lines[0]:
        lines.pop(0)
    while lines and not lines[-1]:
        lines.pop()
    return "\n".join(lines)


# --- fetch ---------------------------------------------------------------------------------


def fetch(paths: Paths) -> None:
    """The pinned source packages into the cache, unless there already: the Windows
    libraries' build fetches through the same script into the same cache, so each source
    package is downloaded once for both."""
    if all((licence_dir(paths, name, version) / "debian/copyright").is_file()
           for name, version in pinned_sources(paths).items()):
        return
    result = subprocess.run([str(paths.fetcher), str(paths.pins)], stdout=subprocess.DEVNULL,
                            env={**plain_env(), "MK_DEBIAN_SOURCES_CACHE": str(paths.cache)})
    if result.returncode != 0:
        raise Failure(f"{paths.fetcher.name} could not fetch the pinned source packages")


# --- the notices ---------------------------------------------------------------------------


def notices(paths: Paths, data: dict, build: str) -> str:
    product = data["project"]["product"]
    system = {"windows": "Windows", "linux": "Linux"}[build]
    found = [with_texts(paths, c) for c in components(paths, data, build)]
    out = [
        f"{product} for {system}: third-party software",
        "",
        f"{product} includes the software below, made by others and used under the",
        "licences given with it. Each is listed with its version, its licence",
        "as an SPDX expression, its copyright notices and the full text of its",
        "licence.",
        "",
    ]
    # No columns: the installer's page shows this in a proportional font.
    for number, c in enumerate(found, 1):
        out.append(f"  {number}. {c.name} {c.upstream}: {c.license}")
    for number, c in enumerate(found, 1):
        out += ["", "", RULE, f"{number}. {c.name} {c.upstream}", RULE,
                c.summary,
                f"Version: {c.upstream} ({c.origin})",
                f"Licence: {c.license} (SPDX)",
                "",
                "Copyright notices:"]
        out += [f"  Copyright {line}" for line in c.copyright]
        for title, text in c.texts:
            out += ["", f"--- {title} ".ljust(78, "-"), "", text]
    return "\n".join(out) + "\n"


def write_notices(text: str, build: str, out: Path) -> None:
    data = text.encode()
    if build == "windows":
        data = b"\xef\xbb\xbf" + text.replace("\n", "\r\n").encode()
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_bytes(data)


# --- packaging/copyright -------------------------------------------------------------------


def debian_licence(expression: str) -> str:
    """An SPDX expression in DEP-5's words: Debian calls MIT Expat, operators are lower case."""
    words = {"AND": "and", "OR": "or", "WITH": "with", "MIT": "Expat"}
    return re.sub(r"[A-Za-z0-9.+-]+", lambda m: words.get(m.group(), m.group()), expression)


def field_text(text: str) -> list[str]:
    return [f" {line}" if line.strip() else " ." for line in text.splitlines()]


def debian_copyright(paths: Paths, data: dict) -> str:
    project = data["project"]
    found = [with_texts(paths, c) for c in components(paths, data, "linux")]
    out = [
        f"Format: {DEP5_FORMAT}",
        f"Upstream-Name: {project['name']}",
        f"Source: {project['source']}",
        "Comment: /usr/bin/marrowkeeper has the third-party code below compiled in",
        " (the page it embeds carries the npm ones). This file is made by",
        " scripts/third-party.py debian-copyright --write from packaging/third-party.toml.",
        "",
        "Files: *",
        f"Copyright: {project['copyright']}",
        f"License: {project['debian_license']}",
        *field_text(project["license_text"].strip()),
    ]
    for c in found:
        if "npm" in c.entry:
            pattern = f"web/{c.entry['_path']}/*"
        elif c.entry.get("debian_files"):
            pattern = c.entry["debian_files"]
        else:
            raise Failure(f"{c.name}: a linux entry outside npm needs debian_files")
        text = "\n\n".join(t for _, t in c.texts)
        out += ["", f"Files: {pattern}",
                "Copyright: " + "\n ".join(c.copyright),
                f"License: {debian_licence(c.license)}",
                *field_text(text),
                f"Comment: {c.name} {c.upstream}, {c.summary} ({c.origin})."]
    return "\n".join(out) + "\n"


# --- SPDX licence expressions --------------------------------------------------------------

# What a licence of our own, or one SPDX does not list, is called in an expression.
LICENSE_REF = re.compile(r"LicenseRef-[A-Za-z0-9.-]+")
# For an expression's shape, whatever identifiers it names.
ANY_LICENCE = Licensing()


@functools.cache
def spdx(lists: Path) -> Licensing:
    """license-expression with the SPDX list of the project's Node.js: the licence identifiers
    (deprecated ones too) and the exceptions, which only WITH may name. The list that
    license-expression ships (from ScanCode) is older: it lacks SunPro, for one."""
    try:
        ids = json.loads((lists / "spdx-license-ids/index.json").read_text())
        ids += json.loads((lists / "spdx-license-ids/deprecated.json").read_text())
        exceptions = json.loads((lists / "spdx-exceptions/index.json").read_text())
    except OSError as error:
        raise Failure(f"no SPDX licence list ({error.filename}): it comes with the project's "
                      "Node.js (scripts/install-node.sh)") from None
    return Licensing([LicenseSymbol(key) for key in ids]
                     + [LicenseSymbol(key, is_exception=True) for key in exceptions])


def spdx_problem(expression: str, licensing: Licensing) -> str | None:
    """Why an SPDX expression is not one (None when it is)."""
    try:
        parsed = licensing.parse(expression, strict=True)
    except ExpressionError as error:
        return str(error)
    if parsed is None:
        return "is empty"
    unknown = [key for key in licensing.unknown_license_keys(parsed) if not LICENSE_REF.fullmatch(key)]
    return f"{', '.join(unknown)}: no SPDX licence identifier" if unknown else None


def licence_keys(expression: str) -> set[str]:
    """The identifiers an SPDX expression names; one that does not parse stands for itself."""
    try:
        parsed = ANY_LICENCE.parse(expression)
    except ExpressionError:
        parsed = None
    return set(ANY_LICENCE.license_keys(parsed)) if parsed is not None else {expression}


# --- the bill of materials -----------------------------------------------------------------


def sbom_licences(expression: str) -> list[dict]:
    """One SPDX identifier as CycloneDX's licence id, anything else as an expression."""
    try:
        parsed = ANY_LICENCE.parse(expression)
    except ExpressionError:
        parsed = None
    if type(parsed) is LicenseSymbol and not LICENSE_REF.fullmatch(parsed.key):
        return [{"license": {"id": expression}}]
    return [{"expression": expression}]


def sbom(paths: Paths, data: dict, build: str, artifact: Path, version: str) -> dict:
    project = data["project"]
    digest = hashlib.sha256(artifact.read_bytes()).hexdigest()
    stamp = os.environ.get("SOURCE_DATE_EPOCH")
    when = datetime.datetime.fromtimestamp(int(stamp), datetime.timezone.utc) if stamp \
        else datetime.datetime.now(datetime.timezone.utc)
    app_ref = f"{project['name']}@{version}"
    listed = []
    for c in components(paths, data, build):
        item = {"type": "library", "bom-ref": c.purl, "name": c.name, "version": c.version,
                "description": c.summary, "licenses": sbom_licences(c.license), "purl": c.purl}
        if c.hashes:
            item["hashes"] = c.hashes
        if c.upstream != c.version:
            item["properties"] = [{"name": "marrowkeeper:upstream-version", "value": c.upstream}]
        listed.append(item)
    return {
        "bomFormat": "CycloneDX",
        "specVersion": "1.5",
        # The same release file always gets the same serial number.
        "serialNumber": f"urn:uuid:{uuid.uuid5(uuid.NAMESPACE_URL, f'{artifact.name}:{digest}')}",
        "version": 1,
        "metadata": {
            "timestamp": when.strftime("%Y-%m-%dT%H:%M:%SZ"),
            "tools": {"components": [{"type": "application", "name": "third-party.py",
                                      "description": "scripts/third-party.py of the launcher"}]},
            "component": {
                "type": "application", "bom-ref": app_ref, "name": project["name"],
                "version": version, "description": f"{project['product']} launcher, {build} release",
                "licenses": sbom_licences(project["license"]),
                "copyright": project["copyright"],
                "hashes": [{"alg": "SHA-256", "content": digest}],
                "properties": [{"name": "marrowkeeper:release-file", "value": artifact.name}],
            },
        },
        "components": listed,
        "dependencies": [{"ref": app_ref, "dependsOn": [c["bom-ref"] for c in listed]}]
                        + [{"ref": c["bom-ref"], "dependsOn": []} for c in listed],
    }


# The official schema of the format we write, and the two schemas it refers to.
CYCLONEDX_SCHEMA = "bom-1.5.SNAPSHOT.schema.json"
CYCLONEDX_REFERRED = ("spdx.SNAPSHOT.schema.json", "jsf-0.82.SNAPSHOT.schema.json")


@functools.cache
def cyclonedx_validator(schemas: Path) -> jsonschema.protocols.Validator:
    """A validator of the CycloneDX 1.5 JSON schema that takes every schema it refers to from
    the same folder, never from the network."""
    try:
        schema = json.loads((schemas / CYCLONEDX_SCHEMA).read_text())
        base = schema["$id"].rsplit("/", 1)[0] + "/"
        store = {base + name: json.loads((schemas / name).read_text()) for name in CYCLONEDX_REFERRED}
    except OSError as error:
        raise Failure(f"no CycloneDX schema ({error.filename}): it comes with the page's npm "
                      "packages (npm ci in web/; make deps runs it)") from None

    def offline(uri: str) -> None:
        raise Failure(f"the CycloneDX schema refers to {uri}, which is not in {schemas}")

    resolver = jsonschema.RefResolver.from_schema(schema, store=store,
                                                  handlers={"http": offline, "https": offline})
    validator = jsonschema.validators.validator_for(schema)
    return validator(schema, resolver=resolver, format_checker=validator.FORMAT_CHECKER)


def sbom_problems(doc: dict, paths: Paths) -> list[str]:
    """What the CycloneDX 1.5 schema finds wrong; then what we promise beyond it: a SHA-256 of
    the release file, and every component with a version, a purl and SPDX licences. Unique
    bom-refs, and dependencies only on listed ones, are CycloneDX's rules that no JSON schema
    can state; the time stamp is checked here too, as jsonschema checks date-time only with
    a module (rfc3339-validator) that Debian 12 does not package."""
    problems = []
    for error in sorted(cyclonedx_validator(paths.schemas).iter_errors(doc), key=lambda e: e.json_path):
        if error.context:  # none of oneOf's or anyOf's schemas fit: the one read furthest says why
            error = max(error.context, key=lambda e: len(e.absolute_path))
        problems.append(f"{error.json_path}: {textwrap.shorten(error.message, 160, placeholder=' ...')}")
    if problems:
        return problems  # what follows reads the document as the schema has it

    if doc["specVersion"] != "1.5":
        problems.append("specVersion is not 1.5")
    metadata = doc.get("metadata", {})
    if not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", metadata.get("timestamp", "")):
        problems.append("metadata.timestamp is not a UTC date and time")
    subject = metadata.get("component", {})
    if not any(h["alg"] == "SHA-256" for h in subject.get("hashes", [])):
        problems.append("metadata.component has no SHA-256 of the release file")
    refs = {subject.get("bom-ref")}
    listed = doc.get("components", [])
    if not listed:
        problems.append("no components")
    for index, item in enumerate(listed):
        name = item["name"] or f"components[{index}]"
        for key in ("bom-ref", "name", "version", "purl"):
            if not item.get(key):
                problems.append(f"{name} lacks {key}")
        if item.get("bom-ref") in refs:
            problems.append(f"{name}: bom-ref {item.get('bom-ref')} is not unique")
        refs.add(item.get("bom-ref"))
        if not item.get("licenses"):
            problems.append(f"{name} has no licence")
        for entry in item.get("licenses", []):
            if "expression" in entry:
                problem = spdx_problem(entry["expression"], spdx(paths.spdx))
            else:
                problem = None if "id" in entry["license"] else \
                    f"{entry['license']} names no SPDX licence identifier"
            if problem:
                problems.append(f"{name}: licence {problem}")
    for dependency in doc.get("dependencies", []):
        for ref in [dependency["ref"], *dependency.get("dependsOn", [])]:
            if ref not in refs:
                problems.append(f"dependency on an unknown bom-ref {ref}")
    return problems


# --- the check -----------------------------------------------------------------------------


def check(paths: Paths) -> list[str]:
    data = load_data(paths)
    problems = coverage_problems(paths, data)
    if problems:
        return problems  # the rest would only repeat them
    fetch(paths)
    for entry in data["component"]:
        problem = spdx_problem(entry["license"], spdx(paths.spdx))
        if problem:
            problems.append(f"{entry['name']}: licence {entry['license']!r}: {problem}")
    for build in BUILDS:
        try:
            text = notices(paths, data, build)
        except Failure as failure:
            problems.append(f"{build} notices: {failure}")
            continue
        for c in components(paths, data, build):
            if not re.search(rf"^\d+\. {re.escape(c.name)} {re.escape(c.upstream)}$", text, re.M):
                problems.append(f"{build} notices: {c.name} is missing")
        with tempfile.NamedTemporaryFile(suffix=".bin") as artifact:
            artifact.write(b"release")
            artifact.flush()
            doc = sbom(paths, data, build, Path(artifact.name), "1.2.3")
        problems += [f"{build} bill of materials: {p}" for p in sbom_problems(doc, paths)]
        in_notices = sorted(c.name for c in components(paths, data, build))
        if sorted(c["name"] for c in doc["components"]) != in_notices:
            problems.append(f"{build}: the bill of materials and the notices list different software")
    try:
        expected = debian_copyright(paths, data)
        if paths.copyright.read_text() != expected:
            problems.append(f"{paths.copyright} is not current: scripts/third-party.py "
                            "debian-copyright --write")
    except Failure as failure:
        problems.append(f"debian copyright: {failure}")
    return problems


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--top", type=Path, default=Path(__file__).resolve().parent.parent,
                        help=argparse.SUPPRESS)
    parser.add_argument("--cache", type=Path, help=argparse.SUPPRESS)
    parser.add_argument("--doc", type=Path, help=argparse.SUPPRESS)
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("fetch")
    notices_cmd = commands.add_parser("notices")
    notices_cmd.add_argument("build", choices=BUILDS)
    notices_cmd.add_argument("out", type=Path)
    sbom_cmd = commands.add_parser("sbom")
    sbom_cmd.add_argument("build", choices=BUILDS)
    sbom_cmd.add_argument("artifact", type=Path)
    sbom_cmd.add_argument("version")
    sbom_cmd.add_argument("out", type=Path, nargs="?")
    copyright_cmd = commands.add_parser("debian-copyright")
    copyright_cmd.add_argument("--write", action="store_true")
    commands.add_parser("check")
    args = parser.parse_args(argv)
    paths = Paths.of(args.top.resolve(), args.cache, args.doc)
    try:
        if args.command == "fetch":
            fetch(paths)
        elif args.command == "notices":
            data = load_data(paths)
            if args.build == "windows":
                fetch(paths)
            write_notices(notices(paths, data, args.build), args.build, args.out)
        elif args.command == "sbom":
            data = load_data(paths)
            doc = sbom(paths, data, args.build, args.artifact, args.version)
            problems = sbom_problems(doc, paths)
            if problems:
                raise Failure("; ".join(problems))
            out = args.out or args.artifact.with_name(args.artifact.name + ".cdx.json")
            out.write_text(json.dumps(doc, indent=2) + "\n")
        elif args.command == "debian-copyright":
            text = debian_copyright(paths, load_data(paths))
            if args.write:
                paths.copyright.write_text(text)
            else:
                sys.stdout.write(text)
        else:
            problems = check(paths)
            for problem in problems:
                print(f"third-party: {problem}", file=sys.stderr)
            if problems:
                return 1
            print("third-party: every linked library and bundled package has its notice; "
                  "packaging/copyright is current; the bills of materials are sound")
    except (Failure, OSError, tomllib.TOMLDecodeError, json.JSONDecodeError) as error:
        print(f"third-party: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
