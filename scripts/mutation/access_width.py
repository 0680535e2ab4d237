"""Accesses made one size wider or narrower: a port read or write of 8 bits
made 16 and back, a byte-wide memory-mapped access made 16 bits wide, a PCI
configuration access of half the width.

The layer has 16-bit port primitives but only byte-wide memory-mapped ones,
so a widened memory access is written out as the volatile 16-bit access that
a 16-bit primitive would make, and the primitive itself is widened too.
Nothing is widened to 32 bits: there are no 32-bit primitives, and a 32-bit
PCI access into a module's 4-byte buffer is already the widest."""

import re

from source_text import call_arguments, matching_paren

WIDE_POINTER = "*reinterpret_cast<volatile UINT16*>(static_cast<UINTN>({}))"
# The byte-wide primitive's own pointer, in mmio.h.
BYTE_POINTER = "reinterpret_cast<volatile UINT8*>"
PCI_WIDTHS = ["EfiPciWidthUint8", "EfiPciWidthUint16", "EfiPciWidthUint32"]


def width_mutants(statement):
    """(operator, new statement) for each access of `statement` made wider
    or narrower."""
    yield from call_width_mutants(statement)
    for match in re.finditer(re.escape(BYTE_POINTER), statement):
        yield "widen access", (statement[:match.start()] + "reinterpret_cast<volatile UINT16*>" +
                               statement[match.end():])
    for match in re.finditer(r"\bEfiPciWidthUint(8|16|32)\b", statement):
        position = PCI_WIDTHS.index(match.group(0))
        if position > 0:
            yield "narrow access", (statement[:match.start()] + PCI_WIDTHS[position - 1] +
                                    statement[match.end():])


def call_width_mutants(statement):
    """Each call of a port or memory-mapped primitive made one size off."""
    for name, open_at in primitive_calls(statement):
        args = call_arguments(statement, open_at)
        if args is None:
            continue
        close_at = matching_paren(statement, open_at)
        before, after = statement[:open_at - len(name)], statement[close_at + 1:]
        texts = [statement[a:b] for a, b in args]
        for operator, call in changed_calls(name, statement[open_at + 1:close_at], texts):
            yield operator, before + call + after
        if name == "MmioStore8" and len(texts) == 2:
            widened = widened_store(texts, before, after)
            if widened:
                yield "widen access", widened


def primitive_calls(statement):
    for match in re.finditer(r"\b(PortIn8|PortIn16|PortOut8|PortOut16|MmioLoad8|MmioStore8)\(",
                             statement):
        yield match.group(1), match.end() - 1


def changed_calls(name, inner, args):
    """(operator, replacement) of one call to a port or memory primitive."""
    if name == "PortIn8":
        yield "widen access", f"static_cast<UINT8>(PortIn16({inner}))"
    elif name == "PortOut8":
        yield "widen access", f"PortOut16({inner})"
    elif name == "PortIn16":
        yield "narrow access", f"PortIn8({inner})"
    elif name == "PortOut16" and len(args) == 2:
        yield "narrow access", f"PortOut8({args[0]}, static_cast<UINT8>({args[1]}))"
    elif name == "MmioLoad8" and len(args) == 1:
        yield "widen access", f"static_cast<UINT8>({WIDE_POINTER.format(args[0])})"


def widened_store(args, before, after):
    """The statement with a 16-bit store of the byte, where the store is a
    statement of its own or the returned value is a plain name (C++20
    deprecates using the value of a volatile assignment); else None."""
    store = f"{WIDE_POINTER.format(args[0])} = static_cast<UINT8>({args[1]})"
    if not before.strip() and after == ";":
        return before + store + after
    if before.strip() == "return" and after == ";" and re.fullmatch(r"\w+", args[1]):
        indent = before[:len(before) - len(before.lstrip())]
        return f"{indent}{store}; return {args[1]};"
    return None
