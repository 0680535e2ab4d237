"""A "Setup" read that happens once: the buffer, its size and the read's
status made static locals, so that every later call of the handler or
notification acts on the record of the first. In a PEI image, which has no
writable data, such a mutant does not link."""

import re

from source_text import indentation, whole_statements

READ = re.compile(r"\b(GetVariable|PeiGetVariable|ReadVariableGrow|ReadSetup)\s*\(")
# A local's declaration: a type, maybe pointers, a name, maybe an array
# bound and an initialiser.
DECLARATION = re.compile(r"\s*(const\s+)?[A-Za-z_]\w*(\s*\*)*\s+\**\w+(\[[^\]]*\])?(\s*=.*)?;")
DECLARED_NAME = re.compile(r"(\w+)\s*(\[[^\]]*\])?\s*(=.*)?;$")
NOT_A_TYPE = {"return", "delete", "goto", "else"}
DECLARED_READ = re.compile(r"\s*(const\s+)?[A-Za-z_]\w*(\s*\*)*\s+\w+\s*=\s*")


def setup_cache_mutants(lines):
    """(first index, span, lines replaced, operator, replacement)."""
    code = [line.split("//", 1)[0].rstrip() for line in lines]
    for index, span, text in whole_statements(lines):
        if not READ.search(text) or text.lstrip().startswith("return"):
            continue
        first = index
        while first > 0 and is_declaration(code[first - 1]) and handed_to_read(code[first - 1], text):
            first -= 1
        if first == index:
            continue  # no buffer of its own to make static
        cached = cached_read(text)
        if cached is None:
            continue
        declarations = [made_static(line) for line in code[first:index]]
        before = "\n".join(lines[first:index + span])
        yield first, index + span - first, before, "cached Setup", "\n".join(declarations + [cached])


def is_declaration(line):
    if not DECLARATION.fullmatch(line) or READ.search(line):
        return False
    return line.split()[0] not in NOT_A_TYPE


def handed_to_read(declaration, read):
    """Whether the read is handed the declared local itself or its address:
    the buffer, its size, its attributes; not a pointer it reads through."""
    name = DECLARED_NAME.search(declaration).group(1)
    return re.search(rf"[(,]\s*&?{name}\s*[,)]", read) is not None


def made_static(line):
    indent = indentation(line)
    return f"{indent}static {line[len(indent):]}"


def cached_read(text):
    """The read made to run only at the first call: a declaration made
    static, a bare call made the initialiser of a static flag."""
    if DECLARED_READ.match(text):
        return made_static(text)
    if READ.match(text.lstrip()):
        indent = indentation(text)
        call = text.strip().rstrip(";")
        return f"{indent}static const bool SetupReadOnce = ({call}, true);\n{indent}(void)SetupReadOnce;"
    return None  # an assignment to a variable declared elsewhere
