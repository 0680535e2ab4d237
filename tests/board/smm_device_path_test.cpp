// SleepHandlerSmm's device-path walks and SMM configuration-table lookup, as
// the cross compiler built them, called by symbol inside the shipped image.
// The image is loaded but its entry does not run: only the service capture is
// made, so that the pool is reachable.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board_bench.h"
#include "host/core/guid.h"

namespace board::testing {
namespace {

using Bytes = std::vector<uint8_t>;
using Calls = std::vector<std::pair<std::string, uint64_t>>;

constexpr char kImageName[] = "SleepHandlerSmm";
constexpr uint64_t kBootServicesData = 4;

// Paths as the walks meet them. Node payload bytes differ from one another,
// so a copy that drops or shifts a byte shows.
const Bytes kEndOnly = {0x7F, 0xFF, 0x04, 0x00};
// One 6-byte node and the end node.
const Bytes kTenBytes = {0x01, 0x01, 0x06, 0x00, 0xA1, 0xA2, 0x7F, 0xFF, 0x04, 0x00};
// One 4-byte node and the end node.
const Bytes kEightBytes = {0x04, 0x04, 0x04, 0x00, 0x7F, 0xFF, 0x04, 0x00};
// A device path of two nodes, as the device-path protocol hands it over.
const Bytes kDevicePath = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00,
                           0x00, 0x01, 0x01, 0x06, 0x00, 0x00, 0x1F, 0x7F, 0xFF, 0x04, 0x00};
const Bytes kFirstTypeZero = {0x00, 0x01, 0x06, 0x00, 0xB1, 0xB2, 0x7F, 0xFF, 0x04, 0x00};
const Bytes kFirstLengthZero = {0x01, 0x01, 0x00, 0x00, 0xC1, 0xC2, 0x7F, 0xFF, 0x04, 0x00};

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

ImageFiles SleepHandlerFiles() {
  std::optional<ImageFiles> files = ImageFiles::Find(ImageDir(), kImageName);
  if (!files) throw std::runtime_error("SleepHandlerSmm is not in " + ImageDir().string());
  return *files;
}

class SmmDevicePath : public ::testing::Test {
 protected:
  SmmDevicePath() : world_(board_.StartDxe()), image_(world_.Load(SleepHandlerFiles())) {
    Call("InitServiceGlobals", {image_.handle, core().system_table()});
  }

  core::DxeCore& core() { return world_.core(); }
  cpu::Engine& engine() { return world_.engine(); }

  uint64_t Call(std::string_view symbol, std::initializer_list<uint64_t> arguments) {
    return world_.CallSymbol(image_, symbol, std::span(arguments.begin(), arguments.size()));
  }

  // Places bytes in the core's own memory, so that only what the image
  // allocates is in the pool; null for an absent path.
  uint64_t Place(const std::optional<Bytes>& bytes) {
    if (!bytes) return 0;
    uint64_t address = core().AllocateCoreData(bytes->size());
    engine().Write(address, *bytes);
    return address;
  }

  Calls ServiceCalls() const { return CallsOf(board_.trace(), kImageName); }

  Board board_{BoardOptions{.image_dir = ImageDir()}};
  DxeWorld& world_;
  LoadedImage& image_;
};

// DevPathSize(Path) on well-formed and damaged paths.
struct SizeCase {
  std::string name;
  std::optional<Bytes> path;
  uint64_t size;
};

void PrintTo(const SizeCase& c, std::ostream* out) {
  *out << c.name;
}

class DevPathSize : public SmmDevicePath, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(DevPathSize, CountsNodesAndTheEndNode) {
  const SizeCase& c = GetParam();
  EXPECT_EQ(Call("DevPathSize", {Place(c.path)}), c.size);
}

const SizeCase kSizeCases[] = {
    {.name = "NullPath", .path = std::nullopt, .size = 0},
    {.name = "EndOnly", .path = kEndOnly, .size = 4},
    {.name = "OneNodeAndEnd", .path = kTenBytes, .size = 10},
    {.name = "TwoNodesAndEnd", .path = kDevicePath, .size = 22},
    {.name = "FirstNodeTypeZero", .path = kFirstTypeZero, .size = 0},
    {.name = "FirstNodeLengthZero", .path = kFirstLengthZero, .size = 0},
    // A node that cannot be stepped over ends the walk with what was summed,
    // without the 4 bytes of an end node.
    {.name = "LaterNodeTypeZero",
     .path =
         Bytes{0x01, 0x01, 0x06, 0x00, 0xA1, 0xA2, 0x00, 0x05, 0x08, 0x00, 0x7F, 0xFF, 0x04, 0x00},
     .size = 6},
    {.name = "LaterNodeLengthZero",
     .path =
         Bytes{0x01, 0x01, 0x06, 0x00, 0xA1, 0xA2, 0x03, 0x05, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00},
     .size = 6},
    // End nodes count as 4 bytes whatever their Length field says.
    {.name = "EndNodeTypeFF",
     .path = Bytes{0x01, 0x01, 0x06, 0x00, 0xA1, 0xA2, 0xFF, 0xFF, 0x04, 0x00},
     .size = 10},
    {.name = "EndNodeTypeFFWithLength16",
     .path = Bytes{0x01, 0x01, 0x06, 0x00, 0xA1, 0xA2, 0xFF, 0xFF, 0x10, 0x00},
     .size = 10},
    {.name = "EndNodeWithLengthZero", .path = Bytes{0x7F, 0xFF, 0x00, 0x00}, .size = 4},
    {.name = "EndNodeWithLength300", .path = Bytes{0x7F, 0xFF, 0x2C, 0x01}, .size = 4},
    // Type 0xFF ends a path only with SubType 0xFF; otherwise it is a node.
    {.name = "TypeFFOtherSubTypeIsANode",
     .path = Concat({{0xFF, 0x01, 0x06, 0x00, 0xA1, 0xA2}, kEndOnly}),
     .size = 10},
    // End-of-instance nodes are walked with their own Length.
    {.name = "EndOfInstanceNodesWalked",
     .path = Concat({{0x01, 0x01, 0x06, 0x00, 0xA1, 0xA2},
                     {0x7F, 0x01, 0x04, 0x00},
                     {0x04, 0x04, 0x04, 0x00},
                     {0x7F, 0x01, 0x08, 0x00, 0xE1, 0xE2, 0xE3, 0xE4},
                     kEndOnly}),
     .size = 26},
    // A Length above 255 uses both bytes of the field.
    {.name = "TwoByteLength",
     .path =
         [] {
           Bytes path = {0x04, 0x04, 0x04, 0x01};
           path.resize(0x104, 0x5A);
           return Concat({path, kEndOnly});
         }(),
     .size = 0x108},
};

INSTANTIATE_TEST_SUITE_P(, DevPathSize, ::testing::ValuesIn(kSizeCases),
                         [](const auto& info) { return info.param.name; });

// DevPathJoin(First, Second): the joined bytes in a new boot-services pool
// block of exactly their size, the inputs left alone.
struct JoinCase {
  std::string name;
  std::optional<Bytes> first;
  std::optional<Bytes> second;
  Bytes joined;
};

void PrintTo(const JoinCase& c, std::ostream* out) {
  *out << c.name;
}

class DevPathJoin : public SmmDevicePath, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(DevPathJoin, GivesANewPathOfTheJoinedBytes) {
  const JoinCase& c = GetParam();
  const uint64_t first = Place(c.first), second = Place(c.second);

  const uint64_t joined = Call("DevPathJoin", {first, second});

  ASSERT_NE(joined, 0u);
  EXPECT_NE(joined, first);
  EXPECT_NE(joined, second);
  EXPECT_EQ(engine().Read(joined, c.joined.size()), c.joined);
  EXPECT_EQ(core().pool().live_blocks(), 1u);
  EXPECT_EQ(core().pool().live_bytes(), c.joined.size());
  EXPECT_EQ(core().pool_type(joined), std::optional<uint32_t>(kBootServicesData));
  EXPECT_EQ(ServiceCalls(), (Calls{{"AllocatePool", 0}}));
  if (c.first) {
    EXPECT_EQ(engine().Read(first, c.first->size()), *c.first);
  }
  if (c.second) {
    EXPECT_EQ(engine().Read(second, c.second->size()), *c.second);
  }
}

const JoinCase kJoinCases[] = {
    {.name = "NullAndNull", .first = std::nullopt, .second = std::nullopt, .joined = kEndOnly},
    {.name = "NullAndPath", .first = std::nullopt, .second = kTenBytes, .joined = kTenBytes},
    {.name = "PathAndNull", .first = kTenBytes, .second = std::nullopt, .joined = kTenBytes},
    {.name = "EndOnlyAndPath", .first = kEndOnly, .second = kDevicePath, .joined = kDevicePath},
    {.name = "PathAndEndOnly", .first = kDevicePath, .second = kEndOnly, .joined = kDevicePath},
    {.name = "TenBytesAndEightBytes",
     .first = kTenBytes,
     .second = kEightBytes,
     .joined = {0x01, 0x01, 0x06, 0x00, 0xA1, 0xA2, 0x04, 0x04, 0x04, 0x00, 0x7F, 0xFF, 0x04,
                0x00}},
    {.name = "DevicePathAndFilePath",
     .first = kDevicePath,
     .second = kEightBytes,
     .joined = Concat({Bytes(kDevicePath.begin(), kDevicePath.end() - 4), kEightBytes})},
    // The first path's end node is dropped whatever its form: Type 0xFF
    // with a Length of 16.
    {.name = "FirstEndsInTypeFF",
     .first = Bytes{0x01, 0x01, 0x06, 0x00, 0xA1, 0xA2, 0xFF, 0xFF, 0x10, 0x00},
     .second = kEightBytes,
     .joined = {0x01, 0x01, 0x06, 0x00, 0xA1, 0xA2, 0x04, 0x04, 0x04, 0x00, 0x7F, 0xFF, 0x04,
                0x00}},
    // A path shorter than an end node is taken as empty: nothing of it is
    // copied and the other path comes out whole.
    {.name = "FirstTypeZeroGivesSecond",
     .first = kFirstTypeZero,
     .second = kEightBytes,
     .joined = kEightBytes},
    {.name = "FirstLengthZeroGivesSecond",
     .first = kFirstLengthZero,
     .second = kDevicePath,
     .joined = kDevicePath},
    {.name = "SecondTypeZeroGivesFirst",
     .first = kTenBytes,
     .second = kFirstTypeZero,
     .joined = kTenBytes},
    {.name = "BothDamagedGiveEndOnly",
     .first = kFirstTypeZero,
     .second = kFirstLengthZero,
     .joined = kEndOnly},
    {.name = "DamagedAndNullGiveEndOnly",
     .first = kFirstLengthZero,
     .second = std::nullopt,
     .joined = kEndOnly},
};

INSTANTIATE_TEST_SUITE_P(, DevPathJoin, ::testing::ValuesIn(kJoinCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(SmmDevicePath, CloneCopiesThePathIntoBootServicesPool) {
  const uint64_t path = Place(kDevicePath);

  const uint64_t clone = Call("DevPathClone", {path});

  ASSERT_NE(clone, 0u);
  EXPECT_NE(clone, path);
  EXPECT_EQ(engine().Read(clone, kDevicePath.size()), kDevicePath);
  EXPECT_EQ(core().pool().live_bytes(), kDevicePath.size());
  EXPECT_EQ(core().pool_type(clone), std::optional<uint32_t>(kBootServicesData));
}

TEST_F(SmmDevicePath, CloneOfNullAllocatesNothing) {
  EXPECT_EQ(Call("DevPathClone", {0}), 0u);
  EXPECT_EQ(ServiceCalls(), Calls{});
}

// An exhausted pool gives null and leaves nothing behind.
struct ExhaustedCase {
  std::string name;
  std::string_view symbol;
  std::optional<Bytes> first;
  std::optional<Bytes> second;
};

void PrintTo(const ExhaustedCase& c, std::ostream* out) {
  *out << c.name;
}

class ExhaustedPool : public SmmDevicePath, public ::testing::WithParamInterface<ExhaustedCase> {};

TEST_P(ExhaustedPool, GivesNull) {
  const ExhaustedCase& c = GetParam();
  world_.faults().Add(core::Fault{"AllocatePool", 1, kOutOfResources});
  const uint64_t first = Place(c.first), second = Place(c.second);

  EXPECT_EQ(Call(c.symbol, {first, second}), 0u);
  EXPECT_EQ(ServiceCalls(), (Calls{{"AllocatePool", kOutOfResources}}));
  EXPECT_EQ(core().pool().live_blocks(), 0u);
}

const ExhaustedCase kExhaustedCases[] = {
    {.name = "Clone", .symbol = "DevPathClone", .first = kTenBytes},
    {.name = "JoinNullAndNull", .symbol = "DevPathJoin"},
    {.name = "JoinNullAndPath", .symbol = "DevPathJoin", .second = kEightBytes},
    {.name = "JoinEndOnlyAndPath", .symbol = "DevPathJoin", .first = kEndOnly, .second = kTenBytes},
    {.name = "JoinTwoPaths", .symbol = "DevPathJoin", .first = kTenBytes, .second = kEightBytes},
};

INSTANTIATE_TEST_SUITE_P(, ExhaustedPool, ::testing::ValuesIn(kExhaustedCases),
                         [](const auto& info) { return info.param.name; });

// FindSmmConfigTable(Guid) over an SMM system table written into emulated
// memory and handed to the image through gSmmSystemTable.
constexpr uint64_t kSmstSize = 0xB8;
constexpr uint64_t kSmstEntryCount = 0xA8;
constexpr uint64_t kSmstConfigurationTable = 0xB0;
constexpr uint64_t kConfigEntrySize = 24;

const core::Guid kSmmRuntimeServices = core::Guid::Parse("395C33FE-287F-413E-A055-8088C0E1D43E");
const core::Guid kOtherTable = core::Guid::Parse("7739F24C-93D7-11D4-9A3A-0090273FC14D");
// Differs from the looked-up GUID in its last byte only.
const core::Guid kNearlyRuntimeServices = core::Guid::Parse("395C33FE-287F-413E-A055-8088C0E1D43F");

struct ConfigEntry {
  core::Guid guid;
  uint64_t table;
};

struct LookupCase {
  std::string name;
  bool smst_present;
  std::vector<ConfigEntry> entries;
  uint64_t count;  // NumberOfTableEntries, which may be fewer than the entries written
  uint64_t found;
};

void PrintTo(const LookupCase& c, std::ostream* out) {
  *out << c.name;
}

class FindSmmConfigTable : public SmmDevicePath, public ::testing::WithParamInterface<LookupCase> {
 protected:
  uint64_t PlaceSmst(const std::vector<ConfigEntry>& entries, uint64_t count) {
    uint64_t array = core().AllocateCoreData(kConfigEntrySize * (entries.size() + 1));
    for (size_t i = 0; i < entries.size(); ++i) {
      engine().Write(array + i * kConfigEntrySize, entries[i].guid.bytes);
      engine().WriteU64(array + i * kConfigEntrySize + 16, entries[i].table);
    }
    uint64_t smst = core().AllocateCoreData(kSmstSize);
    engine().Write(smst, Bytes(kSmstSize, 0));
    engine().WriteU64(smst + kSmstEntryCount, count);
    engine().WriteU64(smst + kSmstConfigurationTable, array);
    return smst;
  }
};

TEST_P(FindSmmConfigTable, FirstMatchingEntry) {
  const LookupCase& c = GetParam();
  const uint64_t smst = c.smst_present ? PlaceSmst(c.entries, c.count) : 0;
  engine().WriteU64(image_.SymbolAddress("gSmmSystemTable"), smst);
  const uint64_t guid =
      Place(Bytes(kSmmRuntimeServices.bytes.begin(), kSmmRuntimeServices.bytes.end()));

  EXPECT_EQ(Call("FindSmmConfigTable", {guid}), c.found);
  EXPECT_EQ(ServiceCalls(), Calls{});
}

const LookupCase kLookupCases[] = {
    {.name = "TwoMatchesGiveTheFirst",
     .smst_present = true,
     .entries = {{kSmmRuntimeServices, 0x11000}, {kSmmRuntimeServices, 0x22000}},
     .count = 2,
     .found = 0x11000},
    {.name = "MatchAfterAnotherEntry",
     .smst_present = true,
     .entries = {{kOtherTable, 0x11000}, {kSmmRuntimeServices, 0x22000}},
     .count = 2,
     .found = 0x22000},
    {.name = "AllSixteenBytesCompared",
     .smst_present = true,
     .entries = {{kNearlyRuntimeServices, 0x11000}, {kOtherTable, 0x22000}},
     .count = 2,
     .found = 0},
    {.name = "CountZero",
     .smst_present = true,
     .entries = {{kSmmRuntimeServices, 0x11000}},
     .count = 0,
     .found = 0},
    {.name = "EntriesBeyondTheCountIgnored",
     .smst_present = true,
     .entries = {{kOtherTable, 0x11000}, {kSmmRuntimeServices, 0x22000}},
     .count = 1,
     .found = 0},
    {.name = "NoSmmSystemTable", .smst_present = false, .entries = {}, .count = 0, .found = 0},
};

INSTANTIATE_TEST_SUITE_P(, FindSmmConfigTable, ::testing::ValuesIn(kLookupCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace board::testing
