#!/usr/bin/env python3
"""The system DLL imports of the windows-msvc-x86 build.

The build makes an import library per system DLL from the .def list beside
this script (llvm-dlltool -k: the names as the DLL exports them, stdcall
names with their @N, which the DLL's export drops). This script

  check   is a test: every name of every .def list is exported by that DLL
          of wine (cmake/msvc-runtime runs on wine's ucrtbase, vcruntime140,
          msvcp140 and kernel32), forwarded exports followed; every import
          of every given module resolves in the export table of the DLL it
          names (a system DLL's of wine, or a built module's); and every
          import that wine implements only as a stub (a function that ends
          the process) is named, and allowed only when listed with --stub.
  update  rewrites the .def lists from a build tree: the symbols that the
          build's objects and static libraries need and none of them
          defines, each from the first system DLL (in --dll order) whose
          wine export table has it. For a maintainer, after code starts to
          use a function no .def lists yet (lld-link: "undefined symbol:
          __declspec(dllimport) _name"): run it, build again, and repeat
          while the link of further targets finds more.

Export and import tables are read with wine's winedump; stubs are found by
the symbols winebuild gives them (___wine_stub_<dll>_<ordinal>, at the
export's address), read with llvm-nm.
"""
import argparse
import os
import re
import subprocess
import sys


# Where MSVC's own import libraries send a name: the compiler runtime's
# functions to vcruntime140, the C library's to ucrtbase, the C++ library's
# to msvcp140, then the Windows API; ntdll for the 64-bit arithmetic and
# stack probe helpers that MSVC links statically.
DEFAULT_DLLS = ["vcruntime140.dll", "ucrtbase.dll", "msvcp140.dll", "kernel32.dll", "ntdll.dll"]


def run(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            errors="replace")
    if result.returncode != 0:
        sys.exit(f"{' '.join(command)} failed ({result.returncode}): {result.stderr.strip()}")
    return result.stdout


class ExportTable:
    """A DLL's exports: name -> (address, forward target or None), and the
    names whose address is a wine stub."""

    def __init__(self, path, nm):
        self.path = path
        self.names = {}
        self.stubs = set()
        dump = run(["winedump", "-j", "export", path])
        base = None
        header = run([nm.replace("llvm-nm", "llvm-objdump"), "-p", path]) if nm else ""
        match = re.search(r"ImageBase\s+([0-9A-Fa-f]+)", header)
        if match:
            base = int(match.group(1), 16)
        line_re = re.compile(r"^\s+([0-9A-Fa-f]{8})\s+(\d+)\s+(\S+)(?:\s+\(-> (\S+)\))?\s*$")
        for line in dump.splitlines():
            m = line_re.match(line)
            if m and m.group(3) != "<by":
                self.names[m.group(3)] = (int(m.group(1), 16), m.group(4))
        if base is not None and nm:
            stub_addresses = set()
            for line in run([nm, path]).splitlines():
                parts = line.split()
                if len(parts) == 3 and "__wine_stub_" in parts[2]:
                    stub_addresses.add(int(parts[0], 16) - base)
            self.stubs = {name for name, (rva, forward) in self.names.items()
                          if forward is None and rva in stub_addresses}


class Wine:
    """wine's i386 DLLs, loaded on demand, forwards followed."""

    def __init__(self, folder, nm):
        self.folder = folder
        self.nm = nm
        self.tables = {}

    def table(self, dll):
        key = dll.lower()
        if key not in self.tables:
            path = os.path.join(self.folder, key)
            self.tables[key] = ExportTable(path, self.nm) if os.path.isfile(path) else None
        return self.tables[key]

    def resolve(self, dll, name, depth=0):
        """(dll, name) where the export finally lives, or None."""
        table = self.table(dll)
        if table is None or name not in table.names or depth > 8:
            return None
        forward = table.names[name][1]
        if forward is None:
            return (dll.lower(), name)
        target_dll, _, target_name = forward.rpartition(".")
        if not target_dll.lower().endswith(".dll"):
            target_dll += ".dll"
        return self.resolve(target_dll, target_name, depth + 1)

    def is_stub(self, dll, name):
        table = self.table(dll)
        return table is not None and name in table.stubs


def export_name(symbol):
    """The name a DLL exports for an object file's symbol (i386 decoration):
    C++ names as they are, _name and _name@N as name, @name@N as name."""
    if symbol.startswith("?"):
        return symbol
    if symbol.startswith("@"):
        return symbol[1:].split("@")[0]
    if symbol.startswith("_"):
        return re.sub(r"@\d+$", "", symbol[1:])
    return None


def def_entry(symbol):
    """The .def line (llvm-dlltool -k) for an object file's symbol."""
    if symbol.startswith("?") or symbol.startswith("@"):
        return symbol
    return symbol[1:]


def read_def(path):
    library, names = None, []
    with open(path) as f:
        for line in f:
            line = line.split(";")[0].strip()
            if not line:
                continue
            if line.upper().startswith("LIBRARY"):
                library = line.split(None, 1)[1].strip().strip('"')
            elif line.upper() == "EXPORTS":
                continue
            else:
                names.append(line.split()[0])
    return library, names


def def_export_name(entry):
    """The name a .def entry stands for in the DLL's export table."""
    if entry.startswith("?"):
        return entry
    return re.sub(r"@\d+$", "", entry)


def module_imports(path):
    """{dll: [name, ...]} of a PE module, from winedump."""
    imports = {}
    current = None
    for line in run(["winedump", "-j", "import", path]).splitlines():
        m = re.match(r"^\s+offset [0-9a-fA-F]+ (\S+)$", line)
        if m:
            current = m.group(1).lower()
            imports.setdefault(current, [])
            continue
        m = re.match(r"^\s+[0-9a-fA-F]{8}\s+\d+\s+(\S+)\s*$", line)
        if m and current:
            imports[current].append(m.group(1))
    return imports


def check(args):
    wine = Wine(args.wine_dir, args.nm)
    problems = []
    allowed_stubs = set(args.stub or [])

    defs = sorted(f for f in os.listdir(args.defs) if f.endswith(".def"))
    total = 0
    for name in defs:
        library, entries = read_def(os.path.join(args.defs, name))
        for entry in entries:
            total += 1
            if wine.resolve(library, def_export_name(entry)) is None:
                problems.append(f"{name}: {def_export_name(entry)} is not exported by wine's {library}")
    print(f"{total} names in {len(defs)} .def lists: "
          f"{'all' if not problems else 'not all'} exported by wine's DLLs")

    modules = []
    for path in args.modules:
        if os.path.isdir(path):
            for root, dirs, files in os.walk(path):
                dirs[:] = sorted(d for d in dirs if d not in ("wineprefix", "CMakeFiles", "_deps"))
                modules += [os.path.join(root, f) for f in sorted(files) if f.lower().endswith((".dll", ".exe"))]
        else:
            modules.append(path)
    args.modules = modules
    own = {os.path.basename(m).lower(): m for m in args.modules}
    own_tables = {}
    stubs_seen = {}
    for module in args.modules:
        imports = module_imports(module)
        count = sum(len(v) for v in imports.values())
        for dll, names in imports.items():
            for symbol in names:
                if dll in own:
                    if dll not in own_tables:
                        own_tables[dll] = ExportTable(own[dll], None)
                    if symbol not in own_tables[dll].names:
                        problems.append(f"{os.path.basename(module)}: {dll}!{symbol} is not exported by the built {dll}")
                    continue
                where = wine.resolve(dll, symbol)
                if where is None:
                    problems.append(f"{os.path.basename(module)}: {dll}!{symbol} is not exported by wine's {dll}")
                elif wine.is_stub(*where):
                    stubs_seen.setdefault(f"{dll}!{symbol}", set()).add(os.path.basename(module))
        print(f"{os.path.basename(module)}: {count} imports from {', '.join(sorted(imports))}")

    for stub, modules in sorted(stubs_seen.items()):
        listed = stub.split("!", 1)[1] in allowed_stubs
        print(f"stub in wine: {stub} (imported by {', '.join(sorted(modules))})"
              f"{'' if listed else ' -- NOT LISTED'}")
        if not listed:
            problems.append(f"{stub} is only a stub in wine (it ends the process); "
                            "a test that needs it cannot run here: list it with --stub and keep such tests out")
    if problems:
        print("\n".join(problems))
        return 1
    print(f"every import of {len(args.modules)} modules resolves in wine's export tables")
    return 0


def nm_symbols(nm, path):
    defined, undefined = set(), set()
    for line in run([nm, path]).splitlines():
        parts = line.split()
        if len(parts) == 2 and parts[0] == "U":
            undefined.add(parts[1])
        elif len(parts) == 3 and parts[1] not in ("U", "w"):
            defined.add(parts[2])
        elif len(parts) == 2 and parts[0] == "w":
            undefined.add(parts[1])
    return defined, undefined


def alternate_names(path):
    """The symbols an object's /alternatename directives stand in for."""
    with open(path, "rb") as f:
        data = f.read()
    return {m.group(1).decode() for m in re.finditer(rb"/alternatename:([^= \x00\"]+)=", data)}


def update(args):
    wine = Wine(args.wine_dir, args.nm)
    defined, undefined = set(), set()
    for root, dirs, files in os.walk(args.build):
        dirs[:] = [d for d in dirs if d not in ("CMakeFiles",) or root != args.build]
        if "CompilerId" in root or "CMakeScratch" in root or "wineprefix" in root:
            continue
        for f in files:
            if f.endswith(".obj") or (f.endswith(".lib") and not root.endswith("msvc-runtime")):
                path = os.path.join(root, f)
                d, u = nm_symbols(args.nm, path)
                defined |= d | alternate_names(path)
                undefined |= u
    needed = {s[len("__imp_"):] if s.startswith("__imp_") else s for s in undefined}
    # Names with a dot are the compiler's local aliases (??_7type_info@@6B@.1).
    needed = {s for s in needed if s not in defined and ("__imp_" + s) not in defined and "." not in s}
    chosen = {dll: set() for dll in args.dll}
    unresolved = []
    for symbol in sorted(needed):
        name = export_name(symbol)
        for dll in args.dll:
            if name is not None and wine.resolve(dll, name) is not None:
                chosen[dll].add(def_entry(symbol))
                break
        else:
            unresolved.append(symbol)
    for dll, entries in chosen.items():
        if not entries:
            continue
        stem = dll[:-4] if dll.lower().endswith(".dll") else dll
        with open(os.path.join(args.defs, stem + ".def"), "w") as f:
            f.write(f"; What the windows-msvc-x86 build imports from {dll} (written by imports.py update).\n")
            f.write(f"LIBRARY {dll}\nEXPORTS\n")
            for entry in sorted(entries):
                f.write(entry + "\n")
        print(f"{stem}.def: {len(entries)} names")
    if unresolved:
        print("no system DLL exports:\n  " + "\n  ".join(unresolved))
        return 1
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--wine-dir", default="/usr/lib/i386-linux-gnu/wine/i386-windows")
    parser.add_argument("--nm", default="llvm-nm-14")
    parser.add_argument("--defs", default=os.path.dirname(os.path.abspath(__file__)))
    sub = parser.add_subparsers(dest="command", required=True)
    c = sub.add_parser("check")
    c.add_argument("--stub", action="append", help="an export that is only a stub in wine and may be imported")
    c.add_argument("modules", nargs="+", help="PE modules, or folders to search for .dll and .exe files")
    u = sub.add_parser("update")
    u.add_argument("--build", required=True)
    u.add_argument("--dll", action="append",
                   help="system DLLs, most preferred first (default: " + ", ".join(DEFAULT_DLLS) + ")")
    args = parser.parse_args()
    if args.command == "update" and not args.dll:
        args.dll = DEFAULT_DLLS
    return check(args) if args.command == "check" else update(args)


if __name__ == "__main__":
    sys.exit(main())
