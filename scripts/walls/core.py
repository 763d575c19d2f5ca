"""The core's walls (core/vellumtide-core): the node keeps connections, its library compiles no feature folder's
source, and neither its files (sources and public headers) nor the folders it stands on include a feature folder; a
folder includes another only when the library compiling it links the other's library (read from the core's CMake
lists), a header only when its own library does; no two folders include each other, nor do three or more round a
cycle.

Folders are the first path component under src/ and include/vellumtide/core/ (their top-level files count as one,
"(top)"). The exceptions below are today's, each to go as the assembly takes the wiring out of the node and the
features become libraries of their own; a check of a tree where one no longer holds says so, so the lists only
shrink."""

from __future__ import annotations

import pathlib
import re

import _includes as inc

# What the node stands on: the folders below the connections. Every other folder is a feature.
BELOW_NODE = {inc.TOP, "node", "store", "identity", "session"}
# The node's library: the connections, compiled from the folders above alone.
NODE_LIBRARY = "vellumtide_core_node"

# Files of the node and below that include a feature folder, each with those folders: none now, and none may come
# back (the assembly wires features to the node; a feature's event kinds ride the node's events unnamed).
NODE_EXCEPTIONS: set[tuple[str, str]] = set()

# Includes of a folder whose libraries the includer does not link: none now, and a new one fails.
LINK_EXCEPTIONS: set[tuple[str, str]] = set()

# Folder pairs that include each other: none now, and a new one fails.
TWO_WAY_EXCEPTIONS: set[frozenset[str]] = set()


# --- what the CMake lists say: which library compiles each source, and which libraries each links ----------------
_COMMAND = re.compile(
    r"\b(add_library|target_sources|target_link_libraries|vellumtide_core_feature_library)\s*\(([^()]*)\)", re.S)
_KEYWORDS = {"STATIC", "SHARED", "OBJECT", "INTERFACE", "MODULE", "PUBLIC", "PRIVATE", "ALIAS"}


def _feature_library(words: list[str]) -> tuple[str, list[str], list[str]]:
    """A feature library's call (cmake/VellumtideCoreFeature.cmake) as (target, sources, links)."""
    parts: dict[str, list[str]] = {}
    key = None
    for word in words:
        if word in ("NAME", "SOURCES", "LINKS", "PRIVATE_LINKS"):
            key = word
            parts.setdefault(key, [])
        elif key:
            parts[key].append(word)
    name = parts.get("NAME", [""])[0]
    return f"vellumtide_core_{name}", parts.get("SOURCES", []), parts.get("LINKS", []) + parts.get("PRIVATE_LINKS", [])


def _cmake_libraries(root: pathlib.Path, files: list[str]):
    """(source → libraries compiling it, library → libraries it links), from every CMakeLists.txt of the core."""
    compiles: dict[str, set[str]] = {}
    links: dict[str, set[str]] = {}
    aliases: dict[str, str] = {}
    for name in files:
        if not name.startswith(inc.CORE + "/") or not name.endswith("CMakeLists.txt"):
            continue
        folder = str(pathlib.PurePosixPath(name).parent)
        text = re.sub(r"#[^\n]*", "", (root / name).read_text(errors="replace"))
        for command, body in _COMMAND.findall(text):
            words = body.split()
            if not words:
                continue
            if command == "vellumtide_core_feature_library":
                target, sources, linked = _feature_library(words)
                aliases[f"vellumtide::{target[len('vellumtide_'):]}"] = target
                for word in sources:
                    compiles.setdefault(inc._normalise(f"{folder}/{word}"), set()).add(target)
                links.setdefault(target, set()).update(linked)
                continue
            target, rest = words[0], words[1:]
            if command == "add_library" and len(rest) == 2 and rest[0] == "ALIAS":
                aliases[target] = rest[1]
                continue
            if command in ("add_library", "target_sources"):
                for word in rest:
                    if word not in _KEYWORDS and not word.startswith("$"):
                        compiles.setdefault(inc._normalise(f"{folder}/{word}"), set()).add(target)
                links.setdefault(target, set())
            else:
                links.setdefault(target, set()).update(w for w in rest if w not in _KEYWORDS)
    real = lambda t: aliases.get(t, t)  # noqa: E731
    links = {real(t): {real(d) for d in ds} for t, ds in links.items()}
    compiles = {s: {real(t) for t in ts} for s, ts in compiles.items()}
    return compiles, links


def _reach(links: dict[str, set[str]], start: str) -> set[str]:
    seen, todo = {start}, [start]
    while todo:
        for dep in links.get(todo.pop(), ()):
            if dep not in seen:
                seen.add(dep)
                todo.append(dep)
    return seen


def check(root: pathlib.Path) -> list[str]:
    files = inc.tracked_files(root)
    compiles, links = _cmake_libraries(root, files)
    # A folder's libraries: those compiling any of its sources. A header belongs to its folder's libraries.
    folder_libraries: dict[str, set[str]] = {}
    for source, targets in compiles.items():
        folder = inc.core_folder(source)
        if folder:
            folder_libraries.setdefault(folder, set()).update(targets)

    def libraries_of(path: str) -> set[str]:
        return compiles.get(path) or folder_libraries.get(inc.core_folder(path), set())

    tracked = set(files)

    def header_libraries(path: str) -> set[str]:
        """A header belongs to the library compiling its source of the same name (src/<folder>/<name>.cpp), else
        to its folder's libraries. A public header beside a private one of the same name is not that source's."""
        for base in (inc.CORE_SRC, inc.CORE_INCLUDE):
            if path.startswith(base + "/"):
                name = path[len(base) + 1:]
                if base == inc.CORE_INCLUDE and f"{inc.CORE_SRC}/{name}" in tracked:
                    break
                source = f"{inc.CORE_SRC}/{name}".rsplit(".", 1)[0] + ".cpp"
                if source in compiles:
                    return compiles[source]
        return folder_libraries.get(inc.core_folder(path), set())

    problems: list[str] = []
    arrows = inc.core_arrows(root)
    seen_node: set[tuple[str, str]] = set()
    seen_link: set[tuple[str, str]] = set()
    for (a, b), found in sorted(arrows.items()):
        for i in found:
            where = f"{i.source}:{i.line} → {i.target}"
            # The node, and what it stands on, include no feature folder.
            if a in BELOW_NODE and b not in BELOW_NODE:
                seen_node.add((i.source, b))
                if (i.source, b) not in NODE_EXCEPTIONS:
                    who = "the node includes" if a == "node" else f"'{a}' lies below the node and includes"
                    problems.append(f"{where} ({who} no feature folder: '{b}' is a feature; "
                                    "the assembly wires features to the node)")
            # A folder includes another only through a library link; a header only through its own library's.
            mine = libraries_of(i.source) if i.source in compiles else header_libraries(i.source)
            theirs = header_libraries(i.target)
            if mine and theirs:
                reach = set().union(*(_reach(links, lib) for lib in mine))
                if not reach & theirs:
                    seen_link.add((i.source, b))
                if not reach & theirs and (i.source, b) not in LINK_EXCEPTIONS:
                    problems.append(f"{where} ('{a}' includes '{b}' but links none of its libraries: "
                                    f"{', '.join(sorted(mine))} ↛ {', '.join(sorted(theirs))})")
    # The node's library compiles the connections alone: a feature's source goes in the feature's own library.
    for source, targets in sorted(compiles.items()):
        folder = inc.core_folder(source)
        if NODE_LIBRARY in targets and folder and folder not in BELOW_NODE:
            problems.append(f"{source} ({NODE_LIBRARY} compiles it, but '{folder}' is a feature: its sources go in "
                            "a library of its own above the node)")
    pairs = {frozenset(p) for p in arrows if (p[1], p[0]) in arrows}
    for pair in sorted(pairs - TWO_WAY_EXCEPTIONS, key=sorted):
        a, b = sorted(pair)
        for x, y in ((a, b), (b, a)):
            for i in arrows[(x, y)]:
                problems.append(f"{i.source}:{i.line} → {i.target} ('{a}' and '{b}' include each other)")
    # Nor do three or more folders include each other round a cycle (a pair is named above).
    for group in inc.cycles(arrows):
        if len(group) < 3:
            continue
        members = set(group)
        problems.append(f"{', '.join(group)} (these folders include each other round a cycle)")
        for (x, y), found in sorted(arrows.items()):
            if x in members and y in members:
                i = found[0]
                problems.append(f"{i.source}:{i.line} → {i.target} ('{x}' → '{y}', part of the cycle)")
    # Exceptions that no longer hold come off the lists.
    existing = set(files)
    folders = {f for p in arrows for f in p}
    for source, folder in sorted(NODE_EXCEPTIONS - seen_node):
        if source in existing:
            problems.append(f"{source} → {folder}/ (listed as an exception in scripts/walls/core.py but no longer "
                            "included: take it off the list)")
    for source, folder in sorted(LINK_EXCEPTIONS - seen_link):
        if source in existing:
            problems.append(f"{source} → {folder}/ (listed as a link exception in scripts/walls/core.py but no "
                            "longer crossing: take it off the list)")
    for pair in sorted(TWO_WAY_EXCEPTIONS - pairs, key=sorted):
        if pair <= folders:
            problems.append(f"{' <-> '.join(sorted(pair))} (listed as a two-way exception in scripts/walls/core.py "
                            "but no longer two-way: take it off the list)")
    return problems
