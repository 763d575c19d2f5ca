"""The desktop's walls, read from the text of the sources and the CMake lists.

- No desktop target names desktop/app/ as an include folder: each hands on an include root of its own
  (cmake/VellumtideDesktopIncludeRoots.cmake), so the compiler refuses what this check refuses. Tests and
  benchmarks (targets named *_tests, *_bench) may name it.
- A desktop folder includes only folders it links: for a folder with a library of its own, what its libraries
  link (target_link_libraries, followed through) decides; a folder without one has its own entry in
  FOLDER_INCLUDES below. The build is stricter still: of a source a library compiles from another library's
  folder, its include root hands on the header beside it alone.
- No include climbs ("../"): the compiler cannot refuse a climb, from a source or through a link of a root.
- No two desktop folders include each other, nor three or more round a cycle, except through the program root
  (program/).
- No folder includes the program root: it sits on top, and what it hands down goes as parts or as functions a
  lower folder declares and the program defines (shell/program_registry.hpp).
- No source lies at the top of desktop/app/: the compiler finds a header beside its source first, so a source
  there would see every folder whatever it links. The layers under the features have folders of their own
  (base/, state/, core_host/), as every feature has.

What the tree still breaks is listed in the tables below, each entry a debt to pay off: an entry goes when its
wall holds, and a new crossing fails the check instead of joining a table.
"""

import os
import pathlib
import re

import _includes as inc

DESKTOP = pathlib.Path("desktop/app")
# Not product code: they may reach anything they test or time.
NOT_PRODUCT = {"tests", "bench", "harness"}
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h"}
PROGRAM = "program"
FRAME = "(frame)"  # the top of desktop/app/: its CMakeLists.txt, which makes the program and a few libraries

# Targets that still name desktop/app/ as an include folder, and why. None is left: every library hands on its
# include root, and any target naming the folder fails the check.
EXPORTS_ROOT: dict[str, str] = {}

# --- to go: folders without a library of their own, and the folders each of them includes today -------------
# None is left: every folder has its library.
FOLDER_INCLUDES: dict[str, set[str]] = {}

# --- files of folders with a library of their own that include what their library does not link ---------------
# None is left: any such include fails the check (and the build).
UNLINKED: set[tuple[pathlib.PurePosixPath, str]] = set()

# --- folder pairs that include each other outside program/ ---------------------------------------------------
# None is left: any pair outside program/ fails the check.
TWO_WAY: set[frozenset[str]] = set()


def _folder(rel: pathlib.PurePosixPath) -> str:
    return rel.parts[0] if len(rel.parts) > 1 else FRAME


def _sources(root: pathlib.Path):
    base = root / DESKTOP
    for path in sorted(base.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        rel = pathlib.PurePosixPath(path.relative_to(base).as_posix())
        if rel.parts[0] in NOT_PRODUCT or "build" in rel.parts:
            continue
        yield path, rel


_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def includes(root: pathlib.Path):
    """Each quoted include of a desktop product file that lands in another desktop file:
    (including file, line, include text, including folder, included folder, included path under desktop/app)."""
    base = root / DESKTOP
    for path, rel in _sources(root):
        try:
            lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
        except OSError:
            continue
        for number, line in enumerate(lines, 1):
            m = _INCLUDE.match(line)
            if not m:
                continue
            name = m.group(1)
            target = None
            for candidate in (path.parent / name, base / name):
                if candidate.is_file():
                    target = candidate
                    break
            if target is None:
                continue
            try:
                trel = pathlib.PurePosixPath(target.resolve().relative_to(base.resolve()).as_posix())
            except ValueError:
                continue
            if trel.parts[0] in NOT_PRODUCT:
                continue
            yield path, number, name, _folder(rel), _folder(trel), trel


def folder_graph(root: pathlib.Path):
    """folder -> {included folder: first (file, line, include)}"""
    graph: dict[str, dict[str, tuple]] = {}
    for path, number, name, src, dst, _ in includes(root):
        if src == dst:
            continue
        graph.setdefault(src, {}).setdefault(dst, (path, number, name))
    return graph


# --- CMake text ---------------------------------------------------------------------------------------------

def _commands(text: str, name: str):
    for m in re.finditer(r"(?m)^[ \t]*" + name + r"\s*\(", text):
        depth, i = 1, m.end()
        while i < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        body = re.sub(r"#[^\n]*", "", text[m.end():i - 1])
        yield text.count("\n", 0, m.start()) + 1, body.split()


# vellumtide_desktop_library's and vellumtide_desktop_tests' keywords (cmake/VellumtideDesktopFeature.cmake).
_FEATURE_KEYWORDS = {"QT", "AUTOMOC", "COROUTINES", "ALIAS", "QML", "INCLUDE", "SOURCES", "PUBLIC", "PRIVATE", "NAME",
                     "LIBRARIES", "ENVIRONMENT", "TIMEOUT", "SUITES_PER_PROCESS", "OWN_PROCESS"}


def _feature_args(words: list[str]) -> dict[str, list[str]]:
    """The words of a vellumtide_desktop_library or vellumtide_desktop_tests call by keyword ("" the target)."""
    args: dict[str, list[str]] = {"": []}
    current = ""
    for word in words:
        if word in _FEATURE_KEYWORDS:
            current = word
            args.setdefault(word, [])
        else:
            args.setdefault(current, []).append(word)
    return args


def _cmake_files(root: pathlib.Path):
    files = sorted((root / DESKTOP).rglob("CMakeLists.txt"))
    files += sorted((root / "cmake").glob("*.cmake")) if (root / "cmake").is_dir() else []
    return [f for f in files if "build" not in f.relative_to(root).parts]


def _sources_of(words: list[str], folder: pathlib.Path, root: pathlib.Path,
                base: pathlib.Path) -> tuple[set[str], set[pathlib.PurePosixPath]]:
    """The folders and files under `base` that a CMake command's source words name."""
    folders, files = set(), set()
    for word in words:
        path = _resolve(word, folder, root)
        if path is None or path.suffix not in SOURCE_SUFFIXES:
            continue
        try:
            rel_file = pathlib.PurePosixPath(path.relative_to(base).as_posix())
        except ValueError:
            continue
        folders.add(_folder(rel_file))
        files.add(rel_file)
    return folders, files


def _resolve(word: str, folder: pathlib.Path, root: pathlib.Path) -> pathlib.Path | None:
    word = word.replace("${CMAKE_CURRENT_SOURCE_DIR}", str(folder)).replace(
        "${VELLUMTIDE_DESKTOP_SOURCE_DIR}", str(root / DESKTOP))
    if "${" in word or "$<" in word:
        return None
    path = pathlib.Path(word)
    if not path.is_absolute():
        path = folder / path
    return pathlib.Path(os.path.normpath(path))


_NOT_PRODUCT_TARGET = re.compile(r"_(tests|bench)$")


def root_names(root: pathlib.Path):
    """(CMake file, line, target, scope) for each target that names desktop/app/ as an include folder."""
    desktop = pathlib.Path(os.path.normpath(root / DESKTOP))
    for cmake in _cmake_files(root):
        for line, words in _commands(cmake.read_text(encoding="utf-8"), "target_include_directories"):
            if not words:
                continue
            scope = None
            for word in words[1:]:
                if word in ("PUBLIC", "PRIVATE", "INTERFACE"):
                    scope = word
                    continue
                if word in ("SYSTEM", "BEFORE", "AFTER"):
                    continue
                if _resolve(word, cmake.parent, root) == desktop:
                    yield cmake, line, words[0], scope
        for kind in ("vellumtide_desktop_library", "vellumtide_desktop_tests"):
            for line, words in _commands(cmake.read_text(encoding="utf-8"), kind):
                args = _feature_args(words)
                target = (args.get("NAME") or args[""] or [""])[0]
                for word in args.get("INCLUDE", []):
                    if _resolve(word, cmake.parent, root) == desktop:
                        yield cmake, line, target, "PRIVATE"


def root_exports(root: pathlib.Path):
    """(CMake file, line, target) for each target that puts desktop/app/ in its PUBLIC or INTERFACE folders."""
    for cmake, line, target, scope in root_names(root):
        if scope in ("PUBLIC", "INTERFACE"):
            yield cmake, line, target


def libraries(root: pathlib.Path):
    """target -> (folder that defines it, folders its sources lie in, its sources); links: target -> linked targets."""
    made: dict[str, tuple[str, set[str]]] = {}
    links: dict[str, set[str]] = {}
    aliases: dict[str, str] = {}
    base = root / DESKTOP
    for cmake in _cmake_files(root):
        if DESKTOP.as_posix() not in cmake.as_posix():
            continue
        text = cmake.read_text(encoding="utf-8")
        rel = pathlib.PurePosixPath(cmake.parent.relative_to(base).as_posix()) if cmake.parent != base else None
        home = rel.parts[0] if rel else FRAME
        for _, words in _commands(text, "vellumtide_desktop_library"):
            args = _feature_args(words)
            if not args[""]:
                continue
            target = args[""][0]
            folders, files = _sources_of(args.get("SOURCES", []), cmake.parent, root, base)
            made[target] = (home, folders, files)
            links.setdefault(target, set()).update(args.get("PUBLIC", []) + args.get("PRIVATE", []))
            for alias in args.get("ALIAS", []):
                aliases[alias] = target
        for kind in ("add_library", "qt_add_library", "qt_add_executable", "add_executable", "qt_add_qml_module", "target_sources"):
            for _, words in _commands(text, kind):
                if not words or "ALIAS" in words or "INTERFACE" in words[1:2]:
                    continue
                if kind in ("qt_add_qml_module", "target_sources") and words[0] not in made:
                    continue
                folders, files = _sources_of(words[1:], cmake.parent, root, base)
                if words[0] in made:
                    home_was, folders_was, files_was = made[words[0]]
                    made[words[0]] = (home_was, folders_was | folders, files_was | files)
                else:
                    made[words[0]] = (home, folders, files)
        for _, words in _commands(text, "target_link_libraries"):
            if words:
                links.setdefault(words[0], set()).update(
                    w for w in words[1:] if w not in ("PUBLIC", "PRIVATE", "INTERFACE"))
        for _, words in _commands(text, "add_library"):
            if len(words) == 3 and words[1] == "ALIAS":
                aliases[words[0]] = words[2]
    links = {t: {aliases.get(w, w) for w in linked} for t, linked in links.items()}
    return made, links


def _closure(targets, links):
    seen, todo = set(), list(targets)
    while todo:
        t = todo.pop()
        if t not in seen:
            seen.add(t)
            todo.extend(links.get(t, ()))
    return seen


def file_reach(root: pathlib.Path):
    """For the files of folders with a library of their own: file -> the folders the libraries that compile it
    (a header: its source's, else its folder's) reach through what they link."""
    made, links = libraries(root)
    own: dict[str, set[str]] = {}
    by_file: dict[pathlib.PurePosixPath, set[str]] = {}
    for target, (home, _, files) in made.items():
        if home != FRAME:
            own.setdefault(home, set()).add(target)
        for f in files:
            by_file.setdefault(f, set()).add(target)
    compiled = set()
    for home, folders, _ in made.values():
        compiled |= folders | {home}

    def reach_of(targets):
        folders = set()
        for t in _closure(targets, links):
            if t in made:
                folders.add(made[t][0])
                folders |= made[t][1]
        return folders

    cache: dict[frozenset, set[str]] = {}
    result = {}
    for _, rel in _sources(root):
        folder = _folder(rel)
        if folder not in own:
            continue
        targets = by_file.get(rel) or by_file.get(rel.with_suffix(".cpp")) or own[folder]
        key = frozenset(targets)
        if key not in cache:
            cache[key] = reach_of(targets)
        result[rel] = cache[key]
    return result, set(own), compiled


# --- the check ----------------------------------------------------------------------------------------------

def check(root: pathlib.Path) -> list[str]:
    root = pathlib.Path(root)
    out: list[str] = []

    def where(path, line):
        return f"{pathlib.Path(path).relative_to(root).as_posix()}:{line}"

    exporting = set()
    for cmake, line, target, scope in root_names(root):
        if _NOT_PRODUCT_TARGET.search(target) or "${" in target:
            continue  # tests and benchmarks stand outside the walls
        exporting.add(target)
        if target in EXPORTS_ROOT:
            continue
        if scope in ("PUBLIC", "INTERFACE"):
            out.append(f"{where(cmake, line)}: include desktop/app/ — target {target} exports desktop/app/ as a "
                       "whole; its include root hands on its own folder")
        else:
            out.append(f"{where(cmake, line)}: include desktop/app/ — target {target} names desktop/app/ as an "
                       "include folder, so its files see every folder; its include root holds what it may see")

    base = root / DESKTOP
    for path, rel in _sources(root):
        if len(rel.parts) == 1:
            out.append(f"{where(path, 1)}: a source at the top of desktop/app/ — it sees every folder beside it; put "
                       "it in its layer's folder (base/, state/, core_host/) or its feature's")

    reach, own, compiled = file_reach(root)
    unlinked_used: set[tuple[pathlib.PurePosixPath, str]] = set()
    for path, line, name, src, dst, _ in includes(root):
        if src == dst:
            continue
        rel = pathlib.PurePosixPath(path.relative_to(base).as_posix())
        if ".." in pathlib.PurePosixPath(name).parts:
            # The include roots are links to folders: a climb from a source or through a link reaches any folder.
            out.append(f"{where(path, line)}: include {name} — climbs out of {src}/; name the header from "
                       "desktop/app/ (\"folder/header.hpp\")")
            continue
        if dst == PROGRAM:
            out.append(f"{where(path, line)}: include {name} — {src}/ includes the program root, which no folder "
                       "includes")
            continue
        if src == PROGRAM:
            continue  # the composition root links the program and sees every folder
        if src in own:
            # A folder whose files no library compiles (headers only) has nothing to link.
            if dst in reach.get(rel, set()) or dst not in compiled:
                continue
            if (rel, dst) in UNLINKED:
                unlinked_used.add((rel, dst))
                continue
            out.append(f"{where(path, line)}: include {name} — {src}/ includes {dst}/, which the library that "
                       "compiles it does not link")
        elif dst not in FOLDER_INCLUDES.get(src, set()):
            out.append(f"{where(path, line)}: include {name} — {src}/ has no library of its own and includes "
                       f"{dst}/, outside its entry in FOLDER_INCLUDES")

    graph = folder_graph(root)

    for src, edges in sorted(graph.items()):
        for dst, (path, line, name) in sorted(edges.items()):
            if src < dst and src in graph.get(dst, {}) and PROGRAM not in (src, dst):
                if frozenset((src, dst)) not in TWO_WAY:
                    back = graph[dst][src]
                    out.append(f"{where(path, line)}: include {name} — {src}/ and {dst}/ include each other (back at "
                               f"{where(back[0], back[1])})")

    # Nor do three or more folders include each other round a cycle (a pair is named above); the program root,
    # which sees every folder, stands outside.
    arrows = {(a, b) for a, edges in graph.items() for b in edges if PROGRAM not in (a, b)}
    for group in inc.cycles(arrows):
        if len(group) < 3:
            continue
        out.append(f"desktop/app: {', '.join(f + '/' for f in group)} include each other round a cycle")
        for a in group:
            for b in group:
                if b in graph.get(a, {}):
                    path, line, name = graph[a][b]
                    out.append(f"{where(path, line)}: include {name} — {a}/ → {b}/, part of the cycle")

    # An exception that no longer holds comes off its table, so the tables only shrink.
    for target in sorted(set(EXPORTS_ROOT) - exporting):
        out.append(f"scripts/walls/desktop.py: EXPORTS_ROOT lists {target}, which no longer names desktop/app/: "
                   "take it off the list")
    for folder, listed in sorted(FOLDER_INCLUDES.items()):
        if folder in own:
            out.append(f"scripts/walls/desktop.py: FOLDER_INCLUDES lists {folder}/, which has a library of its "
                       "own now: take it off the list")
            continue
        for dst in sorted(listed - set(graph.get(folder, {}))):
            out.append(f"scripts/walls/desktop.py: FOLDER_INCLUDES lets {folder}/ include {dst}/, which it no longer "
                       "does: take it off the list")
    for rel, dst in sorted(UNLINKED - unlinked_used):
        out.append(f"scripts/walls/desktop.py: UNLINKED lets {rel} include {dst}/, which it no longer needs to: "
                   "take it off the list")
    for pair in sorted(TWO_WAY, key=sorted):
        a, b = sorted(pair)
        if not (b in graph.get(a, {}) and a in graph.get(b, {})):
            out.append(f"scripts/walls/desktop.py: TWO_WAY lists {a}/ and {b}/, which no longer include each other: "
                       "take the pair off the list")
    return out
