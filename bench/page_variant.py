#!/usr/bin/env python3
"""A copy of a built program whose carried page has extra style rules, or
is another build of the page.

The benchmark's way to tell what one piece of the page costs (the CPU and
memory bars' shine, say) with no switch for it in the product: the copy's
page is the original's byte for byte, with one <style> element added at the
end of index.html's head. With --page, the copy carries another built page
(a frontend/dist folder) instead, so a change to the page's script can be
measured beside the build it came from without building the whole program
again.

The copy is made from the build folder beside the program, with that
build's own commands as Ninja lists them, so compiler and flags are the
build's: the page tree the program carries is read back from the build's
generated page_files.cpp (so it is what the program was linked with, even
when frontend/dist has changed since), the style is added, the build's
corvanta_embed writes the new tree, that one file is compiled and the
program linked again into the output folder. It takes seconds, and nothing
in the build folder is written.

    python3 bench/page_variant.py --program build/corvanta --out /tmp/no-shine \\
        --style '.usage-bar *::after { display: none !important; }'
    # then: bash bench/window-cost.sh --variant no-shine=/tmp/no-shine/corvanta
    python3 bench/page_variant.py --program build/corvanta --out /tmp/split \
        --page frontend/dist

A build folder copied elsewhere (cp -a) works too: its commands are read as
naming the copy.
"""

import argparse
import ast
import os
import re
import shlex
import shutil
import subprocess
import sys


class PageVariantError(RuntimeError):
    pass


def _run(argv, cwd):
    proc = subprocess.run(argv, cwd=cwd, capture_output=True, text=True)
    if proc.returncode != 0:
        raise PageVariantError(f"{shlex.join(argv)[:300]}... failed:\n{proc.stdout[-2000:]}{proc.stderr[-2000:]}")
    return proc.stdout


def build_commands(program):
    """(build folder, embed argv, compile argv, link argv) of the program's
    page tree, its page_files.cpp and its link, as Ninja would run them."""
    folder, target = os.path.split(os.path.realpath(program))
    if not os.path.exists(os.path.join(folder, "build.ninja")):
        raise PageVariantError(f"{folder} is not a Ninja build folder")
    lines = _run(["ninja", "-C", folder, "-t", "commands", target], folder).splitlines()
    embed = compile_ = link = None
    for line in lines:
        # Ninja joins a rule's steps with &&; each step of interest stands alone.
        for step in (part.strip() for part in line.split("&&")):
            argv = shlex.split(step) if step and step != ":" else []
            if not argv or argv[0] == "cd":
                continue
            if os.path.basename(argv[0]) == "corvanta_embed" and "embedded::PageFiles" in argv:
                embed = argv
            elif "-c" in argv and argv[argv.index("-c") + 1].endswith("/page_files.cpp"):
                compile_ = argv
            elif "-o" in argv and argv[argv.index("-o") + 1] == target:
                link = argv
    if not (embed and compile_ and link):
        raise PageVariantError(f"the page's embed, compile or link command not found for {target} in {folder}")
    # A build folder copied aside (to keep a baseline while its origin is
    # rebuilt) still names its origin in Ninja's commands: read it as itself.
    origin = None
    with open(os.path.join(folder, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("CMAKE_CACHEFILE_DIR:INTERNAL="):
                origin = os.path.realpath(line.split("=", 1)[1].strip())
    if origin and origin != folder:
        embed, compile_, link = ([arg.replace(origin + "/", folder + "/") for arg in argv]
                                 for argv in (embed, compile_, link))
    return folder, embed, compile_, link


def carried_tree(generated):
    """{tree path: bytes} read back from a page_files.cpp that
    corvanta_embed wrote: every file is one run of adjacent string literals
    (printable ASCII, other bytes as three-digit octal escapes, which
    Python's bytes literals read the same way)."""
    with open(generated, encoding="ascii") as f:
        text = f.read()
    bodies = {}
    for match in re.finditer(r'const char (kFile\d+)\[\] =\n((?:".*"\n?)+?);', text):
        bodies[match.group(1)] = b"".join(ast.literal_eval("b" + line) for line in match.group(2).split("\n") if line)
    files = {path: bodies[name] for path, name in re.findall(r'\{"([^"]+)", \{(kFile\d+), sizeof', text)}
    if not files or len(files) != len(bodies):
        raise PageVariantError(f"{generated}: no page tree read ({len(files)} paths, {len(bodies)} files)")
    return files


def page_tree(root, page):
    """{tree path: bytes} of a built page folder, under the carried tree's
    root."""
    files = {}
    for folder, _, names in os.walk(page):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                files[f"{root}/{os.path.relpath(path, page)}"] = f.read()
    if f"{root}/index.html" not in files:
        raise PageVariantError(f"{page} has no index.html")
    return files


def make(program, out, style, page=None):
    """Writes <out>/<program's name>, a copy of `program` whose page has
    `style` (CSS text) added, or is the built page in the folder `page`;
    returns its path."""
    folder, embed, compile_, link = build_commands(program)
    generated = embed[1]
    if os.path.getmtime(generated) > os.path.getmtime(program):
        print(f"page_variant: {generated} is newer than {program}: the copy carries the newer page",
              file=sys.stderr)
    os.makedirs(out, exist_ok=True)
    tree_dir = os.path.join(out, "page")
    shutil.rmtree(tree_dir, ignore_errors=True)
    files = carried_tree(generated)
    roots = {path.rsplit("/", 1)[0] for path in files if path.endswith("/index.html")}
    if len(roots) != 1:
        raise PageVariantError(f"{generated}: one index.html wanted, found under {sorted(roots)}")
    root = roots.pop()
    if page:
        files = page_tree(root, page)
    for path, data in files.items():
        if style and path == root + "/index.html":
            if b"</head>" not in data:
                raise PageVariantError("index.html has no </head>")
            data = data.replace(b"</head>", b"<style>" + style.encode() + b"</style></head>", 1)
        target = os.path.join(tree_dir, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(data)
    source = os.path.join(out, "page_files.cpp")
    obj = os.path.join(out, "page_files.o")
    _run([embed[0], source, "embedded::PageFiles", f"{root}={os.path.join(tree_dir, root)}"], folder)

    argv, skip = [], False
    for i, arg in enumerate(compile_):
        if skip:
            skip = False
        elif arg in ("-MT", "-MF"):
            skip = True
        elif arg == "-MD":
            pass
        elif i > 0 and compile_[i - 1] == "-o":
            argv.append(obj)
        elif i > 0 and compile_[i - 1] == "-c":
            argv.append(source)
        else:
            argv.append(arg)
    _run(argv, folder)

    copy = os.path.join(out, os.path.basename(program))
    old_obj = compile_[compile_.index("-o") + 1]
    argv = [obj if arg == old_obj else arg for arg in link]
    argv[argv.index("-o") + 1] = copy
    if obj not in argv:
        raise PageVariantError(f"the link command has no {old_obj}")
    _run(argv, folder)
    return copy


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--out", required=True, help="folder for the copy (and its page tree)")
    parser.add_argument("--style", default="", help="CSS rules added to the page")
    parser.add_argument("--page", help="a built page folder (frontend/dist) the copy carries instead of its own")
    args = parser.parse_args()
    if not args.style and not args.page:
        parser.error("--style or --page wanted")
    try:
        print(make(args.program, os.path.realpath(args.out), args.style,
                   args.page and os.path.realpath(args.page)))
    except PageVariantError as error:
        sys.exit(f"page_variant: {error}")


if __name__ == "__main__":
    main()
