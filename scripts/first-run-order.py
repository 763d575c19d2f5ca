#!/usr/bin/env python3
"""The two halves of scripts/first-run-order.

  first-run-order.py hooked INSTRUMENTED RELEASE TABLES_DIR OUT
      writes OUT: the release program's functions in the order the instrumented copy first ran them (the hook's
      tables in TABLES_DIR), each compiled QML file's unit data beside its first function.
  first-run-order.py probed BUILD OUT -- BENCH...
      appends to OUT the functions of BUILD's program it does not name that run while BENCH runs, seen by a kernel
      probe at each one's entry (root, tracefs), of the system's static libraries it links: built without the hook.
  first-run-order.py touched RELEASE PAGES_DIR LIST
      puts first in LIST the functions and data of the pages of RELEASE that the run saw first touched (the tracer's
      files in PAGES_DIR), in that order; the rest of LIST follows as it was.
"""
import glob
import heapq
import os
import re
import subprocess
import sys

TRACING = "/sys/kernel/tracing"
GROUP = "vt_first_run"


def symbols(path):
    listing = subprocess.run(["nm", "--defined-only", path], capture_output=True, text=True, check=True)
    for line in listing.stdout.splitlines():
        parts = line.split()
        if len(parts) == 3:
            yield int(parts[0], 16), parts[1], parts[2]


def loads(path):
    """The program's loaded segments, each as readelf's words: type, offset, address, ..., flags ("R E": code)."""
    segments = subprocess.run(["readelf", "-lW", path], capture_output=True, text=True, check=True).stdout
    return [line.split() for line in segments.splitlines() if line.split()[:1] == ["LOAD"]]


def hooked(instrumented, release, tables_dir, out):
    names = {}
    for address, kind, name in symbols(instrumented):
        if kind in "tTwW":
            names.setdefault(address, []).append(name)
    wanted = {name for _, _, name in symbols(release)}
    # A compiled QML file's functions and its unit's data (qmlData) share a namespace: the data goes where the first
    # of its functions does, so the units the start reads lie together too.
    qml_file = re.compile(r"_ZN21QmlCacheGeneratedCode(\d+)")

    def unit_data(name):
        m = qml_file.match(name)
        if not m:
            return None
        scope = name[m.end():m.end() + int(m.group(1))]
        return f"_ZN21QmlCacheGeneratedCode{m.group(1)}{scope}7qmlDataE"

    # The longest-lived start's table first (the bench's program), then what other starts ran that it did not.
    tables = []
    for path in glob.glob(os.path.join(tables_dir, "entered.*")):
        if path.endswith(".tmp"):
            continue
        rows = [line.split() for line in open(path)]
        tables.append(sorted((int(rank), int(offset, 16)) for offset, rank in rows))
    tables.sort(key=len, reverse=True)
    seen, order = set(), []
    for table in tables:
        for _, offset in table:
            for name in names.get(offset, []):
                for symbol in (name, unit_data(name)):
                    # The copy also reports the functions the compiler inlined: the list names only what the
                    # release program has.
                    if symbol and symbol in wanted and symbol not in seen:
                        seen.add(symbol)
                        order.append(symbol)
    if len(order) < 1000:
        sys.exit(f"first-run-order: only {len(order)} functions were seen; the run did not go as it should")
    with open(out, "w") as f:
        f.write("\n".join(order) + "\n")
    print(f"first-run-order: {len(order)} functions from the hook, from {len(tables)} starts")


class Tracing:
    """A tracefs file open for writes, each one the kernel takes or refuses whole (tracefs can't seek to an end)."""

    def __init__(self, name):
        self.fd = os.open(os.path.join(TRACING, name), os.O_WRONLY | os.O_APPEND)

    def write(self, text):
        os.write(self.fd, text.encode())

    def __enter__(self):
        return self

    def __exit__(self, *_):
        os.close(self.fd)


def write_tracing(name, text):
    with Tracing(name) as f:
        f.write(text)


def archive_functions(build, program):
    """The functions the system's static archives in the program's link command define."""
    link = subprocess.run(["ninja", "-C", build, "-t", "commands", program], capture_output=True, text=True,
                          check=True).stdout.splitlines()[-1]
    functions = set()
    for archive in {word for word in link.split() if word.startswith("/") and word.endswith(".a")}:
        for _, kind, name in symbols(archive):
            if kind in "tTwW":
                functions.add(name)
    return functions


def probed(build, out, bench):
    program = "desktop/app/vellumtide-desktop"
    release = os.path.join(build, program)
    listed = {line.strip() for line in open(out)}
    unhooked = archive_functions(build, program)
    code = next(load for load in loads(release) if "E" in load[6:8])
    offset, start, size = int(code[1], 16), int(code[2], 16), int(code[5], 16)
    names, probes = {}, []
    for address, kind, name in symbols(release):
        if kind in "tTwW":
            names.setdefault(address, []).append(name)
    for address, functions in names.items():
        if (start <= address < start + size and any(f in unhooked for f in functions)
                and not any(f in listed for f in functions)):
            probes.append(address)
    placed = []
    try:
        # One probe a write: the kernel refuses a probe at an entry it can't step over, and a refused line ends
        # the write it is in.
        with Tracing("uprobe_events") as events:
            for address in probes:
                try:
                    events.write(f"p:{GROUP}/f{address:x} {release}:0x{address - start + offset:x}\n")
                    placed.append(address)
                except OSError:
                    pass
        write_tracing(f"events/{GROUP}/enable", "1")
        # Under the probes the bench's phone does not connect (the cause is not known): the bench gives up, and
        # the libraries' code that runs once a phone is connected keeps the linker's order.
        subprocess.run(bench)
        hits = {}
        for line in open(os.path.join(TRACING, "uprobe_profile")):
            parts = line.split()
            if len(parts) == 3 and parts[1].startswith("f") and int(parts[2]) > 0:
                hits[int(parts[1][1:], 16)] = int(parts[2])
    finally:
        # The kernel waits a grace period for each probe it disables and each it removes: some 40 ms apiece.
        if os.path.isdir(os.path.join(TRACING, "events", GROUP)):
            write_tracing(f"events/{GROUP}/enable", "0")
            write_tracing("uprobe_events", f"-:{GROUP}/\n")
    # In address order: a library's functions stay beside the ones they call.
    added = [name for address in sorted(hits) for name in names[address]]
    with open(out, "a") as f:
        f.write("".join(name + "\n" for name in added))
    print(f"first-run-order: {len(added)} functions from {len(placed)} probes")


def touched(release, pages_dir, listed):
    code = next(load for load in loads(release) if "E" in load[6:8])
    data = next(load for load in loads(release) if int(load[1], 16) == 0)
    # The tracer's offsets count from each mapping's first page.
    code_base = int(code[2], 16) & ~4095
    data_base = int(data[2], 16) & ~4095
    listing = subprocess.run(["nm", "-S", "--defined-only", release], capture_output=True, text=True, check=True)
    spans = []
    for line in listing.stdout.splitlines():
        parts = line.split()
        # Code and read-only data: the only pages the tracer watches.
        if len(parts) == 4 and parts[2] in "tTwWrRvV":
            spans.append((int(parts[0], 16), max(int(parts[1], 16), 1), parts[3]))
    spans.sort()
    # The longest-lived start's pages first (the bench's program), then what other starts touched that it did not.
    runs = sorted((open(path).read().split() for path in glob.glob(os.path.join(pages_dir, "touched.*"))),
                  key=len, reverse=True)

    def page_of(entry):
        return (code_base + int(entry[1:], 16)) if entry.startswith("x") else (data_base + int(entry, 16))

    # Every symbol that overlaps each touched page, in one sweep of pages and symbols in address order.
    holds, active, at = {}, [], 0
    for page in sorted({page_of(entry) for run in runs for entry in run}):
        while at < len(spans) and spans[at][0] < page + 4096:
            heapq.heappush(active, (spans[at][0] + spans[at][1], spans[at][0], spans[at][2]))
            at += 1
        while active and active[0][0] <= page:
            heapq.heappop(active)
        holds[page] = sorted((start, name) for _, start, name in active)
    seen, order = set(), []
    for run in runs:
        for entry in run:
            for _, name in holds[page_of(entry)]:
                if name not in seen:
                    seen.add(name)
                    order.append(name)
    if len(order) < 1000:
        sys.exit(f"first-run-order: only {len(order)} symbols were touched; the run did not go as it should")
    front = len(order)
    for line in open(listed):
        name = line.strip()
        if name and name not in seen:
            seen.add(name)
            order.append(name)
    with open(listed, "w") as f:
        f.write("\n".join(order) + "\n")
    print(f"first-run-order: {front} symbols from the pages {len(runs)} starts touched, {len(order) - front} after")


def main():
    if len(sys.argv) >= 6 and sys.argv[1] == "hooked":
        hooked(*sys.argv[2:6])
    elif len(sys.argv) >= 5 and sys.argv[1] == "touched":
        touched(*sys.argv[2:5])
    elif len(sys.argv) >= 6 and sys.argv[1] == "probed" and sys.argv[4] == "--":
        probed(sys.argv[2], sys.argv[3], sys.argv[5:])
    else:
        sys.exit(__doc__.strip())


if __name__ == "__main__":
    main()
