#!/usr/bin/python3
"""Fails when an include of src/core goes against the core's order of layers, when the core
includes the desktop program, the command line or Qt, when units include each other in a
circle (a header and its source are one unit), or when a face (gui/, cli/, uninst/) includes
the SMTP internals that only the core's send may use.

    text <- store <- lists, server, letter <- smtp <- send <- bounce <- workspace (the files at
    the core's root)

lists, server and letter are siblings: none includes another. progress.h at the root is a leaf
that every layer may use.

Every include is resolved as the compiler resolves it and judged by the file it reaches, not by
how it is written: "journal.h", "../send/journal.h" and "core/send/journal.h" from core/text/
all reach core/send/journal.h. An include in quotes is looked for beside the including file
first, then in the include folders of its target (src/, and for cli/ and uninst/ their own
folder too); one in angle brackets only in the include folders. An include in quotes that
reaches no file of src/ fails: the core includes no library header in quotes.

    /usr/bin/python3 scripts/check_layers.py [--root SRC]   SRC: the src folder to check"""
import argparse
import os
import re
import sys

DEFAULT_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
ALLOWED = {
    "text": {"text"},
    "store": {"text", "store"},
    "lists": {"text", "store", "lists"},
    "server": {"text", "store", "server"},
    "letter": {"text", "store", "letter"},
    "smtp": {"text", "store", "letter", "smtp"},
    "send": {"text", "store", "letter", "smtp", "send"},
    "bounce": {"text", "store", "lists", "server", "letter", "smtp", "send", "bounce"},
    "": {"text", "store", "lists", "server", "letter", "smtp", "send", "bounce", ""},
}
FACES = ("gui", "cli", "uninst")
# Folders a face's CMakeLists puts on its include path besides src/.
FACE_INCLUDE_DIRS = {"cli": ["cli"], "uninst": ["uninst"]}
# The SMTP dialogue and the feed the send hands it: the faces go through the core's send.
SMTP_INTERNALS = {
    "core/smtp/smtp_connection.h",
    "core/smtp/smtp_protocol.h",
    "core/smtp/message_feed.h",
    "core/smtp/smtp_client.h",
    "core/send/send_feed.h",
}
SOURCE_ENDINGS = (".h", ".hh", ".hpp", ".hxx", ".inl", ".ipp", ".c", ".cc", ".cpp", ".cxx")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
ANY_INCLUDE = re.compile(r"^\s*#\s*include\b")


def layer_of(unit):
    return unit.split("/")[0] if "/" in unit else ""


def is_qt(target):
    parts = target.split("/")
    return bool(re.match(r"Q[A-Za-z]", parts[-1]) or re.match(r"Qt[A-Z]", parts[0]))


def sources(folder):
    for where, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_ENDINGS):
                yield os.path.join(where, name)


def includes(path):
    """(line number, kind, target) of every include; kind is None for one that names no file
    (an include through a macro)."""
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, m.group(1), m.group(2).strip()
            elif ANY_INCLUDE.match(line):
                yield number, None, line.strip()


def resolve(root, path, kind, target):
    """Where the compiler finds the include: the real path of the file, or None."""
    folders = [os.path.dirname(path)] if kind == '"' else []
    top = os.path.relpath(path, root).split(os.sep)[0]
    folders += [os.path.join(root, d) for d in FACE_INCLUDE_DIRS.get(top, ())]
    folders.append(root)
    for folder in folders:
        found = os.path.realpath(os.path.join(folder, target))
        if os.path.isfile(found):
            return found
    return None


def inside(root, found):
    """The path of found relative to root with / between parts, or None when outside it."""
    rel = os.path.relpath(found, root)
    if rel == os.pardir or rel.startswith(os.pardir + os.sep) or os.path.isabs(rel):
        return None
    return rel.replace(os.sep, "/")


def check_core(root, problems):
    core = os.path.join(root, "core")
    edges = {}
    for path in sources(core):
        rel = os.path.relpath(path, core).replace(os.sep, "/")
        unit = os.path.splitext(rel)[0]
        layer = layer_of(unit)
        if layer not in ALLOWED:
            problems.append(f"src/core/{rel}: core/{layer}/ is not one of the core's layers")
            continue
        for number, kind, target in includes(path):
            where = f"src/core/{rel}:{number}"
            if kind is None:
                problems.append(f"{where}: an include that names no file ({target})")
                continue
            found = resolve(root, path, kind, target)
            if found is None:
                if kind == "<":
                    if is_qt(target):
                        problems.append(f"{where}: the core includes Qt ({target})")
                    continue  # a library's header
                problems.append(f"{where}: {target} cannot be resolved in src/")
                continue
            reached = inside(root, found)
            if reached is None:
                if kind == '"':
                    problems.append(f"{where}: {target} reaches outside src/ ({found})")
                continue
            if reached.split("/")[0] in FACES:
                problems.append(f"{where}: the core includes the program's faces ({target} is "
                                f"src/{reached})")
                continue
            if not reached.startswith("core/"):
                problems.append(f"{where}: {target} is src/{reached}, outside the core")
                continue
            other = os.path.splitext(reached[len("core/"):])[0]
            if other == "progress":
                continue
            if layer_of(other) not in ALLOWED[layer]:
                problems.append(f"{where}: {layer or 'workspace'} may not include {reached} "
                                f"({layer_of(other) or 'workspace'} is above or beside it"
                                f"{'' if target == reached else ', written ' + target})")
            if other != unit:
                edges.setdefault(unit, {}).setdefault(other, where)
    # Circles between units.
    state = {}
    stack = []

    def visit(u):
        state[u] = 1
        stack.append(u)
        for v in sorted(edges.get(u, ())):
            if state.get(v) == 1:
                circle = stack[stack.index(v):] + [v]
                lines = ", ".join(edges[a][b] for a, b in zip(circle, circle[1:]))
                problems.append("an include circle: " + " -> ".join("core/" + c for c in circle)
                                + f" ({lines})")
            elif v not in state:
                visit(v)
        stack.pop()
        state[u] = 2

    for u in sorted(edges):
        if u not in state:
            visit(u)


def check_faces(root, problems):
    for face in FACES:
        for path in sources(os.path.join(root, face)):
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            for number, kind, target in includes(path):
                where = f"src/{rel}:{number}"
                if kind is None:
                    problems.append(f"{where}: an include that names no file ({target})")
                    continue
                found = resolve(root, path, kind, target)
                if found is None:
                    if kind == '"':
                        problems.append(f"{where}: {target} cannot be resolved in src/")
                    continue
                reached = inside(root, found)
                if reached in SMTP_INTERNALS:
                    problems.append(f"{where}: {face} may not include {reached}, the SMTP "
                                    f"internals (written {target})")


def main(argv=None):
    parser = argparse.ArgumentParser(description="Checks the includes of the core and the faces.")
    parser.add_argument("--root", default=DEFAULT_ROOT, help="the src folder to check")
    args = parser.parse_args(argv)
    root = os.path.realpath(args.root)
    if not os.path.isdir(os.path.join(root, "core")):
        print(f"{args.root} has no core/ folder", file=sys.stderr)
        return 2
    problems = []
    check_core(root, problems)
    check_faces(root, problems)
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print(f"{len(problems)} include(s) against the core's layers", file=sys.stderr)
        return 1
    print("The core's includes keep its layers, without circles; the faces keep out of the "
          "SMTP internals.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
