#!/usr/bin/env python3
"""Corrects the widl -Oicf proxy output for [in] arrays of VARIANTs and structures.

    fix_widl_in_arrays.py FILE EXPECT

widl describes an "[in, size_is(n)] VARIANT *" parameter (and any [in] array whose elements the
stub must build in memory: FC_BOGUS_ARRAY) as a simple reference (flags "must size, must free,
in, simple ref") whose type offset is the array itself. Wine's stub interpreter then frees the
array's elements after the call but never the array: every call leaks it in the called process
(for a gateway, every OnDataChange from an OPC server). Described as what it is, a reference
pointer (flags "must size, must free, in", type offset at the FC_RP entry that widl already
writes for the array), the interpreter frees both. The wire format is the same: a reference
pointer is not sent.

The script is strict: it stops the build when a parameter named in EXPECT (comma-separated
Interface::Method/param) does not show this shape, or another one does.
"""
import re
import sys

path, expect = sys.argv[1], set(filter(None, sys.argv[2].split(",")))
source = open(path, encoding="utf-8").read()

types_at = source.index("TypeFormatString =")
types = source[types_at:]
# Offsets of the type format string entries whose first byte is FC_BOGUS_ARRAY.
bogus_arrays = {int(m.group(1)) for m in re.finditer(r"/\* (\d+) \([^)]*\) \*/\n\s+0x21,", types)}
# The FC_RP entry that points at each offset.
reference_to = {}
for m in re.finditer(r"/\* (\d+) \*/\n\s+0x11, 0x0,\s*/\* FC_RP \*/\n\s+NdrFcShort\(0x[0-9a-f]+\),\s*/\* Offset= -?\d+ \((\d+)\) \*/", types):
    reference_to[int(m.group(2))] = int(m.group(1))

procs = source[:types_at]
parameter = re.compile(
    r"(/\* \d+ \(parameter (\w+)\) \*/\n\s+)NdrFcShort\(0x10b\),(\s*)/\* flags: must size, must free, in, simple ref \*/"
    r"(\n\s+NdrFcShort\(0x[0-9a-f]+\),[^\n]*\n\s+)NdrFcShort\((0x[0-9a-f]+)\),(\s*)/\* type offset = (\d+) \*/")
procedure = re.compile(r"/\* \d+ \(procedure (\S+)\) \*/")

found = set()
out = []
last = 0
current = None
for m in re.finditer(procedure.pattern + "|" + parameter.pattern, procs):
    if m.group(1) is not None:
        current = m.group(1)
        continue
    offset = int(m.group(8))
    if offset not in bogus_arrays:
        continue
    name = f"{current}/{m.group(3)}"
    if offset not in reference_to:
        sys.exit(f"fix_widl_in_arrays: {name}: no FC_RP entry points at type offset {offset}")
    found.add(name)
    ref = reference_to[offset]
    out.append(procs[last:m.start()])
    out.append(f"{m.group(2)}NdrFcShort(0xb),{m.group(4)}/* flags: must size, must free, in */"
               f"{m.group(5)}NdrFcShort({hex(ref)}),{m.group(7)}/* type offset = {ref} */")
    last = m.end()
out.append(procs[last:])

if found != expect:
    missing, extra = sorted(expect - found), sorted(found - expect)
    sys.exit(f"fix_widl_in_arrays: {path}: expected but not found {missing}; found but not expected {extra}")
open(path, "w", encoding="utf-8").write("".join(out) + types)
