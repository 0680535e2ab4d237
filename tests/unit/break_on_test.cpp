// Breakpoints on hardware accesses: what --break-on accepts, and which
// accesses of a run each condition stops at.
#include <gtest/gtest.h>

#include "host/debug/break_on.h"

namespace board::debug {
namespace {

using trace::Event;
using trace::Kind;

constexpr uint64_t kPc = 0x10000250;

Event PortWrite(uint16_t port, uint8_t value) {
  return Event{.kind = Kind::kIoOut, .width = 8, .port = port, .value = value, .pc = kPc};
}
Event PortRead(uint16_t port, uint8_t value) {
  return Event{.kind = Kind::kIoIn, .width = 8, .port = port, .value = value, .pc = kPc};
}
Event Memory(Kind kind, uint64_t address, int width, uint64_t value) {
  return Event{.kind = kind, .width = width, .address = address, .value = value, .pc = kPc};
}

// Runs the events through a matcher of one condition; which of them stop.
std::vector<size_t> Stops(std::string_view condition, const std::vector<Event>& events) {
  BreakOnMatcher matcher({ParseBreakOn(condition)});
  std::vector<size_t> stops;
  for (size_t i = 0; i < events.size(); ++i) {
    if (matcher.Match(events[i])) stops.push_back(i);
  }
  return stops;
}

TEST(BreakOn, RefusesWhatItCannotMatch) {
  for (const char* text : {"io",
                           "io:",
                           "io:0x10000",
                           "io:0x80=",
                           "mmio:zz",
                           "pci:0:18.3",
                           "pci:0:32.0:0x10",
                           "pci:0:18.8:0x10",
                           "pci:0:18.3:0x1000",
                           "sio:7",
                           "sio:7:0x100",
                           "call:",
                           "call:GetVariable,read",
                           "smi:1",
                           "io:0x80,up",
                           "pci:0:20.0:0",
                           "pci:100:0.0:0",
                           "pci:0:1g.0:0",
                           "pci:0:18.3:0x66:1",
                           "pci::18.3:0",
                           "call:NoSuchService"}) {
    EXPECT_THROW(ParseBreakOn(text), std::invalid_argument) << text;
  }
}

// What the refusal says is what a user needs to write it right.
TEST(BreakOn, RefusalsNameTheValidForms) {
  struct Case {
    const char* text;
    const char* says;
  };
  for (const Case& c : {
           Case{"pci:0:20.0:0", "'20' is not a device number (00 to 1f)"},
           Case{"pci:100:0.0:0", "'100' is not a bus number (00 to ff)"},
           Case{"pci:0:18.8:0", "'8' is not a function number (0 to 7)"},
           Case{"pci:0:18.3:0x1000", "register '0x1000' is not a number from 0 to 0xfff"},
           Case{"pci:0:18:0x64", "BUS:DEV.FN:REG (hex, as 00:18.3:0x66)"},
           Case{"call:NoSuchService", "unknown service 'NoSuchService'; services: "},
       }) {
    try {
      ParseBreakOn(c.text);
      ADD_FAILURE() << c.text << " accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos)
          << c.text << ": " << error.what();
    }
  }
  try {
    ParseBreakOn("call:NoSuchService");
  } catch (const std::invalid_argument& error) {
    for (const char* service : {"GetVariable", "LocateProtocol", "CopyMem", "FindTable"}) {
      EXPECT_NE(std::string(error.what()).find(service), std::string::npos) << service;
    }
  }
}

// The key opens configuration mode, 0x07 selects the device; only a data
// write with device 7 and register 0x73 selected is the count.
TEST(BreakOn, SuperIoRegisterFollowsTheChipsConfigurationProtocol) {
  std::vector<Event> run = {
      PortWrite(0x2E, 0x73), PortWrite(0x2F, 0x3C),  // 0, 1: not in configuration mode
      PortWrite(0x2E, 0x87), PortWrite(0x2E, 0x01),
      PortWrite(0x2E, 0x55), PortWrite(0x2E, 0x55),  // 2-5: the key
      PortWrite(0x2E, 0x07), PortWrite(0x2F, 0x06),  // 6, 7: device 6
      PortWrite(0x2E, 0x73), PortWrite(0x2F, 0x3C),  // 8, 9: device 6's 0x73
      PortWrite(0x2E, 0x07), PortWrite(0x2F, 0x07),  // 10, 11: device 7
      PortWrite(0x2E, 0x73), PortRead(0x2F, 0x00),   // 12, 13: a read of it
      PortWrite(0x2F, 0x3C),                         // 14: the count
      PortWrite(0x2E, 0x02), PortWrite(0x2F, 0x02),  // 15, 16: configuration mode closed
      PortWrite(0x2E, 0x73), PortWrite(0x2F, 0x78),  // 17, 18: ignored by the chip
  };
  EXPECT_EQ(Stops("sio:7:0x73", run), std::vector<size_t>{14});
  EXPECT_EQ(Stops("sio:7:0x73=0x3c", run), std::vector<size_t>{14});
  EXPECT_EQ(Stops("sio:7:0x73=0x3d", run), std::vector<size_t>{});
  EXPECT_EQ(Stops("sio:7:0x73,read", run), std::vector<size_t>{13});
  EXPECT_EQ(Stops("sio:6:115", run), std::vector<size_t>{9});
  EXPECT_EQ(Stops("io:0x2f=0x3c", run), (std::vector<size_t>{1, 9, 14}));
  EXPECT_EQ(Stops("io:0x2f,read", run), std::vector<size_t>{13});
}

TEST(BreakOn, MemoryAndPciRegistersByTheBytesAnAccessCovers) {
  constexpr uint64_t kEcam = 0xE0000000;
  std::vector<Event> run = {
      Memory(Kind::kMmioRead, 0xFED80300, 32, 0x11),  // 0
      Memory(Kind::kMmioWrite, 0xFED80302, 8, 0x22),  // 1
      Memory(Kind::kMmioWrite, kEcam + (0x18 << 15) + (3 << 12) + 0x64, 16,
             0x101),  // 2: 0:18.3 0x64
      Memory(Kind::kPciWrite, (0ull << 24) | (0x18 << 16) | (3 << 8) | 0x66, 8, 0x56),  // 3
      Memory(Kind::kPciRead, (0x66ull << 32) | (0x18 << 16) | (3 << 8), 8, 0),  // 4: extended form
      Event{.kind = Kind::kCall, .name = "GetVariable", .pc = kPc},             // 5
      Event{.kind = Kind::kCall, .name = "GetVariable"},  // 6: the board's own
  };
  EXPECT_EQ(Stops("mmio:0xfed80302", run), (std::vector<size_t>{0, 1}));
  EXPECT_EQ(Stops("mmio:0xfed80303,read", run), std::vector<size_t>{0});
  EXPECT_EQ(Stops("mmio:0xfed80304", run), std::vector<size_t>{});
  EXPECT_EQ(Stops("pci:0:0x18.3:0x65", run), std::vector<size_t>{2});
  // BUS:DEV.FN is hex, as the report and --device-fault write it.
  EXPECT_EQ(Stops("pci:00:18.3:0x66", run), (std::vector<size_t>{3, 4}));
  EXPECT_EQ(Stops("pci:0:18.3:102", run), (std::vector<size_t>{3, 4}));
  EXPECT_EQ(Stops("pci:0:12.3:0x66", run), std::vector<size_t>{});
  EXPECT_EQ(Stops("pci:0:18.3:0x66,write", run), std::vector<size_t>{3});
  EXPECT_EQ(Stops("call:GetVariable", run), std::vector<size_t>{5});
}

TEST(BreakOn, MessageNamesTheConditionTheAccessAndTheInstruction) {
  BreakOnMatcher matcher({ParseBreakOn("io:0xcf9=6,write")});
  Event reset = PortWrite(0xCF9, 6);
  reset.at = "DisplayDetectDxe+0x250 ResetPlatform";
  EXPECT_EQ(matcher.Match(reset),
            "break-on io:0xcf9=6,write: 8-bit write to port 0xcf9 <- 0x6 by the instruction at "
            "0x10000250 DisplayDetectDxe+0x250 ResetPlatform");
}

}  // namespace
}  // namespace board::debug
