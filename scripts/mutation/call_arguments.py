"""Faults in what a call is handed: the first argument (an interface's This,
the PEI services pointer) swapped for another pointer, an attributes output
made null, a size output sent to a fresh local, a joined path replaced by
one of its halves."""

import re

from source_text import (call_arguments, calls, enclosing_function, indentation, matching_paren,
                         whole_statements)

# Interface->Member(This, ...), Interface->Part.Member(This, ...) and
# (*PeiServices)->Service(PeiServices, ...).
MEMBER_CALL = re.compile(r"(?P<object>\(\*\w+\)|\b\w+)->(?:\w+\.)*\w+\s*\(")
OUTPUT = re.compile(r"&(?P<place>\w+(?:(?:->|\.)\w+)*)")
FRESH_SIZE = "FreshSize"


def call_argument_mutants(lines):
    """(first index, span, lines replaced, operator, replacement)."""
    this_objects = interface_objects("\n".join(lines))
    for index, span, text in whole_statements(lines):
        before = "\n".join(lines[index:index + span])
        scope = enclosing_function(lines, index)
        changes = [*first_argument_changes(text, scope, this_objects),
                   *output_changes(text, scope), *half_path_changes(text)]
        for operator, after in changes:
            yield index, span, before, operator, after


def interface_objects(text):
    """The pointers that some call of the file passes as its own This."""
    found = set()
    for match in MEMBER_CALL.finditer(text):
        args = call_arguments(text, match.end() - 1)
        if args and text[args[0][0]:args[0][1]] == match["object"]:
            found.add(match["object"])
    return found


def first_argument_changes(text, scope, this_objects):
    for match in MEMBER_CALL.finditer(text):
        args = call_arguments(text, match.end() - 1)
        if not args:
            continue
        start, end = args[0]
        first = text[start:end]
        for other in other_pointers(match["object"], first, scope, this_objects):
            replacement = "nullptr" if other == "nullptr" else f"({type_of(first)})({other})"
            yield "first argument", text[:start] + replacement + text[end:]


def other_pointers(obj, first, scope, this_objects):
    """What a confused caller might pass instead of `first`."""
    services = obj.startswith("(*")
    if not (first == obj or (services and first == obj[2:-1]) or "PeiServices" in first):
        return []
    others = ["nullptr"]
    if services:
        # The table where the pointer to it is due.
        others.append(f"*{first}")
    elif first == obj:
        if re.search(r"\bPeiServices\b", scope):
            others.append("PeiServices")
        others += sorted(o for o in this_objects - {obj}
                         if not o.startswith("(*") and in_scope(o, scope))
    else:
        # A PPI whose member takes the PEI services pointer, handed itself.
        others.append(obj)
    return others


def in_scope(name, scope):
    """A global (gName) or a local or parameter declared before the call."""
    if re.fullmatch(r"g[A-Z]\w*", name):
        return True
    return re.search(rf"\w[\w\s]*\*\s*{name}\b(?!\s*->)", scope) is not None


def type_of(expression):
    cast = re.fullmatch(r"\w+_cast<(.+)>\(.*\)", expression, re.DOTALL)
    return cast.group(1) if cast else f"decltype({expression})"


def output_changes(text, scope):
    """Attributes made null, a size pointed at a fresh copy of itself."""
    for _, open_at in calls(text):
        for start, end in call_arguments(text, open_at) or []:
            argument = text[start:end]
            place = output_place(argument, scope)
            if place is None:
                continue
            if place.endswith("Attributes"):
                yield "null attributes", text[:start] + "nullptr" + text[end:]
            elif place.endswith("Size"):
                value = place if argument.startswith("&") else f"*{place}"
                fresh = f"{indentation(text)}auto {FRESH_SIZE} = {value};\n"
                yield "dummy size", fresh + text[:start] + f"&{FRESH_SIZE}" + text[end:]


def output_place(argument, scope):
    """The variable behind an output argument: `&Place`, or a pointer
    parameter of the enclosing function passed on as it is."""
    address = OUTPUT.fullmatch(argument)
    if address:
        return address["place"]
    if re.fullmatch(r"\w+", argument) and re.search(rf"\*\s*{argument}\b[,)]", scope):
        return argument
    return None


def half_path_changes(text):
    for match in re.finditer(r"(?:=|return|\()\s*DevPathJoin\(", text):
        open_at = match.end() - 1
        args = call_arguments(text, open_at)
        if not args or len(args) != 2:
            continue
        start = match.end() - len("DevPathJoin(")
        end = matching_paren(text, open_at) + 1
        for a, b in args:
            half = text[a:b]
            for replacement in (half, f"DevPathClone({half})"):
                yield "half path", text[:start] + replacement + text[end:]
