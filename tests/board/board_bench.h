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

// One access as tests write them: kind, port or address, value.
struct Access {
  trace::Kind kind;
  uint64_t where;
  uint64_t value;
  auto operator<=>(const Access&) const = default;
};

// Accesses as the expected sequences spell them.
inline Access Read(uint64_t address, uint8_t value) {
  return {trace::Kind::kMmioRead, address, value};
}
inline Access Write(uint64_t address, uint8_t value) {
  return {trace::Kind::kMmioWrite, address, value};
}
inline Access In(uint16_t port, uint8_t value) {
  return {trace::Kind::kIoIn, port, value};
}
inline Access Out(uint16_t port, uint8_t value) {
  return {trace::Kind::kIoOut, port, value};
}

std::string Describe(const Access& access);
void PrintTo(const Access& access, std::ostream* out);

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
