// gdb as a firmware engineer uses it on the virtual board: source-level
// breakpoints and steps in a DXE driver, a stop at the Super I/O write that
// arms the watchdog in PEI, and the boot's trace untouched by either.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "gdb_harness.h"

namespace boardsim::testing {
namespace {

bool Has(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex(pattern));
}

std::string Found(const std::string& text, const std::string& pattern) {
  std::smatch match;
  return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : "";
}

// The access events of a trace file, without their sequence numbers' lines
// being compared one by one by hand.
std::vector<nlohmann::json> Events(const std::filesystem::path& trace) {
  std::vector<nlohmann::json> events;
  std::istringstream lines(Slurp(trace));
  for (std::string line; std::getline(lines, line);) events.push_back(nlohmann::json::parse(line));
  return events;
}

TEST(GdbStub, StopsInADxeDriverAndTheBootEndsNormally) {
  auto dir = ScratchDir();
  std::string scenario = "boot --set ThermalLimitMode=1";
  DebugRun run = RunWithGdb(
      scenario + " --trace " + (dir / "gdb.jsonl").string(),
      // The compiler splits the function in two: the breakpoint has a
      // location in each, so the run ends at the third continue.
      {"break ApplyThermalLimit", "continue", "bt", "info registers rip", "continue", "continue"},
      dir);
  SCOPED_TRACE(run.gdb_out + "\n--- boardsim:\n" + run.boardsim_err);
  EXPECT_TRUE(Has(run.gdb_out, R"(Breakpoint 1(\.\d+)?, (0x[0-9a-f]+ in )?ApplyThermalLimit \()"));
  EXPECT_TRUE(Has(run.gdb_out, R"(#0 +(0x[0-9a-f]+ in )?ApplyThermalLimit \()"));
  EXPECT_TRUE(Has(run.gdb_out, R"(rip +0x1[0-9a-f]{7} +0x1[0-9a-f]{7} <ApplyThermalLimit)"));
  EXPECT_TRUE(Has(run.gdb_out, R"(\[Inferior 1 \(Remote target\) exited normally\])"));
  EXPECT_EQ(run.boardsim_status, 0);
  EXPECT_TRUE(Has(run.boardsim_out, "ThermalLimitDxe: ApplyThermalLimit returned"));
  EXPECT_TRUE(Has(run.boardsim_out, "Ended: completed"));

  ASSERT_EQ(RunBoardsim(scenario + " --quiet --trace " + (dir / "plain.jsonl").string(), dir), 0);
  EXPECT_EQ(Events(dir / "gdb.jsonl"), Events(dir / "plain.jsonl"));
}

// A backtrace ends in the board's return trap, named, on either processor,
// and gdb takes the script's return-trap file as its executable instead of
// warning that it has none.
TEST(GdbStub, BacktraceEndsInTheNamedReturnTrap) {
  struct Case {
    std::string arguments;
    std::string breakpoint;
  };
  for (const Case& c : {Case{"boot --gdb-phase pei", "WatchdogPeiEntry"},
                        Case{"boot --set ThermalLimitMode=1", "ApplyThermalLimit"}}) {
    auto dir = ScratchDir();
    DebugRun run =
        RunWithGdb(c.arguments, {"break " + c.breakpoint, "continue", "bt", "kill"}, dir);
    SCOPED_TRACE(c.arguments + "\n" + run.gdb_out + "\n--- boardsim:\n" + run.boardsim_err);
    EXPECT_TRUE(Has(run.gdb_out, R"(#0 +[^\n]*)" + c.breakpoint +
                                     R"([^\n]*\n#1 +0x0*10000 in BoardReturnTrap \(\)\n)"));
    EXPECT_FALSE(Has(run.gdb_out, R"(\?\? \(\))")) << "a frame without a name";
    EXPECT_FALSE(Has(run.gdb_out, "No executable has been specified"));
  }
}

// Source-level debugging needs the twins' line information; a build whose
// twins lack it has nothing for this test to check.
TEST(GdbStub, StepsADxeDriverBySourceLineAndReadsALocal) {
  if (Slurp(std::filesystem::path(IMAGE_DIR) / "unstripped/ThermalLimitDxe.efi")
          .find(".debug_line") == std::string::npos) {
    GTEST_SKIP() << "the twins carry no line information";
  }
  auto dir = ScratchDir();
  DebugRun run = RunWithGdb("boot --set ThermalLimitMode=1",
                            {"break ApplyThermalLimit", "continue", "bt", "next",
                             "info registers rip", "info locals", "continue"},
                            dir);
  SCOPED_TRACE(run.gdb_out + "\n--- boardsim:\n" + run.boardsim_err);
  EXPECT_TRUE(
      Has(run.gdb_out,
          R"(Breakpoint 1(\.\d+)?, ApplyThermalLimit[^\n]* at [^\n]*thermal_limit_dxe\.cpp:\d+)"));
  EXPECT_TRUE(Has(run.gdb_out, R"(#0 +[^\n]*ApplyThermalLimit[^\n]*thermal_limit_dxe\.cpp:\d+)"));
  EXPECT_TRUE(Has(run.gdb_out, R"(\n\d+\t+ *\S)")) << "no source line after next";
  EXPECT_TRUE(Has(run.gdb_out, R"(rip +0x1[0-9a-f]{7} +0x1[0-9a-f]{7} <ApplyThermalLimit)"));
  EXPECT_TRUE(Has(run.gdb_out, R"(SetupSize = )"));
  EXPECT_TRUE(Has(run.gdb_out, R"(exited normally)"));
  EXPECT_EQ(run.boardsim_status, 0);
}

TEST(GdbStub, StopsAtWatchdogPeiEntryAndAtTheWriteOfTheWatchdogCount) {
  auto dir = ScratchDir();
  std::string trace = " --trace " + (dir / "gdb.jsonl").string();
  DebugRun run = RunWithGdb("boot --gdb-phase pei --break-on sio:7:0x73" + trace,
                            {"break WatchdogPeiEntry", "continue", "info registers eip", "continue",
                             "x/i $pc", "p/x $al", "stepi",
                             // The arming writes the count twice; the end of PEI arms again.
                             "continue", "continue", "continue", "continue"},
                            dir);
  SCOPED_TRACE(run.gdb_out + "\n--- boardsim:\n" + run.boardsim_err);
  EXPECT_TRUE(Has(run.gdb_out, R"(Breakpoint 1(\.\d+)?, (0x[0-9a-f]+ in )?_?WatchdogPeiEntry)"));
  EXPECT_TRUE(Has(run.gdb_out, R"(eip +0x1[0-9a-f]{7} +0x1[0-9a-f]{7} <_?WatchdogPeiEntry)"));
  // The stop names the write and the instruction; gdb stands before it.
  std::string at = Found(
      run.gdb_out,
      R"(break-on sio:7:0x73: 8-bit write to port 0x2f <- 0x3c by the instruction at (0x[0-9a-f]+) WatchdogPei\+0x)");
  ASSERT_NE(at, "");
  EXPECT_TRUE(Has(run.gdb_out, "=> " + at + R"(( <[^>]+>)?:\s+out +%al,)"));
  EXPECT_TRUE(Has(run.gdb_out, R"(\$1 = 0x3c\n)")) << "the value in the register it writes";
  EXPECT_TRUE(Has(run.gdb_out, R"(exited normally)"));
  EXPECT_EQ(run.boardsim_status, 0);

  // The instruction is the one the trace names for the first write of the count.
  uint64_t trace_pc = 0;
  for (const nlohmann::json& event : Events(dir / "gdb.jsonl")) {
    if (event["kind"] == "io_out" && event["port"] == 0x2f && event["value"] == 0x3c) {
      trace_pc = event["pc"];
      break;
    }
  }
  EXPECT_EQ(std::stoull(at, nullptr, 16), trace_pc);
  ASSERT_EQ(RunBoardsim("boot --quiet --trace " + (dir / "plain.jsonl").string(), dir), 0);
  EXPECT_EQ(Events(dir / "gdb.jsonl"), Events(dir / "plain.jsonl"));
}

// The SMM copy runs in SMRAM, where the symbol script puts it; a watchpoint
// on its stack stops after the store that hits it, with the new value.
TEST(GdbStub, DebugsTheSmmCopyInSmramWithAWatchpoint) {
  auto dir = ScratchDir();
  DebugRun run = RunWithGdb("boot --event s5 --gdb-phase smm",
                            {"info registers rip", "watch -l *(long *)($rsp - 0x10)", "continue",
                             "p/x $rdx", "x/i $pc", "delete", "continue"},
                            dir);
  SCOPED_TRACE(run.gdb_out + "\n--- boardsim:\n" + run.boardsim_err);
  EXPECT_TRUE(
      Has(run.gdb_out, R"(rip +0x3[0-9a-f]{7} +0x3[0-9a-f]{7} <SleepHandlerSmmEntry[^>]*>)"));
  EXPECT_TRUE(Has(run.gdb_out, R"(Hardware watchpoint 1: -location)"));
  // The store wrote the second argument's register; gdb stands after it.
  std::string written = Found(run.gdb_out, R"(New value = (\d+)\n)");
  std::string rdx = Found(run.gdb_out, R"(\$1 = (0x[0-9a-f]+)\n)");
  ASSERT_NE(written, "");
  ASSERT_NE(rdx, "");
  EXPECT_EQ(std::stoull(written), std::stoull(rdx, nullptr, 16));
  EXPECT_TRUE(Has(run.gdb_out, R"(=> 0x3[0-9a-f]{7} <SleepHandlerSmmEntry[^+>]*\+\d+>)"));
  EXPECT_TRUE(Has(run.gdb_out, R"(exited normally)"));
  EXPECT_EQ(run.boardsim_status, 0);
  EXPECT_TRUE(Has(run.boardsim_out, "Ended: completed"));
}

// The protocol as the stub speaks it, where gdb in batch mode shows too
// little: the register set's size, memory it refuses, and an interrupt
// while the guest runs (the S3 resume's POST-code pause runs long enough).
TEST(GdbProtocol, AnswersAndStopsOnAnInterrupt) {
  auto dir = ScratchDir();
  RawGdbClient gdb("boot --boot-mode s3 --set WatchdogEnable=1 --gdb-phase pei", dir);
  ASSERT_TRUE(gdb.connected());
  EXPECT_TRUE(Has(gdb.Ask("qSupported:swbreak+"), "qXfer:features:read\\+;swbreak\\+"));
  EXPECT_EQ(gdb.Ask("?"), "T05");
  EXPECT_TRUE(Has(gdb.Ask("qXfer:features:read:target.xml:0,3fff"),
                  "^l[\\s\\S]*<architecture>i386</architecture>"));
  // Eight general registers, eip, eflags and six selectors of 4 bytes, eight
  // x87 registers of 10 and its eight control words, eight xmm and mxcsr.
  EXPECT_EQ(gdb.Ask("g").size(), 2u * (16 * 4 + 8 * 10 + 8 * 4 + 8 * 16 + 4));
  EXPECT_EQ(gdb.Ask("mfed80300,1"), "E14") << "a memory-mapped register is no memory";
  EXPECT_EQ(gdb.Ask("m0,4"), "E14") << "unmapped";
  EXPECT_EQ(gdb.Ask("M10,1:zz"), "E01");
  gdb.SendRaw("$c#63\x03");
  EXPECT_EQ(gdb.NextReply(), "T02");
  EXPECT_EQ(gdb.Ask("c"), "W00");
  EXPECT_EQ(gdb.Finish(), 0);
}

// Options that cannot work stop the command before it listens or boots.
TEST(GdbStub, RefusesBadDebuggingOptions) {
  auto dir = ScratchDir();
  const char* cases[][2] = {
      {"boot --gdb somehost:1234", "not an IPv4 address"},
      {"boot --gdb 127.0.0.1:70000", "not a port number"},
      {"boot --gdb-phase pei", "requires --gdb"},
      {"boot --gdb 127.0.0.1:0 --gdb-phase bds", "bds"},
      {"boot --gdb 127.0.0.1:0 --break-on sio:7", "DEV:REG"},
      {"boot --gdb 127.0.0.1:0 --break-on pci:0:18:0x64", "BUS:DEV.FN:REG"},
      {"boot --gdb 127.0.0.1:0 --break-on port:0x80", "not io, mmio, pci, sio or call"},
      {"boot --gdb 127.0.0.1:0 --break-on call:GetVariable,write", "call: takes"},
      {"boot --gdb ''", "not an empty address"},
      {"boot --gdb 127.0.0.1:0 --break-on call:NoSuchService",
       "unknown service 'NoSuchService'; services: "},
      {"boot --gdb 127.0.0.1:0 --break-on pci:0:20.0:0", "'20' is not a device number"},
      {"boot --gdb 127.0.0.1:0 --break-on pci:0:18.3:0x1000", "from 0 to 0xfff"},
  };
  for (auto [arguments, message] : cases) {
    SCOPED_TRACE(arguments);
    EXPECT_EQ(RunBoardsim(arguments, dir), 2);
    EXPECT_TRUE(Has(Slurp(dir / "plain.err"), message)) << Slurp(dir / "plain.err");
  }
}

}  // namespace
}  // namespace boardsim::testing
