#!/usr/bin/env python3
"""Checks what a built library exports against its public headers.

    check_exports.py (--nm NM | --objdump OBJDUMP) --include DIR LIBRARY

Every exported symbol must be part of the public interface: a C function that a public header
declares with VELTOMDB_API, or a member, table of virtual functions or type information of a
class (or a function of velto::mdb) that a public header exports. Every C function the headers
declare must be exported by its plain name. Prints what is wrong; exit status 1 when anything is.
"""
import argparse
import os
import re
import subprocess
import sys


def public_interface(include):
    c_functions, classes, functions = set(), set(), set()
    for folder, _, files in os.walk(include):
        for name in files:
            if not name.endswith(".h"):
                continue
            with open(os.path.join(folder, name), encoding="utf-8") as file:
                text = re.sub(r"/\*.*?\*/|//[^\n]*", "", file.read(), flags=re.S)
            for match in re.finditer(r"\bVELTOMDB_API\b([^;{(]*?)\b(\w+)\s*\(", text):
                (c_functions if match.group(2).startswith("Velto") else functions).add(
                    match.group(2))
            classes.update(re.findall(r"\bclass\s+VELTOMDB_API\s+(\w+)", text))
    return c_functions, classes, functions


def exported(args):
    if args.nm:
        output = subprocess.run([args.nm, "-D", "--defined-only", args.library], check=True,
                                capture_output=True, text=True).stdout
        return [line.split()[-1] for line in output.splitlines() if len(line.split()) >= 3]
    output = subprocess.run([args.objdump, "-p", args.library], check=True, capture_output=True,
                            text=True).stdout
    table = output.split("[Ordinal/Name Pointer] Table", 1)
    if len(table) < 2:
        return []
    names = []
    for line in table[1].splitlines()[1:]:
        match = re.match(r"\s*\[\s*\d+\]\s+(\S+)", line)
        if not match:
            break
        names.append(match.group(1))
    return names


def demangle(names):
    output = subprocess.run(["c++filt"], input="\n".join(names), check=True, capture_output=True,
                            text=True).stdout
    return output.splitlines()


def main():
    parser = argparse.ArgumentParser()
    tools = parser.add_mutually_exclusive_group(required=True)
    tools.add_argument("--nm")
    tools.add_argument("--objdump")
    parser.add_argument("--include", required=True)
    parser.add_argument("library")
    args = parser.parse_args()

    c_functions, classes, functions = public_interface(args.include)
    names = exported(args)
    if not names:
        print("check_exports: %s exports nothing" % args.library)
        return 1
    allowed = [re.compile(r"(typeinfo for |typeinfo name for |vtable for )?velto::mdb::(%s)(::|$)"
                          % "|".join(sorted(classes))),
               re.compile(r"velto::mdb::(%s)\(" % "|".join(sorted(functions)))]
    problems = []
    for name, readable in zip(names, demangle(names)):
        if name in c_functions:
            continue
        if not any(pattern.match(readable) for pattern in allowed):
            problems.append("exported but not public: %s (%s)" % (readable, name))
    for name in sorted(c_functions - set(names)):
        problems.append("declared but not exported by name: %s" % name)
    for problem in problems:
        print("check_exports: " + problem)
    print("check_exports: %d symbols of %s checked against %d C functions and the classes %s"
          % (len(names), os.path.basename(args.library), len(c_functions), ", ".join(sorted(classes))))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
