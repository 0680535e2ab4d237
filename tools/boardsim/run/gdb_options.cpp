#include "tools/boardsim/run/gdb_options.h"

namespace boardsim {

void AddGdbOptions(CLI::App& command, GdbOptions& options) {
  CLI::Option* gdb =
      command
          .add_option("--gdb", options.address,
                      "Serve gdb's remote protocol on [HOST:]PORT (HOST 127.0.0.1 unless named; "
                      "PORT 0 picks a free one) and wait for it before the first instruction of "
                      "the --gdb-phase; the run goes on without gdb after that phase")
          ->type_name("[HOST:]PORT")
          // An empty address would quietly mean no gdb at all.
          ->check([](const std::string& address) {
            return address.empty() ? std::string("expected [HOST:]PORT, not an empty address")
                                   : std::string();
          });
  command
      .add_option("--gdb-phase", options.phase,
                  "The phase gdb debugs: pei (IA-32), dxe or smm (x86-64); default dxe")
      ->type_name("PHASE")
      ->check(CLI::IsMember({"pei", "dxe", "smm"}).description(""))
      ->needs(gdb);
  command
      .add_option("--gdb-script", options.script_file,
                  "Write a gdb command file that loads the symbols of the phase's images where "
                  "the board loads them (gdb -x FILE)")
      ->type_name("FILE")
      ->needs(gdb);
  command
      .add_option("--break-on", options.break_on,
                  "Stop gdb at the instruction that makes an access: io:PORT[=VALUE], "
                  "mmio:ADDRESS[=VALUE], pci:BUS:DEV.FN:REG[=VALUE] (BUS:DEV.FN in hex as the "
                  "report writes it, 00:18.3: bus to ff, device to 1f, function to 7; REG to "
                  "0xfff), sio:DEV:REG[=VALUE] (a write to a Super I/O register), call:SERVICE "
                  "(a service the board serves); ',read' or ',write' at the end for one "
                  "direction (repeatable)")
      ->type_name("WHAT")
      ->needs(gdb);
}

}  // namespace boardsim
