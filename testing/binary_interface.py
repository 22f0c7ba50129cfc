#!/usr/bin/env python3
"""Checks the binary interface of a shipped ELF or PE file against what it is meant to be.

    binary_interface.py --objdump OBJDUMP [--readelf READELF] BINARY
        [--exports SYMBOL...] [--imports LIBRARY...] [--required-imports LIBRARY...]
        [--runtime-of FILE [--system-libraries LIBRARY...]] [--functions LIBRARY FUNCTION...]...

  --exports           the file exports exactly these symbols (none when the option is left out);
  --imports           the libraries it may import from (ELF: its DT_NEEDED entries; PE: its import table);
  --required-imports  libraries it must import from (and so may);
  --runtime-of        it may also import what FILE imports, except the system's own libraries (named by
                      --system-libraries, and Windows' api-ms-win-* sets): the C++ runtime that a
                      library such as Qt5Core.dll brings;
  --functions         from LIBRARY it imports exactly these functions (repeatable). An ELF file names no
                      library per symbol; the version it asks for does (its version references).

PE names compare without regard to case, as Windows compares them. The interface is read with objdump
(and readelf for ELF symbols). Prints what it found; exits 1, naming each difference, when anything differs.
"""

import argparse
import re
import subprocess
import sys

def run(*command):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"{' '.join(command)} failed: {result.stderr.strip()}")
    return result.stdout


def file_format(path):
    with open(path, "rb") as f:
        magic = f.read(4)
    if magic == b"\x7fELF":
        return "elf"
    if magic[:2] == b"MZ":
        return "pe"
    sys.exit(f"{path}: neither an ELF nor a PE file")


class Interface:
    """Exports, imported libraries and the functions imported from each library of one file."""

    def __init__(self, path, objdump, readelf):
        self.format = file_format(path)
        self.exports = set()
        self.libraries = []
        self.functions = {}
        if self.format == "pe":
            self._read_pe(run(objdump, "-p", path))
        else:
            self._read_elf(run(objdump, "-p", path), run(readelf, "--dyn-syms", "-W", path))

    def key(self, library):
        return library.lower() if self.format == "pe" else library

    def _read_pe(self, dump):
        library = None
        in_exports = False
        for line in dump.splitlines():
            named = re.match(r"^\tDLL Name: (.+)$", line)
            if named:
                library = named.group(1).strip()
                self.libraries.append(library)
                self.functions.setdefault(self.key(library), set())
                continue
            if library is not None:
                member = re.match(r"^\t[0-9a-fA-F]+\t +[0-9]+ +(\S+)", line)
                if member:
                    self.functions[self.key(library)].add(member.group(1))
                    continue
                if not line.strip() or not line.startswith("\t"):
                    library = None
            if "[Ordinal/Name Pointer] Table" in line:
                in_exports = True
                continue
            if in_exports:
                export = re.match(r"^\t\[ *[0-9]+\] (\S+)", line)
                if export:
                    self.exports.add(export.group(1))
                else:
                    in_exports = False

    def _read_elf(self, dump, symbols):
        self.libraries = re.findall(r"^  NEEDED +(\S+)$", dump, re.M)
        # "required from libc.so.6:" followed by the versions asked of that library, each with the index
        # that the symbols asking for it carry. Libraries share version names (libc and libm both have
        # GLIBC_2.2.5), so a symbol's library is found by that index.
        version_library = {}
        library = None
        for line in dump.splitlines():
            required = re.match(r"^  required from (\S+):$", line)
            if required:
                library = required.group(1)
                continue
            version = re.match(r"^    0x[0-9a-f]+ 0x[0-9a-f]+ ([0-9]+) \S+$", line)
            if library and version:
                version_library[int(version.group(1))] = library
            elif not line.startswith("    "):
                library = None
        for library in self.libraries:
            self.functions.setdefault(library, set())
        # "  8: 0000000000001140  5 FUNC GLOBAL DEFAULT  12 name" (defined) or
        # "  3: 0000000000000000  0 FUNC GLOBAL DEFAULT UND cos@GLIBC_2.2.5 (2)" (imported, version 2).
        for line in symbols.splitlines():
            fields = line.split()
            if len(fields) < 8 or not fields[0].rstrip(":").isdigit() or fields[4] == "LOCAL":
                continue
            name = fields[7].split("@")[0]
            if fields[6] != "UND":
                self.exports.add(name)
                continue
            index = re.fullmatch(r"\(([0-9]+)\)", fields[8]) if len(fields) > 8 else None
            library = version_library.get(int(index.group(1))) if index else None
            if library:
                self.functions.setdefault(library, set()).add(name)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binary")
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--readelf", default="readelf")
    parser.add_argument("--exports", nargs="*", default=[])
    parser.add_argument("--imports", nargs="*", default=[])
    parser.add_argument("--required-imports", nargs="*", default=[])
    parser.add_argument("--runtime-of")
    parser.add_argument("--system-libraries", nargs="*", default=[])
    parser.add_argument("--functions", nargs="+", action="append", default=[], metavar="LIBRARY FUNCTION")
    args = parser.parse_args()

    found = Interface(args.binary, args.objdump, args.readelf)
    print(f"{args.binary}")
    print(f"  exports: {' '.join(sorted(found.exports)) or '(none)'}")
    print(f"  imports: {' '.join(found.libraries) or '(none)'}")

    failures = []
    expected_exports = set(args.exports)
    if found.exports != expected_exports:
        extra = sorted(found.exports - expected_exports)
        missing = sorted(expected_exports - found.exports)
        failures.append(f"the exports must be exactly [{' '.join(sorted(expected_exports))}]:"
                        f" extra [{' '.join(extra)}], missing [{' '.join(missing)}]")

    allowed = {found.key(name) for name in args.imports + args.required_imports}
    runtime = set()
    if args.runtime_of:
        provider = Interface(args.runtime_of, args.objdump, args.readelf)
        system = {provider.key(name) for name in args.system_libraries}
        runtime = {found.key(name) for name in provider.libraries
                   if provider.key(name) not in system and not name.lower().startswith("api-ms-win-")}
        print(f"  runtime of {args.runtime_of}: {' '.join(sorted(runtime)) or '(none)'}")
    imported = {found.key(name) for name in found.libraries}
    for name in found.libraries:
        if found.key(name) not in allowed | runtime:
            failures.append(f"imports {name}, which is none of [{' '.join(sorted(allowed))}]"
                            + (f" nor of the runtime of {args.runtime_of}" if args.runtime_of else ""))
    for name in args.required_imports:
        if found.key(name) not in imported:
            failures.append(f"does not import {name}")

    for library, *functions in args.functions:
        got = found.functions.get(found.key(library), set())
        print(f"  functions from {library}: {' '.join(sorted(got)) or '(none)'}")
        if got != set(functions):
            failures.append(f"the functions imported from {library} must be exactly [{' '.join(sorted(functions))}]:"
                            f" extra [{' '.join(sorted(got - set(functions)))}],"
                            f" missing [{' '.join(sorted(set(functions) - got))}]")

    for failure in failures:
        print(f"FAIL: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
