#!/usr/bin/env python3
"""Runs every command that README.md and docs/ show after a "$ " prompt, in
a scratch folder, and checks that it prints what the page shows.

A command's shown output is the lines after it, up to the next prompt or the
end of the block. Every shown line must come out, in order (standard output
and standard error each in their own order); a line "..." marks an excerpt,
and where a block has none the output must be exactly the lines shown.
Times and rates vary from run to run and are compared as numbers of any
value. The scratch folder holds links to the checkout's build/ and
examples/, so that a page can name build/ffs/WatchdogPei.ffs; boardsim and
fwpack are on the PATH.

usage: doc_commands.py REPOSITORY BUILD_DIR [PAGE...]
"""
import os
import pathlib
import re
import subprocess
import sys
import tempfile

# What varies between two runs of one command: times, rates, the build's
# stamp.
VARYING = [
    (re.compile(r"\b\d+(\.\d+)? s\b"), "# s"),
    (re.compile(r"\b\d+ (boots|exec)/s\b"), r"# \1/s"),
    (re.compile(r"commit [0-9a-f]{12}(\+changes)? on \d{4}-\d\d-\d\d"), "commit # on #"),
]


def normalised(line):
    line = line.rstrip()
    for pattern, replacement in VARYING:
        line = pattern.sub(replacement, line)
    return line


def code_blocks(text):
    """The lines of each fenced block."""
    block = None
    for line in text.splitlines():
        if line.startswith("```"):
            if block is None:
                block = []
            else:
                yield block
                block = None
        elif block is not None:
            block.append(line)


def examples(block):
    """(command, shown lines) for each prompt of a block; a command ending in
    a backslash goes on in the next line."""
    found = []
    lines = iter(block)
    for line in lines:
        if line.startswith("$ "):
            command = line[2:]
            while command.endswith("\\"):
                command = command[:-1] + next(lines).strip()
            found.append((command, []))
        elif found:
            found[-1][1].append(line)
    return found


def in_order(wanted, lines):
    """Whether the wanted lines occur in lines in this order; the ones left."""
    at = 0
    for line in wanted:
        while at < len(lines) and lines[at] != line:
            at += 1
        if at == len(lines):
            return False
        at += 1
    return True


def check(command, shown, folder, env):
    run = subprocess.run(command, shell=True, cwd=folder, env=env, capture_output=True,
                         text=True, timeout=300)
    out = [normalised(line) for line in run.stdout.splitlines()]
    err = [normalised(line) for line in run.stderr.splitlines()]
    shown_lines = [normalised(line) for line in shown if line.strip() != "..."]
    excerpt = len(shown_lines) != len(shown)
    problems = []
    in_out = [line for line in shown_lines if line in out]
    in_err = [line for line in shown_lines if line not in out]
    if not in_order(in_out, out) or not in_order(in_err, err):
        missing = [line for line in shown_lines if line not in out and line not in err]
        problems.append("shown lines missing or out of order: " + repr(missing[:3] or in_out[:3]))
    if not excerpt and sorted(shown_lines) != sorted(out + err):
        problems.append("the output is not exactly what is shown (mark an excerpt with ...)")
    if problems:
        return [f"$ {command}\n  " + "\n  ".join(problems) +
                "\n  got:\n    " + "\n    ".join((run.stdout + run.stderr).splitlines()[:40])]
    return []


def main():
    repository, build = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    pages = [pathlib.Path(page) for page in sys.argv[3:]] or sorted(
        [repository / "README.md"] + list((repository / "docs").rglob("*.md")))
    env = dict(os.environ)
    env["PATH"] = os.pathsep.join(
        [str(build / "tools" / "boardsim"), str(build / "tools" / "fwpack"), env["PATH"]])
    failures, commands = [], 0
    for page in pages:
        # Each page in a folder of its own: what one page's commands write,
        # the next ones of that page read.
        with tempfile.TemporaryDirectory(prefix="doc-commands-") as folder:
            os.symlink(build, pathlib.Path(folder) / "build")
            os.symlink(repository / "examples", pathlib.Path(folder) / "examples")
            for block in code_blocks(page.read_text()):
                for command, shown in examples(block):
                    commands += 1
                    for failure in check(command, shown, folder, env):
                        failures.append(f"{page.relative_to(repository)}: {failure}")
    for failure in failures:
        print(failure)
    print(f"{commands} commands shown, {len(failures)} of them not as shown")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
