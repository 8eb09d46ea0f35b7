#!/usr/bin/env python3
"""Fails when units include each other, even through other units.

A unit is a header and its source of the same name (either alone is one
too); unit A includes unit B when A's header or source includes B's header.
Unit tests (*_test.cpp) may reach across and are left out.

    unit_includes.py SOURCE_DIR ROOT[=PREFIX]...

Each ROOT (relative to SOURCE_DIR) is an include directory; PREFIX is the
name its files are included by (crates/service/src=quorbel/service), and
names the unit, so that a source under src/ pairs with its header under
include/ (crates/debug_text/src=quorbel). Includes that name no file under
a root (standard and system headers) are no units.
"""
import re
import sys
from collections import deque
from pathlib import Path, PurePosixPath

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.M)
SUFFIXES = (".hpp", ".cpp")


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    source_dir = Path(argv[1]).resolve()
    roots = []
    for argument in argv[2:]:
        directory, _, prefix = argument.partition("=")
        path = source_dir / directory
        if not path.is_dir():
            print(f"error: no directory {path}", file=sys.stderr)
            return 2
        roots.append((path, PurePosixPath(prefix)))

    # Every file of a unit, by the unit's name.
    unit_of = {}
    for root, prefix in roots:
        for path in sorted(root.rglob("*")):
            if path.suffix in SUFFIXES and not path.stem.endswith("_test"):
                name = prefix / PurePosixPath(path.relative_to(root).as_posix())
                unit_of[path] = str(name.with_suffix(""))
    if not unit_of:
        print("error: no headers or sources under the roots", file=sys.stderr)
        return 2

    def resolve(including, name):
        candidates = [including.parent / name]
        for root, prefix in roots:
            relative = PurePosixPath(name)
            if prefix.parts and relative.parts[: len(prefix.parts)] != prefix.parts:
                continue
            candidates.append(root.joinpath(*relative.parts[len(prefix.parts) :]))
        for candidate in candidates:
            candidate = candidate.resolve()
            if candidate in unit_of:
                return candidate
        return None

    # The includes of each unit: the unit included, and the file that does.
    edges = {}
    for path, unit in unit_of.items():
        targets = edges.setdefault(unit, {})
        for name in INCLUDE.findall(path.read_text(encoding="utf-8")):
            target = resolve(path, name)
            if target is not None and unit_of[target] != unit:
                targets.setdefault(unit_of[target], path.relative_to(source_dir).as_posix())

    # A unit that reaches itself again: the shortest such path, once per circle.
    reported = set()
    circles = []
    for start in sorted(edges):
        if start in reported:
            continue
        came_from = {}
        queue = deque([start])
        while queue:
            unit = queue.popleft()
            if start in edges[unit]:
                circle = [start]
                while unit != start:
                    circle.append(unit)
                    unit = came_from[unit]
                circle.append(start)
                circle.reverse()
                circles.append(circle)
                reported.update(circle)
                break
            for target in sorted(edges[unit]):
                if target not in came_from and target != start:
                    came_from[target] = unit
                    queue.append(target)

    for circle in circles:
        steps = [f"{a} ({edges[a][b]} includes {b})" for a, b in zip(circle, circle[1:])]
        print("error: units include each other: " + " -> ".join(steps))
    return 1 if circles else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
