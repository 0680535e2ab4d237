// The Super I/O model on its own ports: when it listens, what it remembers,
// and how the device-7 registers drive the watchdog.
#include "host/devices/super_io.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

namespace board::devices {
namespace {

// Exercises a SuperIo directly through its index and data ports, with no bus between. The
// fixture's helpers build on one another: bytes on the index port spell the key, an index and data
// pair reaches one register, and a whole window opens, selects device 7, writes and closes. Tests
// mix port traffic with the model's own accessors, which reach registers whether or not
// configuration is open, so each path can be checked against the other.
constexpr uint16_t kIndex = SuperIo::kIndexPort;
constexpr uint16_t kData = SuperIo::kDataPort;

class SuperIoTest : public ::testing::Test {
 protected:
  void Index(std::initializer_list<uint8_t> values) {
    for (uint8_t value : values) sio_.Out(kIndex, 1, value);
  }
  void Enter() { Index({0x87, 0x01, 0x55, 0x55}); }
  void Exit() { Write(0x02, 0x02); }
  void Write(uint8_t index, uint8_t value) {
    sio_.Out(kIndex, 1, index);
    sio_.Out(kData, 1, value);
  }
  // The index byte goes out even while the chip is closed, where it counts as a key byte and can
  // spoil a key in progress.
  uint8_t Read(uint8_t index) {
    sio_.Out(kIndex, 1, index);
    return static_cast<uint8_t>(sio_.In(kData, 1));
  }
  // One configuration window on device 7 with the given writes.
  void Device7(std::initializer_list<std::pair<uint8_t, uint8_t>> writes) {
    // The select must come before the writes, since registers belong to a device. Closing at the
    // end lets the next window's key bytes be taken as a key and not as register indexes.
    Enter();
    Write(0x07, 7);
    for (auto [index, value] : writes) Write(index, value);
    Exit();
  }

  SuperIo sio_;
};

TEST_F(SuperIoTest, OnlyTheWholeKeyInOrderOpensConfiguration) {
  struct Case {
    std::initializer_list<uint8_t> writes;
    bool opens;
  };
  // A wrong byte throws away the progress made, so 0x87 0x02 0x01 0x55 0x55 stays closed. A 0x87
  // in the wrong place still counts as a new first byte, so 0x87 0x87 0x01 0x55 0x55 opens.
  for (Case c :
       {Case{{0x87, 0x01, 0x55, 0x55}, true}, Case{{0x87, 0x01, 0x55}, false},
        Case{{0x87, 0x01, 0xAA, 0x55}, false}, Case{{0x87, 0x02, 0x01, 0x55, 0x55}, false},
        Case{{0x55, 0x55, 0x87, 0x01}, false}, Case{{0x87, 0x01, 0x87, 0x01, 0x55, 0x55}, true},
        Case{{0x87, 0x87, 0x01, 0x55, 0x55}, true}}) {
    // A fresh chip per case, or an opened chip or half a key would carry into the next one.
    SuperIo sio;
    for (uint8_t value : c.writes) sio.Out(kIndex, 1, value);
    EXPECT_EQ(sio.config_mode(), c.opens) << ::testing::PrintToString(std::vector(c.writes));
  }
}

TEST_F(SuperIoTest, DataPortWritesDoNotBreakTheKeyButChangeNothing) {
  Index({0x87, 0x01});
  sio_.Out(kData, 1, 0x55);
  Index({0x55, 0x55});
  EXPECT_TRUE(sio_.config_mode());
  EXPECT_TRUE(sio_.registers().empty());
}

TEST_F(SuperIoTest, OutsideConfigurationReadsAllOnesAndIgnoresWrites) {
  // Planted past the protocol: 0x12 must survive the port writes, and the closed port must read
  // 0xFF instead of it.
  sio_.SetRegister(7, 0x71, 0x12);
  Write(0x07, 7);
  Write(0x71, 0x34);
  Write(0x72, 0xC0);
  EXPECT_EQ(Read(0x71), 0xFF);
  EXPECT_EQ(sio_.In(kIndex, 1), 0xFFu);
  EXPECT_EQ(sio_.Register(7, 0x71), 0x12);
  EXPECT_FALSE(sio_.watchdog().running);
}

TEST_F(SuperIoTest, RegistersBelongToTheSelectedDevice) {
  sio_.SetRegister(4, 0xFA, 0x5A);
  Enter();
  Write(0x07, 4);
  EXPECT_EQ(Read(0x07), 4);
  EXPECT_EQ(Read(0xFA), 0x5A);
  Write(0xFA, 0xA5);
  Write(0x07, 7);
  // While open, a register nobody wrote reads 0, unlike the 0xFF of a closed chip.
  EXPECT_EQ(Read(0xFA), 0x00);
  Write(0xFA, 0x11);
  EXPECT_EQ(sio_.Register(4, 0xFA), 0xA5);
  EXPECT_EQ(sio_.Register(7, 0xFA), 0x11);
}

TEST_F(SuperIoTest, TwoWrittenToTheExitRegisterLeavesConfiguration) {
  Enter();
  Write(0x02, 0x01);  // any other value is an ordinary register write
  EXPECT_TRUE(sio_.config_mode());
  Exit();
  EXPECT_FALSE(sio_.config_mode());
  EXPECT_EQ(Read(0x02), 0xFF);
  Enter();
  EXPECT_TRUE(sio_.config_mode());
}

TEST_F(SuperIoTest, WatchdogFollowsTheModeAndCountRegisters) {
  using Watchdog = SuperIo::Watchdog;
  Device7({{0x73, 30}, {0x74, 0}});
  EXPECT_EQ(sio_.watchdog(), Watchdog{}) << "a count alone starts nothing";

  // The 30 comes from the window before: the count register keeps its value after configuration
  // closes.
  Device7({{0x72, 0xC0}});
  EXPECT_EQ(sio_.watchdog(), (Watchdog{.running = true, .count = 30, .mode = 0}));

  // A new count reaches a watchdog that is already running, with no second mode write.
  Device7({{0x73, 200}});
  EXPECT_EQ(sio_.watchdog(), (Watchdog{.running = true, .count = 200, .mode = 0}));

  Device7({{0x72, 0x20}});
  EXPECT_FALSE(sio_.watchdog().running);

  Device7({{0x73, 5}, {0x72, 0x40}});
  EXPECT_EQ(sio_.watchdog(), (Watchdog{.running = true, .count = 5, .mode = 1}));

  Device7({{0x72, 0x80}});  // neither a stop nor a start
  EXPECT_EQ(sio_.watchdog(), (Watchdog{.running = true, .count = 5, .mode = 1}));
}

TEST_F(SuperIoTest, WatchdogRegistersOfOtherDevicesDoNothing) {
  Enter();
  Write(0x07, 4);
  Write(0x73, 9);
  Write(0x72, 0xC0);
  Exit();
  EXPECT_FALSE(sio_.watchdog().running);
}

}  // namespace
}  // namespace board::devices
