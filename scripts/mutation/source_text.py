"""Reading firmware C++ as text: which lines are code, where a parenthesis
closes, the arguments of a call, whole statements and the function around a
line. Good enough for this code base's own style, not for C++ at large."""

import re

KEYWORDS = {"if", "for", "while", "switch", "return", "sizeof", "static_cast",
            "reinterpret_cast", "const_cast", "decltype"}


def code_lines(text):
    """(index, code) for each line worth mutating: no comments, preprocessor
    lines, compile-time checks or includes."""
    in_block_comment = False
    in_check = False
    for index, line in enumerate(text.split("\n")):
        stripped = line.strip()
        if in_check or stripped.startswith("static_assert"):
            in_check = not stripped.endswith(";")
            continue
        if in_block_comment:
            in_block_comment = "*/" not in stripped
            continue
        if stripped.startswith("/*"):
            in_block_comment = "*/" not in stripped
            continue
        if not stripped or stripped.startswith(("//", "#", "static_assert")):
            continue
        code = line.split("//", 1)[0].rstrip()
        if "static_assert" in code or "alignas" in code:
            continue
        yield index, code


def matching_paren(text, open_at):
    depth = 0
    for index in range(open_at, len(text)):
        depth += {"(": 1, ")": -1}.get(text[index], 0)
        if depth == 0:
            return index
    return None


def in_template_arguments(code, position):
    depth = 0
    for index in range(position - 1, -1, -1):
        if code[index] == ">":
            depth += 1
        elif code[index] == "<" and index > 0 and (code[index - 1].isalnum() or
                                                    code[index - 1] == "_"):
            if depth == 0:
                return True
            depth -= 1
        elif code[index] in "(){};=":
            if depth == 0:
                return False
    return False


def call_arguments(text, open_at):
    """(start, end) of each argument, stripped of spaces, of the call whose
    '(' is at open_at; None when the call does not close in `text`."""
    close_at = matching_paren(text, open_at)
    if close_at is None:
        return None
    spans = []
    depth = 0
    start = open_at + 1
    for index in range(open_at + 1, close_at + 1):
        char = text[index]
        if char in "([{":
            depth += 1
        elif char in ")]}" and depth > 0:
            depth -= 1
        elif (char == "," and depth == 0) or index == close_at:
            spans.append(stripped_span(text, start, index))
            start = index + 1
    return [span for span in spans if span[0] < span[1]]


def stripped_span(text, start, end):
    while start < end and text[start].isspace():
        start += 1
    while end > start and text[end - 1].isspace():
        end -= 1
    return start, end


def calls(text):
    """(name, position of its '(') of every call in `text`, casts and
    keywords left out."""
    for match in re.finditer(r"\b(\w+)\s*\(", text):
        if match.group(1) not in KEYWORDS:
            yield match.group(1), match.end() - 1


def statements(lines):
    """(first index, span, text) of each statement that starts a line and ends
    with ';' within a few lines."""
    index = 0
    while index < len(lines):
        line = lines[index]
        if line.strip() and not line.strip().startswith(("//", "#", "}", "{")):
            for span in range(1, 5):
                if index + span > len(lines):
                    break
                text = "\n".join(lines[index:index + span])
                if text.rstrip().endswith(";") and text.count("(") == text.count(")"):
                    yield index, span, text
                    break
        index += 1


def whole_statements(lines):
    """Like `statements`, but each line belongs to one statement at most, and
    a statement never runs over a brace or a blank line. Comments are cut."""
    code = [line.split("//", 1)[0].rstrip() for line in lines]
    index = 0
    while index < len(code):
        span = statement_span(code, index)
        if span:
            yield index, span, "\n".join(code[index:index + span])
            index += span
        else:
            index += 1


def statement_span(code, index):
    if not code[index].strip() or code[index].strip().startswith(("#", "}", "{")):
        return 0
    for span in range(1, 5):
        last = code[index + span - 1] if index + span <= len(code) else ""
        if not last.strip() or last.endswith(("{", "}")) and span > 1:
            return 0
        text = "\n".join(code[index:index + span])
        if text.endswith(";") and text.count("(") == text.count(")"):
            return span
        if last.endswith(("{", "}")):
            return 0
    return 0


def enclosing_function(lines, index):
    """The text from the start of the function holding line `index` (its
    signature, which begins in the first column) up to that line."""
    for start in range(index, -1, -1):
        line = lines[start]
        if line[:1].isalpha() and "(" in line:
            return "\n".join(lines[start:index + 1])
    return "\n".join(lines[:index + 1])


def indentation(line):
    return line[:len(line) - len(line.lstrip())]
