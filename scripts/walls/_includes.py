"""The include graph the wall rules read: every #include of the tracked sources, resolved as the compiler would find
it (the including file's folder first, then each library's include/ and src/ roots), and the core's folders.

Shared by the rule modules (a name starting with "_" is not a rule) and scripts/measure-structure."""

from __future__ import annotations

import pathlib
import re
import subprocess
from dataclasses import dataclass

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = {".hpp", ".cpp", ".h", ".cc", ".ipp", ".inl"}

CORE = "core/vellumtide-core"
CORE_SRC = f"{CORE}/src"
CORE_INCLUDE = f"{CORE}/include/vellumtide/core"
TOP = "(top)"  # the files directly under src/ or include/vellumtide/core/


@dataclass(frozen=True)
class Include:
    source: str  # repository-relative path of the including file
    line: int
    text: str  # as written between the quotes or brackets
    target: str  # repository-relative path it resolves to


def tracked_files(root: pathlib.Path) -> list[str]:
    """The repository's tracked files; outside a git checkout (a test's fixture tree) every file under root."""
    try:
        out = subprocess.run(["git", "-C", str(root), "ls-files", "-z", "--cached", "--others",
                              "--exclude-standard"], check=True, capture_output=True)
        names = [n for n in out.stdout.decode().split("\0") if n]
        top = subprocess.run(["git", "-C", str(root), "rev-parse", "--show-toplevel"], check=True,
                             capture_output=True, text=True).stdout.strip()
        if pathlib.Path(top).resolve() == root.resolve():
            return [n for n in names if (root / n).is_file()]
    except (OSError, subprocess.CalledProcessError):
        pass
    return sorted(str(p.relative_to(root)) for p in root.rglob("*") if p.is_file() and ".git" not in p.parts
                  and not p.relative_to(root).parts[0].startswith("build"))


def include_roots(files: list[str]) -> list[str]:
    """Every library's include/ folder and the src/ folders CMake puts on their own targets' paths."""
    roots = set()
    for name in files:
        parts = name.split("/")
        for i, part in enumerate(parts[:-1]):
            if part in ("include", "src"):
                roots.add("/".join(parts[: i + 1]))
                break
    return sorted(roots)


def resolve(root: pathlib.Path, files: set[str], roots: list[str], source: str, text: str, quoted: bool) -> str | None:
    candidates = []
    if quoted:
        candidates.append(str(pathlib.PurePosixPath(source).parent / text))
    # A library's own src/ comes first for its files, as its PRIVATE src include path does.
    own = [r for r in roots if source.startswith(r + "/")]
    candidates += [f"{r}/{text}" for r in own + [r for r in roots if r not in own]]
    for candidate in candidates:
        norm = str(pathlib.PurePosixPath(*[p for p in pathlib.PurePosixPath(candidate).parts]))
        norm = _normalise(norm)
        if norm in files:
            return norm
    return None


def _normalise(path: str) -> str:
    out: list[str] = []
    for part in path.split("/"):
        if part in ("", "."):
            continue
        if part == ".." and out:
            out.pop()
        else:
            out.append(part)
    return "/".join(out)


def includes(root: pathlib.Path, under: str = "") -> list[Include]:
    """The resolved includes of the sources under `under` (repository-relative; "" for all)."""
    names = tracked_files(root)
    files = set(names)
    roots = include_roots(names)
    found = []
    for name in names:
        if under and not name.startswith(under.rstrip("/") + "/"):
            continue
        if pathlib.PurePosixPath(name).suffix not in SOURCE_SUFFIXES:
            continue
        try:
            lines = (root / name).read_text(errors="replace").splitlines()
        except OSError:
            continue
        for number, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = resolve(root, files, roots, name, m.group(2), m.group(1) == '"')
            if target is not None:
                found.append(Include(name, number, m.group(2), target))
    return found


def core_folder(path: str) -> str | None:
    """The core folder a product file belongs to: the first path component under src/ or include/vellumtide/core/
    (their top-level files count as one folder); None outside the core's product sources."""
    for base in (CORE_SRC, CORE_INCLUDE):
        if path.startswith(base + "/"):
            rest = path[len(base) + 1:].split("/")
            return rest[0] if len(rest) > 1 else TOP
    return None


def core_arrows(root: pathlib.Path) -> dict[tuple[str, str], list[Include]]:
    """Folder → folder arrows of the core's product sources, each with the includes that draw it."""
    arrows: dict[tuple[str, str], list[Include]] = {}
    for inc in includes(root, CORE):
        a, b = core_folder(inc.source), core_folder(inc.target)
        if a and b and a != b:
            arrows.setdefault((a, b), []).append(inc)
    return arrows


def cycles(arrows) -> list[list[str]]:
    """The strongly connected sets of more than one folder, each sorted, largest first (Tarjan's algorithm)."""
    graph: dict[str, set[str]] = {}
    for a, b in arrows:
        graph.setdefault(a, set()).add(b)
        graph.setdefault(b, set())
    index: dict[str, int] = {}
    low: dict[str, int] = {}
    stack: list[str] = []
    on: set[str] = set()
    found: list[list[str]] = []
    counter = [0]

    def visit(v: str) -> None:
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in sorted(graph[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                found.append(sorted(group))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return sorted(found, key=lambda g: (-len(g), g))


def largest_cycle(arrows) -> list[str]:
    """The largest strongly connected set of folders; empty when no folders form a cycle."""
    found = cycles(arrows)
    return found[0] if found else []
