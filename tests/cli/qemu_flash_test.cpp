// scripts/qemu-flash as the README runs it: the drivers in Debian's 64-bit
// OVMF, "Setup" stored from the shell, the Super I/O port accesses named as
// boardsim names them. WatchdogDxe's watchdog is released only when the DXE
// signal protocol is installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "boardsim_runner.h"

namespace boardsim::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kRoot = fs::path(DOCS_DIR).parent_path();

TEST(QemuFlash, WatchdogIsReleasedOnlyWithTheSignalProtocol) {
  const fs::path flash = kRoot / "build" / "ovmf" / "OVMF_CODE_4M.drivers.fd";
  const fs::path scratch = ScratchDir("qemu-flash");
  if (RunProgram("command -v", "qemu-system-x86_64", scratch / "err").status != 0 ||
      !fs::exists(flash)) {
    GTEST_SKIP() << "QEMU or " << flash << " is missing";
  }
  const std::string script = (kRoot / "scripts" / "qemu-flash").string();
  const std::string armed =
      "    SIO dev 7 reg 0x73 (watchdog count): 0x00 -> 0xb4\n"
      "    SIO dev 7 reg 0x74 (watchdog count high): 0x00 unchanged\n"
      "    SIO dev 7 reg 0x72 (watchdog mode): 0x20 -> 0xc0\n";
  struct Case {
    std::string options, watchdog_ends;
  };
  const Case cases[] = {
      {"--signal", "  Watchdog:\n    stopped\n    counting 0xb4 (mode 0)\n    stopped\n"},
      {"",
       "    counting 0xb4 (mode 0)\n  The watchdog is left counting 0xb4 (mode 0): nothing "
       "released it.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const Outcome run = RunProgram(script, c.options, scratch / "err");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(armed), std::string::npos) << run.out;
    EXPECT_TRUE(run.out.ends_with(c.watchdog_ends)) << run.out;
  }
  fs::remove_all(scratch);
}

}  // namespace
}  // namespace boardsim::testing
