// Boots Debian's OVMF under QEMU with a FAT directory of our images and a
// generated startup.nsh, and reports what a test can check afterwards: how
// the machine ended, the shell's serial output and the bytes written to the
// Super I/O index and data ports.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace firmware::testing {

// Why the machine stopped, as QMP's SHUTDOWN event tells it.
enum class Ending { kPowerOff, kReset, kNoShutdownEvent };
void PrintTo(Ending ending, std::ostream* out);

struct RunResult {
  Ending ending = Ending::kNoShutdownEvent;
  std::string serial;               // the console, escape sequences included
  std::vector<uint8_t> index_port;  // bytes written to 0x2E, in order
  std::vector<uint8_t> data_port;   // bytes written to 0x2F, in order
  // Bytes written to each further port the machine captures, in order.
  std::map<uint16_t, std::vector<uint8_t>> test_ports;
  std::string qemu_log;  // QEMU's own messages, for failure reports
  // What QEMU logged of the bus once the capture started (see
  // OvmfMachine::CaptureBusAfter), for bus_log.h to read.
  std::string bus_log;
  // The processor's registers as QEMU's monitor showed them when the run
  // was given up at its deadline; empty when it ended by itself.
  std::string registers_at_deadline;
};

// Which OVMF build a machine runs, and what QEMU needs to run it.
struct Firmware {
  std::filesystem::path code;  // read-only flash
  std::filesystem::path vars;  // the variable store each machine starts from
  std::string machine;         // the -machine value
  std::vector<std::string> extra_arguments;
};

// Debian's 64-bit OVMF with the shell, as shipped.
Firmware Ovmf64();
// The same with our drivers added to its DXE volume by the build.
Firmware Ovmf64WithDrivers();
// Debian's 64-bit OVMF with its PI SMM core (the Secure Boot build, whose
// variable store starts without keys), SleepHandlerSmm and the Framework
// SMM layer over that core added to its DXE volume by the build: `layer`
// names the variant (see tests/firmware/CMakeLists.txt).
Firmware Ovmf64Smm(const std::string& layer);
// Debian's 32-bit OVMF with our PEI modules (and the test PEIMs that play
// their partners) added to its PEI volume by the build.
Firmware Ovmf32WithPeims();

// What a run needs from the host; empty when everything is there.
std::optional<std::string> MissingHostPieces();
std::optional<std::string> MissingFirmware(const Firmware& firmware);

// One virtual machine whose variable store lives as long as the object, so
// that a scenario of several boots sees what the earlier boots stored.
class OvmfMachine {
 public:
  // images: files copied into the FAT directory. devices: extra QEMU
  // arguments, such as the PCI devices a scenario needs.
  OvmfMachine(const std::vector<std::filesystem::path>& images,
              const std::vector<std::string>& devices);
  // test_ports: ports besides 0x2E and 0x2F whose writes the run captures.
  OvmfMachine(Firmware firmware, const std::vector<std::filesystem::path>& images,
              const std::vector<std::string>& devices, const std::vector<uint16_t>& test_ports);
  ~OvmfMachine();
  OvmfMachine(const OvmfMachine&) = delete;
  OvmfMachine& operator=(const OvmfMachine&) = delete;

  // From the moment the console shows `marker` on, QEMU logs every access
  // to I/O ports nothing claims and every rejected memory access, with the
  // trace of the memory core; then the machine gets a key, so that the
  // command that printed the marker and waits for a key goes on.
  void CaptureBusAfter(std::string marker);
  // Leaves 0x2E and 0x2F without debug ports, so that their accesses, reads
  // and widths included, show in the bus log as those of unclaimed ports.
  void LeaveSuperIoPortsUnclaimed();
  // Gives up a boot `limit` after its capture started (rather than at the
  // hang guard), with the processor's registers in the result.
  void GiveUpAfterCapture(std::chrono::seconds limit);

  // Boots once and runs the shell commands, then powers off (unless a
  // command has ended the machine already).
  RunResult Boot(const std::vector<std::string>& commands);

 private:
  std::vector<std::string> Arguments() const;
  std::filesystem::path TestPortFile(uint16_t port) const;

  Firmware firmware_;
  std::filesystem::path dir_;
  std::vector<std::string> devices_;
  std::vector<uint16_t> test_ports_;
  std::string bus_marker_;
  bool super_io_debug_ports_ = true;
  std::optional<std::chrono::seconds> capture_limit_;
};

}  // namespace firmware::testing
