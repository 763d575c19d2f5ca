"""Names: no desktop source shares its base name with a public header of the core or the protocol.

A search for "state.hpp" or "calls.cpp" should find one layer's file, not two that mean different things, so a
desktop source takes a name of its own (`app_state.hpp`, `call_tables.cpp`) beside the core's `state.hpp`."""

import pathlib

PUBLIC = ("core/vellumtide-core/include", "core/vellumtide-protocol/include")
DESKTOP = "desktop/app"


def check(root: pathlib.Path) -> list[str]:
    public: dict[str, pathlib.Path] = {}
    for top in PUBLIC:
        for header in sorted((root / top).rglob("*.hpp")):
            public.setdefault(header.stem, header.relative_to(root))
    problems = []
    for source in sorted((root / DESKTOP).rglob("*")):
        rel = source.relative_to(root)
        if source.suffix not in (".hpp", ".cpp") or "tests" in rel.parts:
            continue
        if source.stem in public:
            problems.append(f"{rel} → {public[source.stem]} (a desktop source shares its base name with a public "
                            f"header of the core; name it for what it holds here)")
    return problems
