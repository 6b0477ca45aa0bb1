#!/usr/bin/env python3
"""scripts/third-party.py: what the build takes without a notice is found, the copyright
file's stanzas are chosen and their texts found as an entry asks, and a bill of materials
that lacks what it promises is refused.

    third_party_test.py [SOURCE_DIR]

The cases run on a copy of the project's own pin file, lockfile and entries, each changed
the way a real change would; the copy shares the real web/node_modules and .tools/. Run it
with Debian's python3, as the script runs: its libraries are Debian's packages."""

import contextlib
import hashlib
import importlib.machinery
import io
import json
import re
import shutil
import sys
import tempfile
import types
import unittest
from pathlib import Path

TOP = Path(sys.argv.pop(1) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2])
sys.dont_write_bytecode = True  # no __pycache__ left in scripts/
loader = importlib.machinery.SourceFileLoader("third_party", str(TOP / "scripts/third-party.py"))
tp = types.ModuleType(loader.name)
tp.__file__ = loader.path
sys.modules[loader.name] = tp  # its dataclasses look themselves up there
loader.exec_module(tp)


class Fixture:
    """A project top with its own copies of the files a change touches."""

    def __init__(self) -> None:
        self.dir = tempfile.TemporaryDirectory()
        self.top = Path(self.dir.name)
        for name in ("packaging/windows-deps.toml", "web/package-lock.json",
                     "packaging/third-party.toml", "packaging/copyright"):
            (self.top / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy(TOP / name, self.top / name)
        (self.top / "web/node_modules").symlink_to(TOP / "web/node_modules")
        (self.top / ".tools").symlink_to(TOP / ".tools")
        self.paths = tp.Paths.of(self.top, cache=self.top / "cache")

    def edit(self, name: str, old: str, new: str) -> None:
        path = self.top / name
        text = path.read_text()
        assert old in text, f"{old!r} not in {name}"
        path.write_text(text.replace(old, new, 1))

    def lock(self, change) -> None:
        path = self.top / "web/package-lock.json"
        lock = json.loads(path.read_text())
        change(lock["packages"])
        path.write_text(json.dumps(lock))

    def problems(self) -> list[str]:
        return tp.coverage_problems(self.paths, tp.load_data(self.paths))

    def close(self) -> None:
        self.dir.cleanup()


def drop_entry(name: str):
    def change(fixture: Fixture) -> None:
        path = fixture.top / "packaging/third-party.toml"
        blocks = path.read_text().split("\n[[component]]\n")
        kept = [b for b in blocks if not b.startswith(f'name = "{name}"\n')]
        assert len(kept) == len(blocks) - 1, name
        path.write_text("\n[[component]]\n".join(kept))
    return change


class Coverage(unittest.TestCase):
    """Every library the Windows program links and every package the page bundles has an
    entry, and no entry outlives what it describes."""

    cases = [
        ("as the project has it", lambda f: None, None),
        ("a new pinned library",
         lambda f: f.edit("packaging/windows-deps.toml", "\ncurl =", '\nnghttp2 = "1.52.0-1"\ncurl ='),
         "nghttp2 (pinned in windows-deps.toml) is linked into the Windows program"),
        ("a pinned library's entry removed", drop_entry("libsodium"),
         "libsodium (pinned in windows-deps.toml) is linked"),
        ("a bundled npm package's entry removed", drop_entry("lucide"),
         "lucide 1.67.0 (a runtime dependency in package-lock.json) is bundled"),
        ("an entry for a library no longer pinned",
         lambda f: f.edit("packaging/windows-deps.toml", 'libdeflate = "1.14-1"\n', ""),
         "libdeflate: the entry names the source package libdeflate, which"),
        ("a pinned library's entry without the windows build",
         lambda f: f.edit("packaging/third-party.toml", 'builds = ["windows"]\nlicense = "curl',
                          'builds = ["linux"]\nlicense = "curl'),
         "curl: linked into the Windows program, but its entry leaves out the windows build"),
        ("a new toolchain package",
         lambda f: f.edit("packaging/windows-deps.toml", '"libz-mingw-w64-dev",',
                          '"libz-mingw-w64-dev", "libgnutls-mingw-w64-dev",'),
         "libgnutls-mingw-w64-dev (toolchain of windows-deps.toml) has no entry"),
        ("a new runtime npm package",
         lambda f: f.lock(lambda p: p.update({"node_modules/left-pad": {"version": "1.3.0",
                                                                          "license": "WTFPL"}})),
         "left-pad 1.3.0 (a runtime dependency in package-lock.json) is bundled"),
        ("a runtime dependency of a runtime dependency",
         lambda f: f.lock(lambda p: p.update({"node_modules/lucide/node_modules/tiny-svg": {
             "version": "0.1.0", "license": "MIT"}})),
         "tiny-svg 0.1.0 (a runtime dependency"),
        ("a new dev tool", lambda f: f.lock(lambda p: p.update(
            {"node_modules/left-pad": {"version": "1.3.0", "license": "WTFPL", "dev": True}})), None),
        ("a bundled package that became a dev tool",
         lambda f: f.lock(lambda p: p["node_modules/lucide"].update({"dev": True})),
         "lucide: the entry names the npm package lucide, which is no runtime dependency"),
        ("a bundled package whose licence changed",
         lambda f: f.lock(lambda p: p["node_modules/lucide"].update({"license": "GPL-3.0-only"})),
         "lucide: package-lock.json declares GPL-3.0-only, which the entry's licence"),
    ]

    def test_cases(self) -> None:
        for name, change, expected in self.cases:
            with self.subTest(name):
                fixture = Fixture()
                try:
                    change(fixture)
                    problems = fixture.problems()
                    if expected is None:
                        self.assertEqual(problems, [])
                    else:
                        self.assertTrue(any(expected in p for p in problems), problems)
                finally:
                    fixture.close()

    def test_the_check_fails_on_a_missing_entry(self) -> None:
        fixture = Fixture()
        try:
            drop_entry("zstd")(fixture)
            err = io.StringIO()
            with contextlib.redirect_stderr(err):
                status = tp.main(["--top", str(fixture.top), "--cache", str(fixture.top / "cache"),
                                  "check"])
            self.assertEqual(status, 1)
            self.assertIn("libzstd (pinned in windows-deps.toml)", err.getvalue())
        finally:
            fixture.close()


COPYRIGHT = """\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: demo

Files: *
Copyright: 2020 Alice
License: Expat

Files: lib/fast.c
 tools/x.c
Copyright: (C) 2019 Bob
           2020 Alice
License: BSD-2-clause or GPL-2

Files: tools/*
Copyright: 2018 Tool Maker
License: GPL-3+

Files: lib/gen/table.h
Copyright: none, generated
License: none
 No copyright to license.

Files: lib/odd.c
Copyright: © 2017 Carol
License: Carol-permissive
 Do what you like,
 .
   but keep this line.

License: Expat
 Permission is hereby granted.

License: BSD-2-clause
 Redistribution is permitted.
"""


class CopyrightFile(unittest.TestCase):
    """Which stanzas of a debian/copyright an entry takes, and which texts they need."""

    def texts(self, entry: dict, covered: frozenset = frozenset()):
        copyright = tp.read_copyright("demo", COPYRIGHT)
        stanzas = tp.chosen_stanzas(copyright, entry)
        return tp.copyright_lines(stanzas), tp.debian_texts("demo", copyright, stanzas, set(covered))

    def test_stanzas_an_entry_takes(self) -> None:
        cases = [
            # entry, covered by upstream files, copyright lines, titles of the texts
            ({"stanzas": ["*"]}, set(), ["2020 Alice"], ["Expat"]),
            # A stanza naming a file under lib/ counts; the first alternative with a text
            # is the one reproduced; generated data needs none; inline texts stay inline.
            ({"stanzas": ["*", "lib/"]}, set(), ["2020 Alice", "2019 Bob", "2017 Carol"],
             ["Expat", "BSD-2-clause", "Carol-permissive"]),
            ({"stanzas": ["*", "lib/"], "skip": ["lib/odd.c"]}, set(), ["2020 Alice", "2019 Bob"],
             ["Expat", "BSD-2-clause"]),
            # What an upstream licence file holds is not repeated from debian/copyright.
            ({"stanzas": ["*", "lib/"]}, {"expat", "bsd-2-clause"}, ["2020 Alice", "2019 Bob", "2017 Carol"],
             ["Carol-permissive"]),
        ]
        for entry, covered, lines, titles in cases:
            with self.subTest(entry=entry, covered=covered):
                got_lines, texts = self.texts(entry, frozenset(covered))
                self.assertEqual(got_lines, lines)
                self.assertEqual([title for title, _ in texts], titles)

    def test_texts_keep_their_layout(self) -> None:
        _, texts = self.texts({"stanzas": ["lib/odd.c"]})
        self.assertEqual(texts, [("Carol-permissive", "Do what you like,\n\n  but keep this line.")])

    def test_a_licence_without_text_is_refused(self) -> None:
        with self.assertRaisesRegex(tp.Failure, r"tools/\* is under 'GPL-3\+'"):
            self.texts({"stanzas": ["*", "tools/"]})

    def test_a_file_that_is_not_machine_readable_is_read_by_its_excerpts(self) -> None:
        gcc = ("This is the Debian prepackaged version of GCC.\n\n"
               "GCC is Copyright (C) 1986-2023 Free Software Foundation, Inc.\n\n"
               "GCC is free software; see below.\n\n"
               "The runtime libraries are licensed under\n  the runtime exception.\nEnd.\n")
        with tempfile.TemporaryDirectory() as doc:
            (Path(doc) / "gcc-demo").mkdir()
            (Path(doc) / "gcc-demo/copyright").write_text(gcc)
            paths = tp.Paths.of(TOP, doc=Path(doc))

            def component(**entry):
                return tp.Component(name="gcc", summary="", builds=["windows"], license="MIT",
                                    version="1", upstream="1", origin="", purl="",
                                    entry={"debian_package": ["gcc-demo"], **entry})

            found = tp.with_texts(paths, component(
                copyright_excerpt=["GCC is Copyright", "GCC is free software"],
                excerpts=[["The runtime libraries", "End."]]))
            self.assertEqual(found.copyright, ["1986-2023 Free Software Foundation, Inc."])
            self.assertEqual([text for _, text in found.texts],
                             ["The runtime libraries are licensed under\n  the runtime exception."])
            with self.assertRaisesRegex(tp.Failure, "is not machine-readable; name excerpts"):
                tp.with_texts(paths, component(stanzas=["*"]))


class Notices(unittest.TestCase):
    """The Linux notices need nothing fetched: they are made from the project's own files."""

    def setUp(self) -> None:
        self.fixture = Fixture()
        self.data = tp.load_data(self.fixture.paths)

    def tearDown(self) -> None:
        self.fixture.close()

    def test_linux_notices_hold_each_part_with_its_copyright_and_text(self) -> None:
        text = tp.notices(self.fixture.paths, self.data, "linux")
        for heading, copyright_line, licence_line in [
            ("lucide 1.67.0", "Copyright 2013-present Cole Bemis", "ISC License"),
            ("nlohmann-json", "Copyright 2013-2022 Niels Lohmann", "Permission is hereby granted"),
        ]:
            section = re.search(rf"^\d+\. {heading}.*?(?=^\d+\. |\Z)", text, re.M | re.S)
            self.assertIsNotNone(section, heading)
            self.assertIn(copyright_line, section.group())
            self.assertIn(licence_line, section.group())
        self.assertNotIn("curl", text)

    def test_windows_file_reads_in_notepad(self) -> None:
        out = self.fixture.top / "notices.txt"
        tp.write_notices("Björn\nline\n", "windows", out)
        self.assertEqual(out.read_bytes(), b"\xef\xbb\xbfBj\xc3\xb6rn\r\nline\r\n")

    def test_missing_sources_or_packages_are_named(self) -> None:
        with self.assertRaisesRegex(tp.Failure, "scripts/third-party.py fetch"):
            tp.notices(self.fixture.paths, self.data, "windows")
        self.fixture.lock(lambda p: p["node_modules/lucide"].update({"version": "1.68.0"}))
        with self.assertRaisesRegex(tp.Failure, "holds 1.67.0, the lockfile 1.68.0"):
            tp.notices(self.fixture.paths, self.data, "linux")


class BillOfMaterials(unittest.TestCase):
    """A bill of materials is refused unless the CycloneDX schema takes it and every component
    has a version and an SPDX licence."""

    @classmethod
    def setUpClass(cls) -> None:
        cls.fixture = Fixture()
        cls.artifact = cls.fixture.top / "marrowkeeper-1.2.3-windows-x86_64-setup.exe"
        cls.artifact.write_bytes(b"an installer")
        cls.doc = tp.sbom(cls.fixture.paths, tp.load_data(cls.fixture.paths), "windows",
                          cls.artifact, "1.2.3")

    @classmethod
    def tearDownClass(cls) -> None:
        cls.fixture.close()

    def problems(self, change) -> list[str]:
        doc = json.loads(json.dumps(self.doc))
        change(doc)
        return tp.sbom_problems(doc, self.fixture.paths)

    def test_shape(self) -> None:
        def component(name):
            return lambda doc: next(c for c in doc["components"] if c["name"] == name)

        cases = [
            ("as made", lambda doc: None, None),
            # What the schema refuses.
            ("a version that is no string", lambda doc: component("curl")(doc).update(version=7),
             "version: 7 is not of type 'string'"),
            ("a licence id SPDX does not list", lambda doc: component("zlib")(doc).update(
                licenses=[{"license": {"id": "zlib-licence"}}]), "'zlib-licence' is not one of"),
            ("an expression beside another licence", lambda doc: component("zlib")(doc).update(
                licenses=[{"expression": "Zlib"}, {"license": {"id": "MIT"}}]), "licenses"),
            ("a serial number that is no URN", lambda doc: doc.update(serialNumber="42"),
             "serialNumber: '42' does not match"),
            ("another format", lambda doc: doc.update(bomFormat="SPDX"), "'SPDX' is not one of ['CycloneDX']"),
            ("a field CycloneDX does not have", lambda doc: doc.update(generator="us"),
             "('generator' was unexpected)"),
            # What we promise beyond it.
            ("no version", lambda doc: component("curl")(doc).pop("version"), "curl lacks version"),
            ("an empty version", lambda doc: component("zlib")(doc).update(version=""), "zlib lacks version"),
            ("no licence", lambda doc: component("lucide")(doc).update(licenses=[]), "lucide has no licence"),
            ("an unknown licence", lambda doc: component("zlib")(doc).update(
                licenses=[{"expression": "Zlib AND Made-Up-1.0"}]), "Made-Up-1.0: no SPDX licence identifier"),
            ("a licence name instead of an identifier", lambda doc: component("zlib")(doc).update(
                licenses=[{"license": {"name": "zlib licence"}}]), "names no SPDX licence identifier"),
            ("an unknown exception", lambda doc: component("gcc-runtime")(doc).update(
                licenses=[{"expression": "GPL-3.0-or-later WITH Runtime-1"}]), '"Runtime-1"'),
            ("a repeated bom-ref", lambda doc: doc["components"][1].update(
                {"bom-ref": doc["components"][0]["bom-ref"]}), "is not unique"),
            ("a dependency on nothing listed", lambda doc: doc["dependencies"][0]["dependsOn"].append(
                "pkg:npm/ghost@1"), "unknown bom-ref pkg:npm/ghost@1"),
            ("another format version", lambda doc: doc.update(specVersion="1.4"), "specVersion"),
            ("a local time", lambda doc: doc["metadata"].update(timestamp="2026-01-01T10:00:00+01:00"),
             "metadata.timestamp is not a UTC date and time"),
            ("no hash of the release file", lambda doc: doc["metadata"]["component"].pop("hashes"),
             "no SHA-256"),
            ("no components", lambda doc: doc.update(components=[]), "no components"),
        ]
        for name, change, expected in cases:
            with self.subTest(name):
                problems = self.problems(change)
                if expected is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertTrue(any(expected in p for p in problems), problems)

    def test_spdx_expressions(self) -> None:
        licensing = tp.spdx(self.fixture.paths.spdx)
        cases = [
            # expression, what the problem names (None: no problem)
            ("MIT", None),
            ("(BSD-3-Clause OR GPL-2.0-only) AND MIT", None),
            ("Zlib AND CPL-1.0 WITH LZMA-exception", None),
            ("GPL-3.0-or-later WITH GCC-exception-3.1", None),
            ("LicenseRef-public-domain", None),
            ("SunPro AND HPND", None),
            ("MIT AND", "AND"),
            ("(MIT OR ISC", ""),
            ("MIT ISC", "ISC"),
            ("AND MIT", "AND"),
            ("MIT WITH ISC", "ISC"),
            ("LZMA-exception", "LZMA-exception"),
            ("Public Domain", "Public Domain: no SPDX licence identifier"),
            ("LicenseRef-our terms", "LicenseRef-our terms: no SPDX"),
            ("", "is empty"),
        ]
        for expression, expected in cases:
            with self.subTest(expression):
                problem = tp.spdx_problem(expression, licensing)
                if expected is None:
                    self.assertIsNone(problem)
                else:
                    self.assertIsNotNone(problem)
                    self.assertIn(expected, problem)

    def test_one_identifier_or_an_expression(self) -> None:
        self.assertEqual(tp.sbom_licences("MIT"), [{"license": {"id": "MIT"}}])
        for expression in ("MIT OR ISC", "GPL-3.0-or-later WITH GCC-exception-3.1",
                           "LicenseRef-public-domain"):
            self.assertEqual(tp.sbom_licences(expression), [{"expression": expression}])

    def test_bound_to_the_release_file(self) -> None:
        metadata = self.doc["metadata"]["component"]
        self.assertEqual(metadata["hashes"][0]["content"], hashlib.sha256(b"an installer").hexdigest())
        again = tp.sbom(self.fixture.paths, tp.load_data(self.fixture.paths), "windows", self.artifact, "1.2.3")
        self.assertEqual(again["serialNumber"], self.doc["serialNumber"])
        other = self.fixture.top / "other.exe"
        other.write_bytes(b"another installer")
        self.assertNotEqual(tp.sbom(self.fixture.paths, tp.load_data(self.fixture.paths), "windows",
                                    other, "1.2.3")["serialNumber"], self.doc["serialNumber"])


if __name__ == "__main__":
    unittest.main()
