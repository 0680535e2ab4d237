// The value a write replaces, as the bus records it: read from the device
// without side effects, so recording it changes nothing the firmware sees.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/devices/acpi_pm.h"
#include "host/devices/bus.h"
#include "host/devices/ecam_window.h"
#include "host/devices/pci_config_space.h"
#include "host/devices/super_io.h"

namespace board::devices {
namespace {

// Checks the old value the bus puts in the event of each write. Real device models are attached to
// one bus, the bus hands its events to a recorder that only stores them, and the tests look at the
// newest event after a write. That makes order matter: the write under test has to be the last bus
// access before the check. State is set up through the devices' own setters where possible, since
// those bypass the bus.
class Collector : public trace::Recorder {
 public:
  void Record(trace::Event event) override { events.push_back(std::move(event)); }
  std::vector<trace::Event> events;
};

class WriteOldValueTest : public ::testing::Test {
 protected:
  WriteOldValueTest() {
    pci_.AddFunction({PciConfigSpace::kRootSegment, 0x18, 3}, 0x1022, 0x1463, 0x060000);
    bus_.AttachPorts(SuperIo::kIndexPort, SuperIo::kDataPort, sio_);
    bus_.AttachPorts(Pm1Block::kStatusPort, Pm1Block::kLastPort, pm1_);
    bus_.AttachPorts(Gpe0Block::kStatusPort, Gpe0Block::kLastPort, gpe0_);
    bus_.AttachMemory(AcpiMmio::kBase, AcpiMmio::kSize, acpi_);
    bus_.AttachMemory(EcamWindow::kBase, EcamWindow::kSize, ecam_);
  }

  // Needs at least one recorded event, as back() on an empty vector is undefined. An empty result
  // means the write had no old value to give.
  std::optional<uint64_t> LastOld() const { return collector_.events.back().old; }
  // Leaves the chip open with the device selected. These writes are recorded too, so a case must
  // follow them with its own.
  void OpenSioDevice(uint8_t device) {
    for (uint8_t byte : SuperIo::kKey) bus_.PortOut(SuperIo::kIndexPort, 8, byte);
    bus_.PortOut(SuperIo::kIndexPort, 8, SuperIo::kDeviceSelect);
    bus_.PortOut(SuperIo::kDataPort, 8, device);
  }

  Collector collector_;
  // Members are built in this order: the bus needs the collector, and the ECAM window further down
  // needs the PCI space.
  Bus bus_{collector_};
  SuperIo sio_;
  Pm1Block pm1_;
  Gpe0Block gpe0_;
  AcpiMmio acpi_;
  PciConfigSpace pci_;
  EcamWindow ecam_{pci_};
};

// A button still held keeps its status bit for a counted number of reads;
// the peek behind each write must not use one of them up.
TEST_F(WriteOldValueTest, PeekLeavesAHeldPowerButtonStatusAlone) {
  pm1_.HoldPowerButtonStatus(2);
  std::vector<uint32_t> reads;
  std::vector<std::optional<uint64_t>> olds;
  // With two held reads, the rounds of read then clear see 0x0100, 0x0100 and 0. A peek that spent
  // a read would use up both in the first round.
  for (int round = 0; round < 3; ++round) {
    reads.push_back(bus_.PortIn(Pm1Block::kStatusPort, 16));
    bus_.PortOut(Pm1Block::kStatusPort, 16, Pm1Block::kPowerButtonStatus);
    olds.push_back(LastOld());
  }
  EXPECT_EQ(reads, (std::vector<uint32_t>{0x0100, 0x0100, 0x0000}));
  EXPECT_EQ(olds, (std::vector<std::optional<uint64_t>>{0x0100, 0x0100, 0x0000}));
  EXPECT_EQ(pm1_.status(), 0);
}

TEST_F(WriteOldValueTest, EachWriteRecordsWhatItsRegisterHeldOrNothing) {
  struct Case {
    std::string what;
    std::function<void()> write;
    std::optional<uint64_t> old;
  };
  const std::vector<Case> cases = {
      {"key byte", [&] { bus_.PortOut(SuperIo::kIndexPort, 8, 0x87); }, std::nullopt},
      {"SIO data while closed", [&] { bus_.PortOut(SuperIo::kDataPort, 8, 0x20); }, std::nullopt},
      {"SIO index while open",
       [&] {
         OpenSioDevice(7);
         bus_.PortOut(SuperIo::kIndexPort, 8, 0x72);
       },
       std::nullopt},
      {"SIO device select",
       [&] {
         // The old value is the 7 the helper just selected.
         OpenSioDevice(7);
         bus_.PortOut(SuperIo::kIndexPort, 8, SuperIo::kDeviceSelect);
         bus_.PortOut(SuperIo::kDataPort, 8, 4);
       },
       7},
      {"SIO register of the selected device",
       [&] {
         // The two devices hold different values at the same index, so 0x5A shows the peek
         // followed the selected device.
         sio_.SetRegister(4, 0xFA, 0x5A);
         sio_.SetRegister(7, 0xFA, 0x11);
         OpenSioDevice(4);
         bus_.PortOut(SuperIo::kIndexPort, 8, 0xFA);
         bus_.PortOut(SuperIo::kDataPort, 8, 0x00);
       },
       0x5A},
      {"PM1 control high byte",
       [&] {
         // Port + 1 is the upper byte of the 16-bit 0x1C01, hence 0x1C.
         pm1_.SetControl(0x1C01);
         bus_.PortOut(Pm1Block::kControlPort + 1, 8, 0x00);
       },
       0x1C},
      {"GPE0 status, write 1 to clear",
       [&] {
         // The old value is the whole register before the write, not just the bit being cleared.
         gpe0_.SetStatus(0x0801);
         bus_.PortOut(Gpe0Block::kStatusPort, 16, 0x0800);
       },
       0x0801},
      {"undecoded port", [&] { bus_.PortOut(0x80, 8, 0x7C); }, std::nullopt},
      {"ACPI PM register",
       [&] {
         acpi_.SetPmRegister(0xBB, 0x40);
         bus_.MmioWrite(AcpiMmio::kBase + AcpiMmio::kPmWindow + 0xBB, 8, 0x00);
       },
       0x40},
      {"ECAM of a present function",
       [&] {
         // In ECAM, device 0x18 gives 0xC0000, function 3 gives 0x3000 and the register 0x66,
         // together the offset 0xC3066. The next case's 0x500000 is bus 5.
         pci_.WriteByte({0, 0x18, 3}, 0x66, 0x56);
         bus_.MmioWrite(EcamWindow::kBase + 0xC3066, 8, 0x10);
       },
       0x56},
      {"ECAM of a bus nothing routes to",
       [&] { bus_.MmioWrite(EcamWindow::kBase + 0x500000, 32, 0); }, std::nullopt},
  };
  for (const Case& c : cases) {
    // Assigning in place keeps the object the bus is attached to. The other devices carry their
    // state over.
    sio_ = SuperIo();  // each case starts with the chip closed
    c.write();
    EXPECT_EQ(LastOld(), c.old) << c.what;
  }
}

}  // namespace
}  // namespace board::devices
