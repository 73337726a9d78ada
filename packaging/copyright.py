#!/usr/bin/env python3
"""Writes the Debian copyright file (machine-readable format 1.0) of the
program from what the build really put into it, so the file cannot fall
behind a new dependency:

- the page bundle: every source module and asset the bundler wrote into
  frontend/dist, as its plugin lists them in <dist>.modules.json, traced to
  the npm package that holds it and that package's licence file;
- the C++ code compiled in: every header the program's objects included
  (from the build's dependency records), traced to its Debian package; a
  package that ships a library is linked, not compiled in, and carries its
  own copyright file, so only header-only packages get a stanza here.

A component whose licence cannot be found stops the build rather than being
left out.

  copyright.py --metainfo M --modules DIST.modules.json --dist DIST
               --build-dir BUILD --target corvanta --out FILE
  copyright.py --list ...   prints the components instead (one per line)
"""

import argparse
import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
LICENCE_FILE = re.compile(r"^(licen[cs]e|copying)(\.(md|txt|markdown))?$", re.I)
# Code the bundler itself adds to the bundle: its own helpers, and the
# CommonJS interop helpers of the rollup plugin that vite carries inside
# itself, whose licence is a section of vite's licence file.
BUNDLER_MODULES = [(re.compile(r"^\0commonjsHelpers"), "@rollup/plugin-commonjs"),
                   (re.compile(r"^\0vite/"), None)]
BUNDLED_LICENCES = re.compile(r"(?m)^# Licenses of bundled dependencies$")
# Header packages that hold interfaces only (kernel structures and constants,
# under the kernel's syscall exception): no code of theirs ends up compiled in.
INTERFACE_ONLY = {"linux-libc-dev"}


class Missing(Exception):
    pass


def fail(message):
    raise Missing(message)


# --- npm packages of the page bundle --------------------------------------

def package_dir(module):
    """The npm package folder that holds `module`, or None for the page's own."""
    path = module.lstrip("\0").split("?")[0]
    marker = "/node_modules/"
    at = path.rfind(marker)
    if at < 0:
        return None
    rest = path[at + len(marker):].split("/")
    depth = 2 if rest[0].startswith("@") else 1
    return path[:at + len(marker)] + "/".join(rest[:depth])


def bundler_part(module):
    """(True, the package inside vite it comes from or None) for code the
    bundler adds; (False, None) for any other module."""
    for pattern, part in BUNDLER_MODULES:
        if pattern.match(module):
            return True, part
    return False, None


def bundle_packages(modules_file, dist, frontend):
    """{package folder: ([dist files it went into], [packages it carries
    that went in])} for every third-party package in the bundle; fails when
    the list does not describe `dist`."""
    with open(modules_file, encoding="utf-8") as f:
        listing = json.load(f)
    written = sorted(os.path.relpath(os.path.join(folder, n), dist)
                     for folder, _, names in os.walk(dist) for n in names)
    if sorted(listing["files"]) != written:
        fail(f"{modules_file} lists {sorted(listing['files'])}, but {dist} holds {written}: "
             "rebuild the page")
    packages = {}
    for out_file, sources in listing["files"].items():
        for module in sources:
            from_bundler, part = bundler_part(module)
            if from_bundler:
                folder = os.path.join(frontend, "node_modules", "vite")
            else:
                folder = package_dir(module)
                if folder is None:
                    if module.startswith("\0") or not os.path.realpath(module).startswith(
                            os.path.realpath(frontend) + os.sep):
                        fail(f"{module!r} in {out_file} belongs to no known package")
                    continue  # the page's own source
            files, parts = packages.setdefault(folder, (set(), set()))
            files.add(out_file)
            if from_bundler and part:
                parts.add(part)
    return {folder: (sorted(files), sorted(parts)) for folder, (files, parts) in packages.items()}


def bundled_sections(text, parts):
    """A licence file of the bundler's kind, cut down to its own licence and
    the sections of the bundled packages `parts`."""
    heading = BUNDLED_LICENCES.search(text)
    own, bundled = (text[:heading.start()], text[heading.end():]) if heading else (text, "")
    sections = re.split(r"(?m)^(?=## )", bundled)
    kept = [sec.strip() for sec in sections
            if sec.startswith("## ") and set(parts) & {n.strip() for n in sec.splitlines()[0][3:].split(",")}]
    missing = [p for p in parts if not any(p in sec.splitlines()[0] for sec in kept)]
    if missing:
        fail(f"the bundler's licence file has no section for {missing}")
    return "\n\n".join([own.strip()] + [re.sub(r"(?m)^> ?", "", sec) for sec in kept])


def readme_licence(folder):
    """The "License" section of a package's README, for packages that ship
    their licence only there."""
    for name in sorted(os.listdir(folder)):
        if name.lower().startswith("readme"):
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                text = f.read()
            m = re.search(r"(?ims)^#+\s*licen[cs]e\s*$(.*?)(?=^#|\Z)", text)
            if m and m.group(1).strip():
                return re.sub(r"&lt;", "<", re.sub(r"&gt;", ">", m.group(1))).strip()
    return None


def copyright_lines(text):
    """The holders a licence text names ("Copyright (c) 2016 Someone")."""
    lines = []
    for line in text.splitlines():
        if re.search(r"(?i)notice|holders|owner|permission", line):
            continue
        m = re.search(r"(?i)(?:\bcopyright\b\s*(?:\(c\)|©)?|\(c\)|©)\s*(\d{4}.*|[A-Z].*)", line)
        if m:
            holder = re.sub(r"(?i)^(?:copyright\s*)?(?:\(c\)|©)\s*", "", m.group(1).strip()).strip()
            if holder and holder not in lines:
                lines.append(holder)
    return lines


def person(value):
    if isinstance(value, dict):
        return value.get("name")
    return value


def repository(meta):
    repo = meta.get("repository")
    url = repo.get("url") if isinstance(repo, dict) else repo
    if not url:
        return None
    # host/owner/project, whatever folder of it the URL points into
    path = re.sub(r"^(git\+)?(https?|git|ssh)://(git@)?", "", url)
    return re.sub(r"\.git$", "", "/".join(path.split("/")[:3]))


def licence_file(folder):
    files = [n for n in sorted(os.listdir(folder)) if LICENCE_FILE.match(n)]
    return os.path.join(folder, files[0]) if files else None


def sibling_licence(meta, frontend):
    """The licence file of another installed package built from the same
    repository (a monorepo whose licence sits at its root and was published
    with only some of its packages)."""
    repo = repository(meta)
    if repo is None:
        return None
    modules = os.path.join(frontend, "node_modules")
    for scope in sorted(os.listdir(modules)):
        names = [os.path.join(scope, n) for n in sorted(os.listdir(os.path.join(modules, scope)))] \
            if scope.startswith("@") else [scope]
        for name in names:
            folder = os.path.join(modules, name)
            try:
                with open(os.path.join(folder, "package.json"), encoding="utf-8") as f:
                    other = json.load(f)
            except (OSError, ValueError):
                continue
            if other.get("name") != meta["name"] and repository(other) == repo and \
                    other.get("license") == meta.get("license") and licence_file(folder):
                return licence_file(folder)
    return None


def npm_component(folder, frontend, out_files, parts):
    with open(os.path.join(folder, "package.json"), encoding="utf-8") as f:
        meta = json.load(f)
    name, version = meta["name"], meta.get("version", "?")
    licence = meta.get("license")
    if isinstance(licence, dict):
        licence = licence.get("type")
    if not licence:
        fail(f"{name} ({folder}) names no licence in package.json")
    comment = f"npm package {name} {version}, in the page the program carries ({', '.join(out_files)})."
    text = readme_licence(folder) if licence_file(folder) is None else None
    if text is None:
        path = licence_file(folder) or sibling_licence(meta, frontend)
        if path is None:
            fail(f"{name} ({folder}) ships no licence text")
        if os.path.dirname(path) != folder:
            comment += (f" It ships no licence text; this is the one of {os.path.basename(os.path.dirname(path))},"
                        " published from the same repository under the same licence.")
        with open(path, encoding="utf-8") as f:
            text = f.read().strip()
    if parts:
        text = bundled_sections(text, parts)
        comment += f" Only its own helpers and those of {', '.join(parts)}, which it carries, are in the page."
    holders = copyright_lines(text) or [h for h in [person(meta.get("author"))] if h]
    if not holders:
        fail(f"{name} ({folder}) names no copyright holder")
    return {
        "files": os.path.relpath(folder, os.path.dirname(frontend)).replace(os.sep, "/") + "/*",
        "name": name,
        "copyright": holders,
        "licence": licence,
        "text": text,
        "comment": comment,
    }


# --- header-only C++ libraries --------------------------------------------

def included_headers(build_dir, target):
    """System headers that the objects linked into `target` included."""
    def ninja(*args):
        return subprocess.run(["ninja", "-C", build_dir, "-t", *args], check=True,
                              capture_output=True, text=True).stdout
    objects = [line for line in ninja("inputs", target).splitlines() if line.endswith(".o")]
    if not objects:
        fail(f"ninja knows no objects of {target} in {build_dir}")
    headers = {line.strip() for line in ninja("deps", *objects).splitlines()
               if line.startswith(" ") and line.strip().startswith("/usr/")}
    return {os.path.realpath(path) for path in headers}


def owners(paths):
    """{Debian package: headers} for `paths`."""
    found = {}
    out = subprocess.run(["dpkg-query", "--search", *sorted(paths)], capture_output=True, text=True).stdout
    for line in out.splitlines():
        packages, _, path = line.partition(": ")
        for package in packages.split(", "):
            found.setdefault(package.split(":")[0], set()).add(path)
    # A header no package owns was put there by hand: nothing tells its licence.
    unowned = set(paths) - set().union(*found.values()) if found else set(paths)
    if unowned:
        fail(f"headers of no Debian package: {sorted(unowned)[:5]}")
    return found


def library_packages(packages):
    """Those of `packages` that ship a shared or static library."""
    packages = sorted(packages)
    listed = subprocess.run(["dpkg-query", "--listfiles", *packages], check=True,
                            capture_output=True, text=True).stdout.split("\n\n")
    if len(listed) != len(packages):
        fail(f"dpkg-query gave {len(listed)} file lists for {len(packages)} packages")
    return {package for package, files in zip(packages, listed)
            if re.search(r"(?m)/lib[^/]*\.(so|a)$", files)}


def debian_component(package, headers):
    """The stanza of a header-only package, from its own machine-readable
    copyright file: the paragraph that covers its upstream files."""
    path = f"/usr/share/doc/{package}/copyright"
    with open(path, encoding="utf-8") as f:
        paragraphs = [p for p in re.split(r"\n\s*\n", f.read()) if p.strip()]
    if not paragraphs[0].startswith("Format:"):
        fail(f"{path} is not machine-readable: {package}'s licence cannot be read from it")

    def fields(paragraph):
        out, key = {}, None
        for line in paragraph.splitlines():
            if line[:1] in (" ", "\t") and key:
                out[key] += "\n" + line
            else:
                key, _, value = line.partition(":")
                out[key] = value.strip()
        return out
    parsed = [fields(p) for p in paragraphs[1:]]
    main = next((p for p in parsed if p.get("Files") == "*"), None)
    if main is None:
        fail(f"{path} has no 'Files: *' paragraph")
    licence, _, text = main["License"].partition("\n")
    if not text.strip():
        text = next((p["License"].partition("\n")[2] for p in parsed
                     if "Files" not in p and p.get("License", "").partition("\n")[0] == licence), "")
    if not text.strip():
        fail(f"{path} gives no text for {licence}")
    version = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", package], check=True,
                             capture_output=True, text=True).stdout
    folders = sorted({os.path.dirname(h) for h in headers})
    top = os.path.commonpath(folders)
    return {
        "files": top + "/*",
        "name": package,
        "copyright": [line.strip() for line in main["Copyright"].splitlines() if line.strip()],
        "licence": licence,
        "text": "\n".join(line[1:] if line.startswith(" ") else line for line in text.splitlines()).strip(),
        "comment": f"C++ headers compiled into the program, from the Debian package {package} {version}.",
    }


def header_components(build_dir, target):
    found = owners(included_headers(build_dir, target))
    linked = library_packages(found.keys())
    return [debian_component(package, headers) for package, headers in sorted(found.items())
            if package not in INTERFACE_ONLY and package not in linked]


# --- the file ---------------------------------------------------------------

def field(name, value):
    """A field whose continuation lines are indented, blank ones as " ."."""
    first, *rest = value.splitlines() or [""]
    lines = [f"{name}: {first}".rstrip()]
    lines += [" " + line.rstrip() if line.strip() else " ." for line in rest]
    return "\n".join(lines)


def stanza(component):
    return "\n".join([
        field("Files", component["files"]),
        field("Copyright", "\n".join(component["copyright"])),
        field("License", component["licence"] + "\n" + component["text"]),
        field("Comment", component["comment"]),
    ])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--metainfo", required=True)
    parser.add_argument("--modules", required=True)
    parser.add_argument("--dist", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--target", default="corvanta")
    parser.add_argument("--out")
    parser.add_argument("--list", action="store_true")
    args = parser.parse_args()

    frontend = os.path.dirname(os.path.abspath(args.dist))
    try:
        npm = [npm_component(folder, frontend, files, parts) for folder, (files, parts) in
               sorted(bundle_packages(args.modules, args.dist, frontend).items())]
        components = npm + header_components(args.build_dir, args.target)
    except Missing as e:
        sys.exit(f"copyright: {e}")
    if args.list:
        print("\n".join(c["name"] for c in components))
        return

    meta = ET.parse(args.metainfo).getroot()
    own_licence = meta.findtext("project_license")
    header = "\n".join([
        f"Format: {FORMAT}",
        f"Upstream-Name: {meta.findtext('name')}",
    ])
    own = {
        "files": "*",
        "copyright": [f"{meta.find('releases/release').get('date')[:4]} {meta.findtext('developer_name')}"],
        "licence": own_licence,
        "text": "Corvanta is not free software: all rights are reserved by its copyright\n"
                "holders, and no licence to copy, change or pass it on is granted.",
        "comment": "Corvanta's own code, page and icon.",
    }
    text = "\n\n".join([header, stanza(own)] + [stanza(c) for c in components]) + "\n"
    with open(args.out, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
