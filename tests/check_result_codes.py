"""The numbered values of corvo.h agree with every copy kept of them.

corvo.h is read as text; the library's corvo_result_name through the library itself; the
Python package's constants.py through Python; the .NET binding's Codes.cs as text. For each
group (the result codes, the query kinds, the file kinds) every copy must hold the same names
with the same values, and the library must give each result code its own name, beginning with
the code's words ("internal" -> "internal error"), and "unknown result" to a value corvo.h lacks.

    check_result_codes.py CORVO_H LIBRARY CONSTANTS_PY CODES_CS
"""
import ctypes
import importlib.util
import re
import sys
from pathlib import Path
from typing import Dict, List

# Each group: the typedef opening it in corvo.h, its macro prefix, its Python and C# enum.
GROUPS = [("corvo_result", "CORVO_", "Result", "CorvoResult"),
          ("corvo_query_kind", "CORVO_QUERY_", "Query", "QueryKind"),
          ("corvo_file_kind", "CORVO_FILES_", "Files", "FileKind")]


def header_groups(text: str) -> Dict[str, Dict[str, int]]:
    """Each typedef's #defines up to the next blank line after them, prefix removed."""
    groups = {}
    for typedef, prefix, _, _ in GROUPS:
        after = text.split(f"typedef int32_t {typedef};", 1)[1]
        block = re.split(r"\n\s*\n", after, 1)[0]
        groups[typedef] = {name[len(prefix):]: int(value) for name, value in
                           re.findall(r"^#define (CORVO_[A-Z0-9_]+) (-?\d+)", block, re.M)}
    return groups


def csharp_enums(text: str) -> Dict[str, Dict[str, int]]:
    return {name: {member: int(value) for member, value in re.findall(r"(\w+)\s*=\s*(-?\d+)", body)}
            for name, body in re.findall(r"enum\s+(\w+)\s*\{([^}]*)\}", text)}


def python_enums(path: Path) -> object:
    source = importlib.util.spec_from_file_location("corvo_constants", path)
    module = importlib.util.module_from_spec(source)
    source.loader.exec_module(module)
    return module


def folded(name: str) -> str:
    return name.replace("_", "").upper()


def compare(what: str, expected: Dict[str, int], found: Dict[str, int], key) -> List[str]:
    want = {key(name): value for name, value in expected.items()}
    have = {key(name): value for name, value in found.items()}
    return [f"{what}: {name} is {have.get(name)}, corvo.h says {want.get(name)}"
            for name in sorted(set(want) | set(have)) if want.get(name) != have.get(name)]


def library_names(path: str, codes: Dict[str, int]) -> List[str]:
    library = ctypes.CDLL(path)
    library.corvo_result_name.restype = ctypes.c_char_p
    library.corvo_result_name.argtypes = [ctypes.c_int32]
    problems, seen = [], {}
    for name, value in codes.items():
        text = library.corvo_result_name(value).decode()
        words = name.lower().replace("_", " ")
        if not text.startswith(words):
            problems.append(f"corvo_result_name({value}) is \"{text}\", not \"{words}...\"")
        if text in seen:
            problems.append(f"corvo_result_name gives \"{text}\" to {seen[text]} and {value}")
        seen[text] = value
    beyond = max(codes.values()) + 1
    text = library.corvo_result_name(beyond).decode()
    if text != "unknown result":
        problems.append(f"corvo_result_name({beyond}), a code corvo.h lacks, is \"{text}\"")
    return problems


def main(header: str, library: str, constants: str, codes: str) -> int:
    groups = header_groups(Path(header).read_text())
    python = python_enums(Path(constants))
    csharp = csharp_enums(Path(codes).read_text())
    problems = []
    for typedef, _, python_enum, csharp_enum in GROUPS:
        expected = groups[typedef]
        if not expected:
            problems.append(f"corvo.h: no value found after typedef {typedef}")
        members = {name: int(member) for name, member in
                   getattr(python, python_enum).__members__.items()}
        problems += compare(f"constants.py {python_enum}", expected, members, str)
        problems += compare(f"Codes.cs {csharp_enum}", expected, csharp.get(csharp_enum, {}),
                            folded)
    problems += library_names(library, groups["corvo_result"])
    for problem in problems:
        print(problem)
    print(f"{len(problems)} disagreement(s) over "
          f"{sum(len(group) for group in groups.values())} values")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
