// A board for one test: its images from the build, an optional "Setup" in
// the variable store, and helpers that pick accesses out of the trace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/board/board.h"
#include "host/board/setup_record.h"
#include "tests/test_images.h"

namespace board::testing {

inline std::filesystem::path ImageDir() {
  return TestImages();
}
inline std::filesystem::path TestImageDir() {
  return TestImages() / "test";
}

// One access as tests write them: kind, width in bits (8, 16 or 32), port
// or address, value. The width is compared with the rest: a 16-bit register
// written 8 or 32 bits wide is a different access.
struct Access {
  trace::Kind kind;
  int width;
  uint64_t where;
  uint64_t value;
  auto operator<=>(const Access&) const = default;
};

// Accesses as the expected sequences spell them. Without a width in the
// name they are byte accesses: the Super I/O chip, POST codes, the ACPI MMIO
// bytes.
inline Access Read(uint64_t address, uint8_t value) {
  return {trace::Kind::kMmioRead, 8, address, value};
}
inline Access Write(uint64_t address, uint8_t value) {
  return {trace::Kind::kMmioWrite, 8, address, value};
}
inline Access In(uint16_t port, uint8_t value) {
  return {trace::Kind::kIoIn, 8, port, value};
}
inline Access Out(uint16_t port, uint8_t value) {
  return {trace::Kind::kIoOut, 8, port, value};
}
// The PM1 and GPE0 registers are 16 bits wide.
inline Access In16(uint16_t port, uint16_t value) {
  return {trace::Kind::kIoIn, 16, port, value};
}
inline Access Out16(uint16_t port, uint16_t value) {
  return {trace::Kind::kIoOut, 16, port, value};
}
inline Access Read32(uint64_t address, uint32_t value) {
  return {trace::Kind::kMmioRead, 32, address, value};
}
inline Access Write32(uint64_t address, uint32_t value) {
  return {trace::Kind::kMmioWrite, 32, address, value};
}
// Root-bridge protocol configuration accesses, at the protocol's address
// (bus<<24 | dev<<16 | fn<<8 | reg).
inline Access PciRead32(uint64_t address, uint32_t value) {
  return {trace::Kind::kPciRead, 32, address, value};
}
inline Access PciWrite32(uint64_t address, uint32_t value) {
  return {trace::Kind::kPciWrite, 32, address, value};
}

// "io_out.16 0x804 = 0x3400".
std::string Describe(const Access& access);
void PrintTo(const Access& access, std::ostream* out);

// A hardware access of the trace as tests compare it.
Access AccessOf(const trace::Event& event);
// The accesses of one image, in order.
std::vector<Access> AccessesOf(const trace::Trace& trace, const std::string& image);
// The names of the service calls (and their statuses) one image made, in order.
std::vector<std::pair<std::string, uint64_t>> CallsOf(const trace::Trace& trace,
                                                      const std::string& image);

// Stores "Setup" (attributes 7) with the given bytes.
void StoreSetup(Board& board, std::vector<uint8_t> bytes);

// A 361-byte record of zeros with the given bytes set.
std::vector<uint8_t> SetupWith(std::initializer_list<std::pair<size_t, uint8_t>> bytes,
                               size_t size = kSetupSize);

constexpr uint64_t kEfiError = uint64_t{1} << 63;
constexpr uint64_t kBufferTooSmall = kEfiError | 5;
constexpr uint64_t kOutOfResources = kEfiError | 9;
constexpr uint64_t kNotFound = kEfiError | 14;

}  // namespace board::testing
