"""The host tests that load the firmware images, run straight from their
binaries (one process each, stopping at the first failure) against a chosen
image directory."""

import os
import re
import subprocess
import time

# In the order that finds most faults first: the board's exact access
# sequences, then the reports, the command line, and the unit tests.
BINARIES = ["tests/board/board_tests", "tests/report/report_tests", "tests/cli/boardsim_tests",
            "tests/unit/unit_tests"]
# Tests that cannot tell one build of the images from another.
NOT_FOR_MUTANTS = {
    # A reused board against fresh boards, both running the same images.
    "ReusedBoard.RunsRandomScenariosAsAFreshBoard",
    # Both read the firmware files made from the build's own images.
    "CompressedFlashTest.*",
    "ModuleFileTest.EveryShippedModuleHasASoundFileInTheBuild",
    # Name the source files by their place in the checkout; a mutant's images
    # are built from a copy of it.
    "BoardsimCoverageTest.*",
    "LineTableTest.*",
    "LineCoverageTest.*",
}
FAILED = re.compile(r"^\[  FAILED  \] (\S+)", re.MULTILINE)


def run_when_linked(command, environment, timeout, attempts=30):
    """Runs the test binary, waiting while a build beside the run links it
    again (the file cannot be executed meanwhile)."""
    for _ in range(attempts - 1):
        try:
            return subprocess.run(command, env=environment, capture_output=True, text=True,
                                  timeout=timeout)
        except OSError:
            time.sleep(10)
    return subprocess.run(command, env=environment, capture_output=True, text=True,
                          timeout=timeout)


class TestRun:
    def __init__(self, build):
        self.build = build
        self.timeouts = {}

    def _run(self, binary, images, timeout):
        environment = dict(os.environ)
        if images is not None:
            environment["BOARDSIM_IMAGE_DIR"] = str(images)
        command = [str(self.build / binary), "--gtest_fail_fast", "--gtest_brief=1",
                   "--gtest_filter=-" + ":".join(sorted(NOT_FOR_MUTANTS))]
        try:
            done = run_when_linked(command, environment, timeout)
        except subprocess.TimeoutExpired:
            return "timed out"
        if done.returncode == 0:
            return None
        failed = FAILED.search(done.stdout)
        if failed:
            return failed.group(1)
        return f"ended with {done.returncode}"

    def check_baseline(self):
        """The unchanged images must pass, or no mutant can be judged; how
        long each binary takes sets its time limit."""
        for binary in BINARIES:
            if not (self.build / binary).exists():
                raise SystemExit(f"mutate: {binary} is not built; run scripts/test first")
            started = time.monotonic()
            failure = self._run(binary, None, None)
            if failure:
                raise SystemExit(f"mutate: {binary} fails on the unchanged images: {failure}")
            self.timeouts[binary] = max(30.0, 10 * (time.monotonic() - started))

    def first_failure(self, images):
        for binary in BINARIES:
            failure = self._run(binary, images, self.timeouts[binary])
            if failure:
                return f"{binary.rsplit('/', 1)[1]} {failure}"
        return None
