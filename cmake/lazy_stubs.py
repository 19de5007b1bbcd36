#!/usr/bin/env python3
"""Writes the load-on-first-call stubs of one shared library.

    lazy_stubs.py [--by-path] [--hot] [--prefix P] OUT_FILE LIBRARY_FILE [SYSTEM_LIBRARY ...]

OUT_FILE (C++) gets one stub per function the library exports and the
library's table (soname, names, slots). A stub jumps through its slot; an
empty slot goes to the resolver, which opens the library by its soname and
looks the function up (qn_lazy_resolve, platform/lazy/lazy_lib.h). The stubs
are weak and hidden: they only satisfy the references of the module that
links them, never interpose on another library's own calls. A name that one
of the SYSTEM_LIBRARY files also defines (the C library's) gets no stub, so
that the module's own calls of it never reach the lazy library.
Only functions are stubbed: a reference to one of the library's data objects
finds no definition and fails the link.
--by-path: the library is one of the engine's own modules, opened by its
file's path (the resolver tries the copy beside the engine first).
--hot: for a library called on a hot road. Each slot starts at its stub's
way to the resolver, so that a stub is one jump through its slot, as a PLT
entry; the slots are then data the loader relocates (one relative
relocation a function at load) instead of zeroed memory.
--prefix P: stubs only for the functions whose names begin with P (the
library's interface, where it also exports its internal functions): a call
of another fails the link.
"""
import os
import re
import subprocess
import sys


def soname_of(path):
    out = subprocess.run(["readelf", "-dW", path], check=True, capture_output=True, text=True).stdout
    m = re.search(r"\(SONAME\)\s+Library soname: \[([^\]]+)\]", out)
    if not m:
        sys.exit(f"lazy_stubs: {path} has no soname")
    return m.group(1)


def functions_of(path):
    """The functions the library exports under their default version."""
    out = subprocess.run(["nm", "-D", "--defined-only", path], check=True, capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 3 or parts[1] not in ("T", "W", "i"):
            continue
        name = parts[2]
        if "@" in name:
            base, _, ver = name.partition("@")
            if not ver.startswith("@"):
                continue  # an older version kept for old callers: never bound by a new link
            name = base
        if name.startswith("_init") or name.startswith("_fini") or name in ("_start", "main"):
            continue
        names.add(name)
    return names


def main():
    args = sys.argv[1:]
    by_path = hot = False
    prefix = ""
    while args and args[0] in ("--by-path", "--hot", "--prefix"):
        opt = args.pop(0)
        if opt == "--prefix":
            if not args:
                sys.exit(__doc__)
            prefix = args.pop(0)
        elif opt == "--hot":
            hot = True
        else:
            by_path = True
    if len(args) < 2:
        sys.exit(__doc__)
    out, lib, system = args[0], args[1], args[2:]
    soname = soname_of(lib)
    names = functions_of(lib)
    for s in system:
        names -= functions_of(s)
    names = sorted(n for n in names if n.startswith(prefix))
    if not names:
        sys.exit(f"lazy_stubs: {lib} exports no function")
    tag = re.sub(r"[^A-Za-z0-9]", "_", soname)
    name = os.path.abspath(lib) if by_path else soname
    table, slots, tramp = f"qn_lazy_{tag}", f"qn_lazy_{tag}_slots", f"qn_lazy_{tag}_resolve"

    s = ["  .pushsection .text"]
    for i, n in enumerate(names):
        s += [f"  .weak {n}", f"  .hidden {n}", f"  .type {n},@function", "  .p2align 4", f"{n}:"]
        if hot:
            s += [f"  jmpq *{slots}+{8 * i}(%rip)"]
        else:
            s += [f"  movq {slots}+{8 * i}(%rip), %r11", "  testq %r11, %r11", f"  je .Lqn_lazy_r{i}", "  jmpq *%r11"]
        s += [f".Lqn_lazy_r{i}:", f"  movl ${i}, %r11d", f"  jmp {tramp}", f"  .size {n}, .-{n}"]
    # The resolver runs between the caller and the function: every argument
    # register (and %al of a variadic call) is kept across it. The stack is
    # 16-aligned at the call: 8 (return) + 8 (%rbp) + 56 (pushes) + 136.
    s += ["  .p2align 4", f"  .type {tramp},@function", f"{tramp}:", "  .cfi_startproc",
          "  pushq %rbp", "  .cfi_def_cfa_offset 16", "  .cfi_offset %rbp, -16", "  movq %rsp, %rbp",
          "  .cfi_def_cfa_register %rbp",
          "  pushq %rdi", "  pushq %rsi", "  pushq %rdx", "  pushq %rcx", "  pushq %r8", "  pushq %r9",
          "  pushq %rax", "  subq $136, %rsp"]
    s += [f"  movdqa %xmm{k}, {16 * k}(%rsp)" for k in range(8)]
    s += [f"  leaq {table}(%rip), %rdi", "  movl %r11d, %esi", "  call qn_lazy_resolve@PLT",
          "  movq %rax, %r11"]
    s += [f"  movdqa {16 * k}(%rsp), %xmm{k}" for k in range(8)]
    s += ["  addq $136, %rsp", "  popq %rax", "  popq %r9", "  popq %r8", "  popq %rcx", "  popq %rdx",
          "  popq %rsi", "  popq %rdi", "  popq %rbp", "  .cfi_def_cfa %rsp, 8", "  jmpq *%r11",
          "  .cfi_endproc", f"  .size {tramp}, .-{tramp}",
          "  .popsection", "  .pushsection " + (".data" if hot else ".bss"), "  .p2align 3", f"  .hidden {slots}",
          f"  .globl {slots}", f"{slots}:"]
    if hot:
        s += [f"  .quad .Lqn_lazy_r{i}" for i in range(len(names))]
    else:
        s += [f"  .zero {8 * len(names)}"]
    s += ["  .popsection"]

    blob = "".join(n + "\\0" for n in names)
    offsets, at = [], 0
    for n in names:
        offsets.append(at)
        at += len(n) + 1
    c = [f"// Load-on-first-call stubs of {soname} (generated; do not edit).",
         '#include "platform/lazy/lazy_lib.h"', "",
         "__asm__(R\"(",
         *s,
         ")\");", "",
         f'extern "C" __attribute__((visibility("hidden"))) void* {slots}[];', "",
         "namespace {",
         f"const char kNames[] = \"{blob}\";",
         "const unsigned kOffsets[] = {" + ", ".join(map(str, offsets)) + "};",
         "}  // namespace", "",
         f'extern "C" __attribute__((visibility("hidden"))) plat::lazy_lib {table};',
         f'plat::lazy_lib {table} = {{"{name}", kNames, kOffsets, {len(names)}, {slots}, {{}}}};', ""]
    with open(out, "w") as f:
        f.write("\n".join(c))


main()
