// The trace names the instruction behind every access and service call of a
// default boot, and what the calls asked for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "board_bench.h"
#include "host/image/pe_image.h"

namespace board::testing {
namespace {

using ::testing::StartsWith;

class TraceSitesTest : public ::testing::Test {
 protected:
  TraceSitesTest() : board_({.image_dir = ImageDir()}) {
    StoreSetup(board_, SetupWith({{278, 1}, {279, 0x50}}));
    board_.Boot();
  }

  // The image's bytes as loaded, at an offset that `at` names.
  uint8_t CodeByte(const std::string& image, uint64_t offset) {
    auto found = code_.find(image);
    if (found == code_.end()) {
      image::PeImage pe = image::PeImage::ReadFile(ImageDir() / (image + ".efi"));
      found = code_.emplace(image, pe.Load(pe.image_base())).first;
    }
    return found->second.at(offset);
  }

  Board board_;
  std::map<std::string, std::vector<uint8_t>> code_;
};

// "Image+0xOFFSET Function" split into its parts.
struct Site {
  std::string image;
  uint64_t offset;
  std::string function;
};
Site Parse(const std::string& at) {
  size_t plus = at.find('+'), space = at.find(' ');
  return {at.substr(0, plus), std::stoull(at.substr(plus + 1, space - plus - 1), nullptr, 16),
          space == std::string::npos ? "" : at.substr(space + 1)};
}

// The width the trace gives a port access is the port instruction's own: a
// byte form (E4 E6 EC EE), or a word with the operand-size prefix, else a
// doubleword. Checked on a default boot and on an S3 SMI, whose handler
// makes the word accesses to GPE0.
TEST_F(TraceSitesTest, EveryPortAccessNamesItsPortInstructionAndItsWidth) {
  Board smi({.image_dir = ImageDir(), .os_events = {Smi::kS3}});
  StoreSetup(smi, SetupWith({}));
  smi.Boot();
  std::set<int> widths;
  for (const Board* board : {&board_, &smi}) {
    for (const trace::Event& event : board->trace().events()) {
      if (!event.port) continue;
      ASSERT_TRUE(event.pc) << trace::ToJson(event);
      Site site = Parse(std::string(event.at));
      EXPECT_EQ(site.image, event.image) << event.at;
      EXPECT_FALSE(site.function.empty()) << event.at;
      uint8_t opcode = CodeByte(site.image, site.offset);
      bool word = opcode == 0x66;
      if (word) opcode = CodeByte(site.image, site.offset + 1);
      bool out = opcode == 0xE6 || opcode == 0xE7 || opcode == 0xEE || opcode == 0xEF;
      bool in = opcode == 0xE4 || opcode == 0xE5 || opcode == 0xEC || opcode == 0xED;
      EXPECT_TRUE(event.kind == trace::Kind::kIoOut ? out : in) << trace::ToJson(event);
      bool byte_form = (opcode & 1) == 0;
      EXPECT_EQ(event.width, byte_form ? 8 : word ? 16 : 32) << trace::ToJson(event);
      widths.insert(event.width);
    }
  }
  EXPECT_TRUE(widths.contains(8) && widths.contains(16));
}

// The driver reads a register with one instruction and writes it back with
// another: the two accesses name different instructions of the function.
TEST_F(TraceSitesTest, ReadAndWriteBackNameTheirOwnInstructions) {
  std::vector<const trace::Event*> thermal;
  for (const trace::Event& event : board_.trace().events()) {
    if (event.image == "ThermalLimitDxe" && event.is_access()) thermal.push_back(&event);
  }
  ASSERT_GE(thermal.size(), 2u);
  EXPECT_EQ(thermal[0]->kind, trace::Kind::kMmioRead);
  EXPECT_EQ(thermal[1]->kind, trace::Kind::kMmioWrite);
  EXPECT_EQ(thermal[0]->address, thermal[1]->address);
  EXPECT_NE(thermal[0]->pc, thermal[1]->pc);
  for (const trace::Event* event : thermal) {
    EXPECT_THAT(event->at, StartsWith("ThermalLimitDxe+0x"));
    EXPECT_EQ(Parse(std::string(event->at)).function, "ApplyThermalLimit");
  }
}

TEST_F(TraceSitesTest, ServiceCallsCarryTheirCallerAndArguments) {
  std::set<std::string> readers;
  for (const trace::Event& event : board_.trace().events()) {
    if (event.kind != trace::Kind::kCall || event.name != "GetVariable") continue;
    std::map<std::string, std::string> decoded;
    for (const trace::Detail& detail : event.decoded) {
      decoded[detail.key] = detail.number ? std::to_string(*detail.number) : detail.text;
    }
    EXPECT_EQ(decoded["variable"], "Setup") << trace::ToJson(event);
    EXPECT_EQ(decoded["guid"], "SetupVariable");
    // A reader that asks with a short buffer first learns the size it needs.
    EXPECT_EQ(decoded["status_name"],
              event.status == kBufferTooSmall ? "EFI_BUFFER_TOO_SMALL" : "EFI_SUCCESS");
    // A call instruction (FF /2 or E8) at the reported address.
    Site site = Parse(std::string(event.at));
    uint8_t opcode = CodeByte(site.image, site.offset);
    EXPECT_TRUE(opcode == 0xFF || opcode == 0xE8) << event.at;
    readers.insert(site.image);
  }
  EXPECT_TRUE(readers.count("WatchdogPei") && readers.count("ThermalLimitDxe"));
}

// A service call names the caller's call instruction in its image (a tail
// call, whose return address follows no call of the image, names none),
// also when the service runs image code before it returns: the SMM base
// protocol's Register runs the driver's entry in SMM.
TEST_F(TraceSitesTest, ServiceCallsNameTheCallInstructionOfTheirImage) {
  Board smi({.image_dir = ImageDir(), .os_events = {Smi::kS3, Smi::kS4, Smi::kPowerButton}});
  StoreSetup(smi, SetupWith({}));
  smi.Boot();
  std::set<std::string> registered_by;
  for (const Board* board : {&board_, &smi}) {
    for (const trace::Event& event : board->trace().events()) {
      if (event.kind != trace::Kind::kCall || !event.pc) continue;
      Site site = Parse(std::string(event.at));
      EXPECT_EQ(site.image, event.image) << trace::ToJson(event);
      uint8_t opcode = CodeByte(site.image, site.offset);
      EXPECT_TRUE(opcode == 0xFF || opcode == 0xE8) << trace::ToJson(event);
      if (event.name == "Register") registered_by.insert(site.function);
    }
  }
  EXPECT_EQ(registered_by, std::set<std::string>{"SmmDriverBootstrap"});
}

}  // namespace
}  // namespace board::testing
