#!/usr/bin/env python3
"""Checks the layering of the sources from their #include lines.

A unit is a header and its source file of the same name (include/dbms/DBEngine.h with
src/engine/DBEngine.cpp; src/shell/Console.h with src/shell/Console.cpp). Each unit belongs to a
layer, lowest first: platform, engine, statements, interface (the umbrella header), shell. The
check fails when a unit includes one of a higher layer, when an installed header includes a header
that is not installed, when an include names a project header that does not exist, or when units
include each other in a circle. Prints each fault on a line of its own; status 1 when there is one.

    scripts/check_layers.py [ROOT]
"""
import pathlib
import re
import sys

LAYERS = ["platform", "engine", "statements", "interface", "shell"]
# The installed headers' layers; everything under src/ takes its folder's name as its layer.
INSTALLED = {
    "Export": "platform",
    "Version": "engine",
    "Attribute": "engine",
    "Arrow": "engine",
    "ArrowC": "platform",
    "Relation": "engine",
    "Condition": "engine",
    "DBEngine": "engine",
    "Error": "engine",
    "ParseRecords": "statements",
    "Parserv4": "statements",
    "DBApp": "interface",
    "dbms": "interface",
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    faults = []
    layer_of = {}  # unit name -> layer
    files = {}  # unit name -> its files
    # Version.h is made from Version.h.in by the build.
    for path in sorted((root / "include" / "dbms").glob("*.h*")):
        unit = path.name.split(".")[0]
        if unit not in INSTALLED:
            faults.append(f"{path.relative_to(root)}: installed header of no known layer")
            continue
        layer_of[unit] = INSTALLED[unit]
        files.setdefault(unit, []).append(path)
    for path in sorted((root / "src").rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        folder = path.relative_to(root / "src").parts[0]
        if folder not in LAYERS:
            faults.append(f"{path.relative_to(root)}: folder {folder} is no layer")
            continue
        unit = path.stem
        if layer_of.setdefault(unit, folder) != folder:
            faults.append(f"{path.relative_to(root)}: unit {unit} lies in two layers")
        files.setdefault(unit, []).append(path)

    edges = {unit: set() for unit in files}
    for unit, paths in files.items():
        for path in paths:
            installed = path.is_relative_to(root / "include")
            for name in INCLUDE.findall(path.read_text()):
                target = resolve(root, path, name)
                where = f"{path.relative_to(root)}: includes {name}"
                if target is None:
                    faults.append(f"{where}, which is no header of the project")
                    continue
                if installed and not target.is_relative_to(root / "include"):
                    faults.append(f"{where}, which is not installed")
                other = target.name.split(".")[0]
                if other == unit:
                    continue
                if LAYERS.index(layer_of[other]) > LAYERS.index(layer_of[unit]):
                    faults.append(f"{where}, of the higher layer {layer_of[other]}")
                edges[unit].add(other)

    for circle in circles(edges):
        faults.append("units include each other in a circle: " + " -> ".join(circle))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


def resolve(root, path, name):
    """The project header an include names: beside the file, under include/ or under src/, or
    the template the build makes it from."""
    for base in (path.parent, root / "include", root / "include" / "dbms", root / "src"):
        for target in (base / name, base / (name + ".in")):
            if target.is_file():
                return target.resolve()
    return None


def circles(edges):
    """One circle of each strongly connected group of more than one unit (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(unit):
        index[unit] = low[unit] = len(index)
        stack.append(unit)
        on_stack.add(unit)
        for other in sorted(edges[unit]):
            if other not in index:
                visit(other)
                low[unit] = min(low[unit], low[other])
            elif other in on_stack:
                low[unit] = min(low[unit], index[other])
        if low[unit] == index[unit]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == unit:
                    break
            if len(group) > 1:
                found.append(sorted(group) + [sorted(group)[0]])

    for unit in sorted(edges):
        if unit not in index:
            visit(unit)
    return found


if __name__ == "__main__":
    sys.exit(main())
