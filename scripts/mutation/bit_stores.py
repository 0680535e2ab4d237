"""Faults in how bits are written back: a clear made a toggle, a set made a
plain store, a plain store to a record's byte made a set."""

import re

from source_text import matching_paren

# Reads of a register whose value a read-modify-write then masks.
LOAD = re.compile(r"\b(MmioLoad8|PmRegRead|SioReadReg|PortIn8|PortIn16)\(")
LOAD_TYPE = {"PortIn16": "UINT16"}
# Writes of a register, whose value may be a masked read.
STORE = re.compile(r"\b(MmioStore8|PmRegWrite|SioWriteReg|PortOut8|PortOut16)\(")
STORE_TYPE = {"PortOut16": "UINT16"}
NAME_OR_LITERAL = re.compile(r"(0[xX][0-9a-fA-F]+|\d+)[uU]?|\w+")
# A store to a member or element of a record: Table->Field, Entry.Value,
# Setup[Offset], at the start of a statement or after an if's condition.
RECORD_STORE = re.compile(
    r"(?:^\s*|\)\s)(?P<target>\w+(?:(?:->|\.)\w+|\[[^\]]*\])+) = (?P<value>[^;]+);")


def bit_store_mutants(code):
    """(operator, new line) for one line of code."""
    yield from toggles_for_clears(code)
    for match in re.finditer(r" \|= ", code):
        yield "= for |=", code[:match.start()] + " = " + code[match.end():]
    for match in RECORD_STORE.finditer(code):
        if stores_a_value(match["value"]):
            yield "|= for =", code[:match.end("target")] + " |= " + code[match.start("value"):]


def stores_a_value(value):
    """Not an address or a call's result: OR-ing those does not compile or
    is no fault of this kind."""
    value = value.strip()
    if value.startswith("&"):
        return False
    return all(name.endswith("_cast") for name in re.findall(r"\b(\w+)\s*\(", value))


def toggles_for_clears(code):
    """`x & ~m` (a read-modify-write's clear) made `x ^ m`, and so `&= ~m`;
    the keep-mask of a register read made its complement's toggle."""
    for match in re.finditer(r" &(=?) ", code):
        mask_at = match.end()
        cleared = complemented(code, mask_at)
        if cleared is not None:
            bits, end = cleared
            yield "toggle for clear", code[:match.start()] + f" ^{match.group(1)} " + bits + code[end:]
            continue
        width = None if match.group(1) else masked_width(code, match.start())
        keep = NAME_OR_LITERAL.match(code, mask_at)
        if width and keep:
            toggled = complement_of(keep.group(0), width)
            yield "toggle for clear", code[:match.start()] + " ^ " + toggled + code[keep.end():]


def complemented(code, at):
    """(the bits, end) of `~bits` or `static_cast<T>(~bits)` at `at`."""
    simple = re.compile(r"~(\w+|\([^()]*\))").match(code, at)
    if simple:
        return simple.group(1), simple.end()
    cast = re.compile(r"static_cast<\w+>\(~").match(code, at)
    if cast:
        close_at = matching_paren(code, cast.end() - 2)
        if close_at is not None:
            return code[cast.end():close_at], close_at + 1
    return None


def masked_width(code, at):
    """The type of the register value masked at `at`: a register read right
    before the mask, or a value written back by a store (SioUpdateReg's own
    read-modify-write); None for any other AND, such as a test of a bit."""
    load = load_before(code, at)
    if load is not None:
        return LOAD_TYPE.get(load, "UINT8")
    for match in STORE.finditer(code):
        close_at = matching_paren(code, match.end() - 1)
        if close_at is not None and match.end() < at < close_at:
            return STORE_TYPE.get(match.group(1), "UINT8")
    return None


def load_before(code, at):
    """The register read whose call ends just before `at`, or None."""
    if at == 0 or code[at - 1] != ")":
        return None
    for match in LOAD.finditer(code):
        if matching_paren(code, match.end() - 1) == at - 1:
            return match.group(1)
    return None


def complement_of(keep, type_name):
    """The bits that `& keep` clears, as a literal or a cast of `~keep`."""
    literal = re.fullmatch(r"(0[xX][0-9a-fA-F]+|\d+)[uU]?", keep)
    if literal:
        bits = 16 if type_name == "UINT16" else 8
        value = int(literal.group(1), 0)
        return f"0x{~value & ((1 << bits) - 1):0{bits // 4}X}"
    return f"static_cast<{type_name}>(~{keep})"
