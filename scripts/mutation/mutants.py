"""The mutants of one firmware source file: one small change each, of the kinds
this code's real faults take."""

import re
from dataclasses import dataclass

from access_width import width_mutants
from bit_stores import bit_store_mutants
from call_arguments import call_argument_mutants
from setup_cache import setup_cache_mutants
from source_text import (code_lines, in_template_arguments, matching_paren, statements,
                         whole_statements)

# Calls that are one hardware access each, or one window of them.
HARDWARE_CALL = re.compile(
    r"\b(PortOut(8|16|32)|PortIn(8|16|32)|MmioStore8|MmioLoad8|PmRegWrite|PmRegRead|"
    r"Sio(EnterConfig|ExitConfig|SelectDevice|WriteReg|ReadReg|UpdateReg)|"
    r"Watchdog(Arm|Disarm)|PciEcam\w*|EcamWrite\w*|EcamRead\w*)\s*\(")
# A service call through a table or an interface: Services->Member(...).
SERVICE_CALL = re.compile(r"\b\w+->\w+\s*\(")
# A read-modify-write: Store(A, Load(A) OP X) becomes Store(A, X).
READ_MODIFY_WRITE = re.compile(
    r"\b(?P<store>MmioStore8|PortOut(?:8|16|32)|PmRegWrite)\((?P<where>[^,]+), "
    r"(?P<load>MmioLoad8|PortIn(?:8|16|32)|PmRegRead)\((?P=where)\) (?P<op>[&|]) (?P<bits>.+)\);")
SIO_UPDATE = re.compile(r"\bSioUpdateReg\((?P<reg>[^,]+), (?P<keep>[^,]+), ")
INTEGER = re.compile(r"(?<![\w.])(0[xX][0-9a-fA-F]+|\d+)([uU]?[lL]{0,2})(?![\w.])")
CONDITION = re.compile(r"\b(if|while) \(")
STATUS_RETURN = re.compile(r"\breturn (EFI_\w+|Status);")
# Every kind of change, by the name a mutant's `operator` carries.
OPERATORS = ["constant", "operator", "drop ~", "plain store", "negate", "status", "delete", "swap",
             "widen access", "narrow access", "toggle for clear", "= for |=", "|= for =",
             "cached Setup", "first argument", "null attributes", "dummy size", "half path"]
# A line with this many integers is data, mutated at its ends only.
DATA_ROW = 4
OTHER_STATUS = {"EFI_SUCCESS": "EFI_NOT_FOUND", "Status": "EFI_SUCCESS"}
SWAPPED = [(" & ", " | "), (" | ", " & "), (" &= ", " |= "), (" |= ", " &= "), (" < ", " <= "),
           (" <= ", " < "), (" > ", " >= "), (" >= ", " > "), (" == ", " != "), (" != ", " == ")]


@dataclass
class Mutant:
    module: str
    path: str
    line: int  # from 1
    operator: str
    before: str  # the lines the mutant replaces, as one text
    after: str
    span: int = 1  # how many lines `before` covers

    def apply(self, text):
        lines = text.split("\n")
        first = self.line - 1
        current = "\n".join(lines[first:first + self.span])
        if current != self.before:
            raise ValueError(f"{self.path}:{self.line} changed since the mutants were made")
        lines[first:first + self.span] = [self.after] if self.after else []
        return "\n".join(lines)

    def one_line(self):
        before = " ".join(self.before.split())
        after = " ".join(self.after.split()) or "(deleted)"
        return f"{self.path}:{self.line} [{self.operator}] {before}  ->  {after}"

    def describe(self):
        return {"module": self.module, "file": self.path, "line": self.line,
                "operator": self.operator, "before": self.before, "after": self.after}


def constant_changes(value_text):
    """+1, -1 and the top bit flipped, as a constant of the same form."""
    value = int(value_text, 16) if value_text.lower().startswith("0x") else int(value_text)
    as_hex = value_text.lower().startswith("0x")
    changes = {value + 1, value ^ (1 << max(value.bit_length() - 1, 0))}
    if value > 0:
        changes.add(value - 1)
    changes.discard(value)
    for changed in sorted(changes):
        yield f"{changed:#x}" if as_hex else str(changed)


def single_line_mutants(code, data):
    """(operator, new line) for each change of one line; `data` for a file of
    table data, whose lines are rows."""
    # Template arguments size the records: a change there fails the build's
    # layout checks rather than making a fault.
    literals = [m for m in INTEGER.finditer(code) if not in_template_arguments(code, m.start())]
    if literals and (data or len(literals) >= DATA_ROW):
        # A row of table data or a GUID: one value changed shows whether the
        # tests hold the row at all.
        first = literals[0]
        value = first.group(1)
        changed = int(value, 16) + 1 if value.lower().startswith("0x") else int(value) + 1
        text = f"{changed:#x}" if value.lower().startswith("0x") else str(changed)
        yield "constant", code[:first.start(1)] + text + code[first.end(1):]
        literals = []
    for match in literals:
        for changed in constant_changes(match.group(1)):
            yield "constant", code[:match.start(1)] + changed + code[match.end(1):]
    for old, new in SWAPPED:
        start = code.find(old)
        while start != -1:
            yield "operator", code[:start] + new + code[start + len(old):]
            start = code.find(old, start + 1)
    for match in re.finditer(r"~(?=[\w(])", code):
        yield "drop ~", code[:match.start()] + code[match.end():]
    match = READ_MODIFY_WRITE.search(code)
    if match:
        plain = f"{match['store']}({match['where']}, {match['bits']});"
        yield "plain store", code[:match.start()] + plain + code[match.end():]
    match = SIO_UPDATE.search(code)
    if match and match["keep"].strip() != "0x00":
        yield "plain store", code[:match.start("keep")] + "0x00" + code[match.end("keep"):]
    for match in CONDITION.finditer(code):
        opened = match.end()
        closing = matching_paren(code, opened - 1)
        if closing is not None:
            inner = code[opened:closing]
            yield "negate", code[:opened] + f"!({inner})" + code[closing:]
    for match in STATUS_RETURN.finditer(code):
        other = OTHER_STATUS.get(match.group(1), "EFI_SUCCESS")
        yield "status", code[:match.start(1)] + other + code[match.end(1):]


def is_access_or_call(statement):
    text = statement.strip()
    if text.startswith(("return", "if", "for", "while", "const", "static", "constexpr")):
        return False
    if "=" in text.split("(", 1)[0]:
        return False  # the result is kept: deleting it makes a build error or a different fault
    return bool(HARDWARE_CALL.match(text) or SERVICE_CALL.match(text))


def statement_mutants(lines):
    """Deleted accesses and calls, and adjacent accesses swapped."""
    found = [(i, span, text) for i, span, text in statements(lines) if is_access_or_call(text)]
    for i, span, text in found:
        yield i, span, text, "delete", ""
    for (i, span, text), (j, span2, text2) in zip(found, found[1:]):
        if j == i + span and text.strip() != text2.strip() and HARDWARE_CALL.match(
                text.strip()) and HARDWARE_CALL.match(text2.strip()):
            yield i, span + span2, text + "\n" + text2, "swap", text2 + "\n" + text


def mutants_of(module, path, text):
    lines = text.split("\n")
    result = []
    for index, code in code_lines(text):
        seen = set()
        data = "tables" in path.parts
        # The table data is built at compile time; its stores are no patching.
        changes = [*single_line_mutants(code, data), *([] if data else bit_store_mutants(code))]
        for operator, changed in changes:
            if changed == code or changed in seen:
                continue
            seen.add(changed)
            comment = lines[index][len(code):]
            result.append(
                Mutant(module, str(path), index + 1, operator, lines[index], changed + comment))
    for index, span, before, operator, after in [*statement_mutants(lines),
                                                  *new_statement_mutants(lines)]:
        result.append(Mutant(module, str(path), index + 1, operator, before, after, span))
    return result


def new_statement_mutants(lines):
    """The kinds of fault that take a whole statement, or several."""
    for index, span, text in whole_statements(lines):
        before = "\n".join(lines[index:index + span])
        for operator, after in dict.fromkeys(width_mutants(text)):
            yield index, span, before, operator, after
    yield from setup_cache_mutants(lines)
    yield from call_argument_mutants(lines)
