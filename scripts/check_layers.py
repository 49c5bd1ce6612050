#!/usr/bin/python3
"""Fails when an include of src/core goes against the core's order of layers, when the core
includes the desktop program, the command line or Qt, or when units include each other in a
circle (a header and its source are one unit).

    text <- store <- lists, server, letter <- smtp <- send <- bounce <- workspace (the files at
    the core's root)

lists, server and letter are siblings: none includes another. progress.h at the root is a leaf
that every layer may use."""
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "core")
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
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_of(unit):
    return unit.split("/")[0] if "/" in unit else ""


def main():
    problems = []
    edges = {}
    for folder, _, files in os.walk(ROOT):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, ROOT)
            unit = os.path.splitext(rel)[0]
            layer = layer_of(unit)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    kind, target = m.groups()
                    where = f"src/core/{rel}:{number}"
                    if kind == "<" and re.match(r"Q[A-Za-z]", target.split("/")[-1]):
                        problems.append(f"{where}: the core includes Qt ({target})")
                        continue
                    if kind != '"':
                        continue
                    if target.startswith(("gui/", "cli/", "uninst/")):
                        problems.append(f"{where}: the core includes the program's faces ({target})")
                        continue
                    if not target.startswith("core/"):
                        continue  # a library's header
                    target = target[len("core/"):]
                    if not os.path.exists(os.path.join(ROOT, target)):
                        problems.append(f"{where}: no such header in the core ({target})")
                        continue
                    other = os.path.splitext(target)[0]
                    if other == "progress":
                        continue
                    if layer_of(other) not in ALLOWED[layer]:
                        problems.append(f"{where}: {layer or 'workspace'} may not include {target} "
                                        f"({layer_of(other) or 'workspace'} is above or beside it)")
                    if other != unit:
                        edges.setdefault(unit, set()).add(other)
    # Circles between units.
    state = {}
    stack = []

    def visit(u):
        state[u] = 1
        stack.append(u)
        for v in sorted(edges.get(u, ())):
            if state.get(v) == 1:
                circle = stack[stack.index(v):] + [v]
                problems.append("an include circle: " + " -> ".join(circle))
            elif v not in state:
                visit(v)
        stack.pop()
        state[u] = 2

    for u in sorted(edges):
        if u not in state:
            visit(u)
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print(f"{len(problems)} include(s) against the core's layers", file=sys.stderr)
        return 1
    print("The core's includes keep its layers, without circles.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
