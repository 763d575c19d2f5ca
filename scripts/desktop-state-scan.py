#!/usr/bin/env python3
"""Rough scan for mutable variables at namespace scope in C++ sources: declarations outside any function or
class body that are not const, constexpr, functions or types. Statements inside lambdas at namespace scope and
default arguments can show up too; scripts/desktop-state filters those out."""
import re, sys, pathlib
root = pathlib.Path(sys.argv[1])
hits = []
for p in sorted(root.rglob('*')):
    if p.suffix not in ('.cpp', '.hpp') or '/tests/' in str(p) or '/bench/' in str(p): continue
    text = p.read_text(errors='ignore')
    # strip comments, strings and character literals in one pass (a "//" in a string is no comment), keeping
    # the line breaks so that line numbers stay right
    token = re.compile(r'//[^\n]*|/\*.*?\*/|R"(\w*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
    def blank(m):
        t = m.group(0)
        keep = '\n' * t.count('\n')
        return keep if t.startswith('/') else '""' + keep
    text = token.sub(blank, text)
    stack = []  # kinds of open braces: 'ns' or 'other'
    stmt = ''
    lineno = 1
    start_line = 1
    for ch in text:
        if ch == '\n': lineno += 1
        if all(k == 'ns' for k in stack):
            if ch == '{':
                s = stmt.strip()
                if re.search(r'\bnamespace\b[^;]*$', s) or re.match(r'extern\s*""\s*$', s):
                    stack.append('ns')
                else:
                    # a brace initializer at namespace scope: variable with {} init
                    if re.search(r'(=\s*$|\w\s*$)', s) and not re.search(r'\b(class|struct|enum|union|namespace)\b', s) and not re.search(r'\)\s*(const|noexcept|override|->.*)?\s*$', s) and not s.startswith('#'):
                        # looks like `T name{` or `T name = {` -> variable
                        cand = s
                        if cand and not re.search(r'\b(const|constexpr|constinit)\b', cand.split('=')[0]) and not cand.startswith('template') and ')' not in cand.split('=')[0][-2:]:
                            hits.append((str(p), start_line, cand[:100]))
                    stack.append('other')
                stmt = ''
                continue
            if ch == '}':
                if stack: stack.pop()
                stmt = ''
                continue
            if ch == ';':
                s = stmt.strip()
                stmt = ''
                s1 = re.sub(r'^\s*#.*$', '', s, flags=re.M).strip()
                if not s1: continue
                if re.search(r'=\s*(default|delete)$', s1): continue  # a defaulted or deleted member
                head = s1.split('=')[0]
                if re.match(r'(using|typedef|template|extern|friend|static_assert|namespace|class|struct|enum|union|Q_|QT_|#)', s1): continue
                if re.search(r'\b(const|constexpr|constinit)\b', head) and not re.search(r'\bconst\s*\*', head) : continue
                if '(' in head and not re.search(r'\bstatic\b|\binline\b|thread_local', head):
                    continue  # function declaration
                if '(' in head and re.search(r'\w\s*\(', head) and not '=' in s1 and not '{' in s1:
                    continue
                if re.match(r'^[A-Z_]+\s*\(', s1): continue
                hits.append((str(p), start_line, s1[:100].replace('\n', ' ')))
                continue
            if not stmt.strip(): start_line = lineno
            stmt += ch
        else:
            if ch == '{': stack.append('other')
            elif ch == '}':
                stack.pop()
                if all(k == 'ns' for k in stack): stmt = ''; start_line = lineno
        if ch == '}' and stack and all(k == 'ns' for k in stack) and False: pass
    # handle closing of ns braces
for h in hits: print(f'{h[0]}:{h[1]}: {h[2]}')
print(len(hits), 'in', len({h[0] for h in hits}), 'files', file=sys.stderr)
