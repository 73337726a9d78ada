"""Corvanta installed like any desktop application, checked without installing
it on this machine: the Debian package made from this build (its control
fields, its files, the validators on its desktop entry, metainfo and man page,
lintian, its changelog and copyright file, apt resolving its dependencies),
the files `cmake --install` puts under a DESTDIR, and the unpacked program
started under Xvfb as a throwaway account, whose window's WM_CLASS names the
desktop entry and whose stack traces read the detached debug file. Run by
CTest (labels "package" and "window"); see tests/window/corvanta_window.py
for the isolation.

Options beside the harness's own: --build-dir (the configured build), --version
(the project's), --prefix (the configured install prefix)."""

import configparser
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "window"))
import corvanta_window as cw  # noqa: E402

cw.enter_isolation()


def take_options(argv, names):
    """Removes `--name value` pairs for `names` from argv; returns them."""
    found, rest, i = {}, [argv[0]], 1
    while i < len(argv):
        if argv[i] in names and i + 1 < len(argv):
            found[argv[i][2:].replace("-", "_")] = argv[i + 1]
            i += 2
        else:
            rest.append(argv[i])
            i += 1
    return found, rest


OPTIONS, sys.argv = take_options(sys.argv, ("--build-dir", "--version", "--prefix"))
sys.argv = cw.parse_args(sys.argv)

APP_ID = "org.corvanta.Corvanta"
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256, 512]
COLLECTORS = {"cpu_collector", "cpu_core_collector", "memory_collector", "network_collector",
              "disk_collector", "process_collector"}


def installed_files(prefix, build_id, deb):
    """What an install puts under `prefix` (relative to /), nothing else; the
    package compresses the man page and changelog and adds its lintian
    overrides."""
    gz = ".gz" if deb else ""
    files = [f"{prefix}/bin/corvanta",
             f"{prefix}/lib/debug/.build-id/{build_id[:2]}/{build_id[2:]}.debug",
             f"{prefix}/share/applications/{APP_ID}.desktop",
             f"{prefix}/share/metainfo/{APP_ID}.metainfo.xml",
             f"{prefix}/share/man/man1/corvanta.1{gz}",
             f"{prefix}/share/doc/corvanta/copyright",
             f"{prefix}/share/doc/corvanta/changelog{gz}"]
    if deb:
        files.append(f"{prefix}/share/lintian/overrides/corvanta")
    files += [f"{prefix}/share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png" for n in ICON_SIZES]
    return sorted(f.lstrip("/") for f in files)


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, **kwargs)


def build_id(path):
    notes = run(["readelf", "--notes", path], check=True).stdout
    return re.search(r"Build ID: ([0-9a-f]+)", notes).group(1)


def section_flags(path):
    """{section name: flags} of an ELF file."""
    out = run(["readelf", "-S", "-W", path], check=True).stdout
    return {m.group(1): m.group(2) for m in
            re.finditer(r"\]\s+(\S+)\s+\S+\s+[0-9a-f]+\s+[0-9a-f]+\s+[0-9a-f]+\s+[0-9a-f]+\s+([A-Za-z]*)\s", out)}


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


def files_under(root):
    """Regular files and links below `root`, relative to it, sorted."""
    found = []
    for folder, _, names in os.walk(root):
        found += [os.path.relpath(os.path.join(folder, n), root) for n in names]
    return sorted(found)


class PackageTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="corvanta-package-")
        os.chmod(cls.work, 0o755)  # the throwaway account runs the unpacked program
        # The package from this build's files: no second build.
        proc = run(["cpack", "--config", os.path.join(OPTIONS["build_dir"], "CPackConfig.cmake"),
                    "-B", os.path.join(cls.work, "out")])
        if proc.returncode != 0:
            raise AssertionError("cpack failed:\n" + proc.stdout[-3000:] + proc.stderr[-3000:])
        cls.arch = run(["dpkg", "--print-architecture"], check=True).stdout.strip()
        cls.deb = os.path.join(cls.work, "out", f"corvanta_{OPTIONS['version']}_{cls.arch}.deb")
        if not os.path.exists(cls.deb):
            raise AssertionError(f"no {os.path.basename(cls.deb)} among {os.listdir(os.path.dirname(cls.deb))}")
        cls.root = os.path.join(cls.work, "root")
        os.makedirs(cls.root)
        os.chmod(cls.root, 0o755)
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True)

    @classmethod
    def tearDownClass(cls):
        if cw.config.artifacts and os.path.exists(cls.deb):
            shutil.copy(cls.deb, cw.config.artifacts)
        shutil.rmtree(cls.work, ignore_errors=True)

    def field(self, name):
        return run(["dpkg-deb", "--field", self.deb, name], check=True).stdout.strip()

    def test_control_fields_and_depends(self):
        info = run(["dpkg-deb", "--info", self.deb], check=True).stdout
        for name in ("Package", "Version", "Architecture", "Maintainer", "Installed-Size", "Section",
                     "Priority", "Depends", "Description"):
            self.assertRegex(info, rf"(?m)^ {name}: \S", name)
        self.assertEqual(self.field("Package"), "corvanta")
        self.assertEqual(self.field("Version"), OPTIONS["version"])
        self.assertEqual(self.field("Architecture"), self.arch)
        self.assertRegex(self.field("Maintainer"), r"^[^<>]+ <[^<>@\s]+@[^<>@\s]+>$")
        summary, _, long_text = self.field("Description").partition("\n")
        self.assertTrue(summary and len(summary) < 80, summary)
        self.assertGreater(len(long_text.split()), 20, "a long description of a few sentences")

        # Alternatives split at "|", each "name (version)" down to its name.
        depends = [{alt.split()[0] for alt in item.split("|")} for item in self.field("Depends").split(",")]
        names = set().union(*depends)
        for library, package in [("WebKitGTK", r"libwebkit2gtk-4\.1-\d+"), ("GTK", r"libgtk-3-\d+"),
                                 ("libyaml", r"libyaml-0-\d+"), ("RE2", r"libre2-\d+"),
                                 ("libcurl", r"libcurl4(t64)?"), ("OpenSSL", r"libssl\d+(t64)?"),
                                 ("ICU", r"libicu\d+")]:
            with self.subTest(library=library):
                self.assertTrue(any(re.fullmatch(package, n) for n in names), (library, sorted(names)))
        self.assertIn({"fonts-wqy-microhei", "fonts-noto-cjk"}, depends)

        # Stripped, with the debug information the logger's stack traces
        # read in the file its build-id names, uncompressed so that a trace
        # maps it rather than inflating it into the heap.
        program = os.path.join(self.root, "usr/bin/corvanta")
        self.assertFalse({".symtab", ".debug_info", ".debug_line"} & section_flags(program).keys())
        ident = build_id(program)
        debug = os.path.join(self.root, f"usr/lib/debug/.build-id/{ident[:2]}/{ident[2:]}.debug")
        self.assertEqual(build_id(debug), ident)
        sections = section_flags(debug)
        for name in (".debug_info", ".debug_line"):
            self.assertIn(name, sections)
            self.assertNotIn("C", sections[name], name)
        self.assertIn(".symtab", sections)

    def test_installs_exactly_its_files(self):
        # "mode owner size date time ./path", folders ending in "/".
        entries = {}
        for line in run(["dpkg-deb", "--contents", self.deb], check=True).stdout.splitlines():
            mode, owner, _, _, _, path = line.split(maxsplit=5)
            entries[path.removeprefix("./").rstrip("/")] = (mode, owner)
        entries.pop("", None)
        files = sorted(path for path, (mode, _) in entries.items() if not mode.startswith("d"))
        ident = build_id(os.path.join(self.root, "usr/bin/corvanta"))
        expected = installed_files("/usr", ident, deb=True)
        self.assertEqual(files, expected)
        self.assertEqual({path for path, (mode, _) in entries.items() if mode.startswith("d")},
                         {f[:i] for f in expected for i in range(len(f)) if f[i] == "/"})
        for path, (mode, owner) in entries.items():
            executable = mode.startswith("d") or path == "usr/bin/corvanta"
            self.assertEqual((mode[1:], owner), ("rwxr-xr-x" if executable else "rw-r--r--", "root/root"), path)
        for n in ICON_SIZES:
            self.assertEqual(png_size(os.path.join(self.root, f"usr/share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png")),
                             (n, n))

        # `cmake --install` with a DESTDIR: the same files, under the configured prefix.
        destdir = os.path.join(self.work, "destdir")
        proc = run(["cmake", "--install", OPTIONS["build_dir"]], env=dict(os.environ, DESTDIR=destdir))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(files_under(destdir), installed_files(OPTIONS["prefix"], ident, deb=False))

    def test_one_application_id(self):
        desktop = configparser.RawConfigParser(interpolation=None, strict=True)
        desktop.optionxform = str
        desktop.read(os.path.join(self.root, f"usr/share/applications/{APP_ID}.desktop"), encoding="utf-8")
        entry = desktop["Desktop Entry"]
        metainfo = ET.parse(os.path.join(self.root, f"usr/share/metainfo/{APP_ID}.metainfo.xml")).getroot()
        self.assertEqual(metainfo.findtext("id"), APP_ID)
        self.assertEqual(metainfo.find("launchable").attrib, {"type": "desktop-id"})
        self.assertEqual(metainfo.findtext("launchable"), APP_ID + ".desktop")
        self.assertEqual(entry["Icon"], APP_ID)
        self.assertEqual(entry["StartupWMClass"], APP_ID)
        self.assertEqual(entry["Exec"], "corvanta")
        self.assertEqual(entry["Name"], "Corvanta")
        self.assertEqual((entry["Terminal"], entry["StartupNotify"]), ("false", "true"))
        self.assertEqual(entry["Categories"], "System;Monitor;")
        with open(os.path.join(HERE, "..", "..", "README.md"), encoding="utf-8") as f:
            first_sentence = re.search(r"\n\n(.+?)\.", f.read(), re.S).group(1)
        self.assertEqual(entry["Comment"], " ".join(first_sentence.split()))
        releases = [r.get("version") for r in metainfo.iter("release")]
        self.assertEqual(releases, [OPTIONS["version"]])

    def test_validators_accept_the_files(self):
        desktop = os.path.join(self.root, f"usr/share/applications/{APP_ID}.desktop")
        proc = run(["desktop-file-validate", desktop])
        self.assertEqual((proc.returncode, proc.stdout + proc.stderr), (0, ""))

        # --strict fails on warnings and infos too; pedantic hints only print.
        metainfo = os.path.join(self.root, f"usr/share/metainfo/{APP_ID}.metainfo.xml")
        proc = run(["appstreamcli", "validate", "--no-net", "--pedantic", "--strict", metainfo])
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        hints = re.findall(r"(?m)^\s*([EWIP]): \S+ (\S+)", proc.stdout)
        # The one hint: the id's capital letter, which names the desktop entry alike.
        self.assertEqual(hints, [("P", "cid-contains-uppercase-letter")], proc.stdout)

        page = os.path.join(self.root, "usr/share/man/man1/corvanta.1.gz")
        proc = run(["man", "--warnings", "-l", page], env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"))
        self.assertEqual((proc.returncode, proc.stderr), (0, ""))
        text = proc.stdout
        for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES", "ENVIRONMENT", "EXIT STATUS"):
            self.assertRegex(text, rf"(?m)^{heading}$")
        for fact in ("Library/Application Support/Corvanta/Data", "config.yaml", "notify.yaml", "alert.json",
                     "Library/Application Support/Corvanta/logs", "app.log", "Corvanta.log", "error.log",
                     "HOME", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "SSL_CERT_FILE", "has no options"):
            self.assertIn(fact, text)

    def test_changelog_names_this_version(self):
        changelog = os.path.join(self.root, "usr/share/doc/corvanta/changelog.gz")
        proc = run(["dpkg-parsechangelog", "-l", changelog, "-S", "Version"])
        self.assertEqual((proc.returncode, proc.stdout.strip()), (0, OPTIONS["version"]), proc.stderr)

    def test_copyright_covers_everything_embedded(self):
        with open(os.path.join(self.root, "usr/share/doc/corvanta/copyright"), encoding="utf-8") as f:
            paragraphs = [p for p in f.read().split("\n\n") if p.strip()]
        self.assertEqual(paragraphs[0].splitlines()[0],
                         "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
        stanzas = {}
        for paragraph in paragraphs[1:]:
            fields = dict(re.findall(r"(?m)^(\w[\w-]*): ?(.*)$", paragraph))
            self.assertTrue(fields.get("Copyright"), paragraph[:200])
            licence_text = re.search(r"(?ms)^License: [^\n]+\n( .+?)(?=^\S|\Z)", paragraph)
            self.assertIsNotNone(licence_text, f"no licence text in {paragraph[:200]}")
            stanzas[fields["Files"]] = fields
        self.assertEqual(stanzas["*"]["License"], "LicenseRef-proprietary")

        # The page: every npm package a module or asset of dist/ came from,
        # by the bundler's own list.
        source_root = os.path.realpath(os.path.join(HERE, "..", ".."))
        with open(os.path.join(source_root, "frontend", "dist.modules.json"), encoding="utf-8") as f:
            sources = [m for files in json.load(f)["files"].values() for m in files]
        packages = {os.path.relpath(re.search(r".*/node_modules/(@[^/]+/)?[^/?]+", m.lstrip("\0")).group(0),
                                    source_root) for m in sources if "/node_modules/" in m}
        self.assertGreater(len(packages), 10)
        for folder in sorted(packages):
            self.assertIn(folder + "/*", stanzas.keys())
        for name in ("react", "react-dom", "antd", "uplot", "@fontsource/nunito"):
            self.assertIn(f"frontend/node_modules/{name}/*", stanzas)
        self.assertEqual(stanzas["frontend/node_modules/@fontsource/nunito/*"]["License"], "OFL-1.1")

        # The C++ side: every package of headers the program's objects
        # included that ships no library to link is code compiled in.
        build = OPTIONS["build_dir"]
        objects = [o for o in run(["ninja", "-C", build, "-t", "inputs", "corvanta"], check=True)
                   .stdout.splitlines() if o.endswith(".o")]
        deps = run(["ninja", "-C", build, "-t", "deps", *objects], check=True).stdout
        headers = sorted({os.path.realpath(line.strip()) for line in deps.splitlines()
                          if line.startswith(" ") and line.strip().startswith("/usr/")})
        owners = sorted({line.split(":")[0] for line in run(["dpkg-query", "-S", *headers]).stdout.splitlines()}
                        - {"linux-libc-dev"})
        file_lists = run(["dpkg-query", "-L", *owners], check=True).stdout.split("\n\n")
        header_only = {p for p, files in zip(owners, file_lists, strict=True)
                       if not re.search(r"(?m)/lib[^/]*\.(so|a)$", files)}
        self.assertIn("nlohmann-json3-dev", header_only)
        comments = "\n".join(fields.get("Comment", "") for fields in stanzas.values())
        for package in sorted(header_only):
            self.assertIn(f"Debian package {package} ", comments)

    def test_copyright_generator_refuses_what_it_cannot_cover(self):
        """A module whose licence cannot be found, or a module list that is
        not the one of dist/, stops the generator instead of leaving a
        component out."""
        cases = {
            "package without licence": ({"assets/index.js": ["node_modules/quiet/index.js"]},
                                        ["assets/index.js"], "quiet .* ships no licence text"),
            "list older than dist": ({"assets/index.js": ["node_modules/told/index.js"]},
                                     ["assets/index.js", "assets/index.css"], "rebuild the page"),
        }
        for name, (listed, written, message) in cases.items():
            with self.subTest(name), tempfile.TemporaryDirectory() as tree:
                for package, licence_file in (("quiet", None), ("told", "LICENSE")):
                    os.makedirs(os.path.join(tree, "node_modules", package))
                    with open(os.path.join(tree, "node_modules", package, "package.json"), "w") as f:
                        json.dump({"name": package, "version": "1.0.0", "license": "MIT"}, f)
                    if licence_file:
                        with open(os.path.join(tree, "node_modules", package, licence_file), "w") as f:
                            f.write("Copyright (c) 2020 Someone\n\nPermission is hereby granted.\n")
                for out in written:
                    os.makedirs(os.path.join(tree, "dist", os.path.dirname(out)), exist_ok=True)
                    open(os.path.join(tree, "dist", out), "w").close()
                with open(os.path.join(tree, "dist.modules.json"), "w") as f:
                    json.dump({"files": {out: [os.path.join(tree, m) for m in mods]
                                         for out, mods in listed.items()}}, f)
                proc = run([sys.executable, os.path.join(HERE, "..", "..", "packaging", "copyright.py"), "--list",
                            "--metainfo", "-", "--modules", os.path.join(tree, "dist.modules.json"),
                            "--dist", os.path.join(tree, "dist"), "--build-dir", OPTIONS["build_dir"]])
                self.assertNotEqual(proc.returncode, 0)
                self.assertRegex(proc.stderr, message)

    def test_lintian_finds_no_error_or_warning(self):
        proc = run(["lintian", "--display-info", "--pedantic", "--show-overrides", self.deb],
                   env=dict(os.environ, LC_ALL="C.UTF-8"))
        tags = re.findall(r"(?m)^([EWIPXO]): corvanta: (\S+)", proc.stdout)
        self.assertFalse([t for t in tags if t[0] in "EW"], proc.stdout + proc.stderr)
        # What is left, each for a reason:
        # - O debug-suffix-not-dbg: the detached debug file is in the program's
        #   own package, since its error records' stack traces read it at run
        #   time (the package's override says so);
        # - I hardening-no-bindnow, hardening-no-fortify-functions: the program
        #   is built with the build's own flags (-O2 -g), not dpkg-buildflags;
        #   adding -z now and _FORTIFY_SOURCE is a build change of its own.
        self.assertEqual(sorted(tags), [("I", "hardening-no-bindnow"), ("I", "hardening-no-fortify-functions"),
                                        ("O", "debug-suffix-not-dbg")], proc.stdout)

    def test_apt_resolves_the_dependencies(self):
        # A simulation: nothing is installed, no lock is taken.
        proc = run(["apt-get", "install", "--simulate", "--no-install-recommends", self.deb],
                   env=dict(os.environ, LC_ALL="C", DEBIAN_FRONTEND="noninteractive"))
        self.assertEqual(proc.returncode, 0, proc.stdout[-3000:] + proc.stderr[-3000:])
        self.assertRegex(proc.stdout, rf"(?m)^Inst corvanta \({re.escape(OPTIONS['version'])} ")
        self.assertRegex(proc.stdout, r"(?m)^Conf corvanta ")

    def test_unpacked_program_samples_and_names_its_launcher(self):
        program = os.path.join(self.root, "usr/bin/corvanta")
        desktop = configparser.RawConfigParser(interpolation=None)
        desktop.optionxform = str
        desktop.read(os.path.join(self.root, f"usr/share/applications/{APP_ID}.desktop"), encoding="utf-8")
        # A debuginfod server the program must never ask: the stack traces
        # read only the debug file unpacked beside it.
        debuginfod = socket.create_server(("127.0.0.1", 0))
        debuginfod.setblocking(False)
        self.addCleanup(debuginfod.close)
        server = f"http://127.0.0.1:{debuginfod.getsockname()[1]}"
        with cw.Account() as user:
            started = user.start(program, name="unpacked", env={"DEBUGINFOD_URLS": server})
            window = started.wait_window()

            def collectors():
                try:
                    return {r["MetricGroup"] for r in user.app_log() if r["msg"] == "[METRIC_DATA]"}
                except (FileNotFoundError, json.JSONDecodeError):
                    return set()  # not written yet, or a line half written
            deadline = time.time() + 30
            while collectors() < COLLECTORS and time.time() < deadline:
                time.sleep(0.2)
            self.assertEqual(collectors(), COLLECTORS)

            # An error record's stack trace still names source files and lines:
            # the public address cannot be fetched without a network.
            deadline = time.time() + 20
            while not (errors := [r for r in user.app_log() if r["level"] == "error"]) and time.time() < deadline:
                time.sleep(0.2)
            # (A program that asks it waits for its answer: no record at all.)
            with self.assertRaises(BlockingIOError, msg="the program asked the debuginfod server"):
                debuginfod.accept()
            self.assertTrue(errors, "no error record")
            self.assertRegex(errors[0]["stacktrace"], r"^collector::\S.*\n\t/\S+/collector/\w+\.cpp:\d+\n", errors[0])

            wm_class = run(["xprop", "-id", str(window), "WM_CLASS"], check=True).stdout
            instance, klass = re.findall(r'"([^"]*)"', wm_class)
            self.assertEqual(klass, desktop["Desktop Entry"]["StartupWMClass"], wm_class)
            self.assertEqual(instance, APP_ID, wm_class)
            # The dashboard drawn from the page the stripped program carries: far
            # more colours than the bare window's background.
            deadline = time.time() + 30
            while True:
                shot = cw.screenshot("package-unpacked.png")
                colours = int(run(["convert", shot, "-crop", "1280x768+160+116", "-format", "%k", "info:"],
                                  check=True).stdout)
                if colours > 200 or time.time() > deadline:
                    break
                time.sleep(1)
            self.assertGreater(colours, 200, "the dashboard was not drawn")

            cw.close_window(window)
            self.assertEqual(started.wait(), 0)
            self.assertEqual(user.last_own_record()["msg"], "Application started successfully")


if __name__ == "__main__":
    unittest.main(verbosity=2)
