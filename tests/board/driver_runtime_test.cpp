// The 64-bit driver runtime as the cross compiler built it, called by symbol
// inside RuntimeProbeDxe: the variable read that sizes its own buffer, the
// one-time capture of the service tables and the watch for installations.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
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

using Calls = std::vector<std::pair<std::string, uint64_t>>;

constexpr char kProbeName[] = "RuntimeProbeDxe";
constexpr uint64_t kInvalidParameter = kEfiError | 2;
constexpr uint64_t kDeviceError = kEfiError | 7;
constexpr uint64_t kByRegisterNotify = 1;
constexpr uint64_t kTplCallback = 8;

// Where the 64-bit system table keeps its two service-table pointers.
constexpr uint64_t kRuntimeServicesMember = 0x58;
constexpr uint64_t kBootServicesMember = 0x60;
constexpr uint64_t kSystemTableSize = 0x78;

const core::Guid kSetupGuid = core::Guid::Parse("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");
// A protocol nothing else on the board installs.
const core::Guid kProbeProtocol = core::Guid::Parse("5B1E0C4A-7D62-4F0B-9A43-2C8E61D0F7B5");

// Every byte differs from its neighbours, so a short or shifted copy shows.
std::vector<uint8_t> SetupPattern() {
  std::vector<uint8_t> bytes(kSetupSize);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  return bytes;
}

ImageFiles ProbeFiles() {
  std::optional<ImageFiles> files = ImageFiles::Find(TestImageDir(), kProbeName);
  if (!files) throw std::runtime_error("RuntimeProbeDxe is not in " + TestImageDir().string());
  return *files;
}

// A fresh DXE world with the probe loaded and its entry run.
class DriverRuntime : public ::testing::Test {
 protected:
  DriverRuntime() : world_(board_.StartDxe()), probe_(world_.Load(ProbeFiles())) {
    EXPECT_EQ(world_.RunEntry(probe_), 0u);
  }

  core::DxeCore& core() { return world_.core(); }
  cpu::Engine& engine() { return world_.engine(); }

  uint64_t Call(std::string_view symbol, std::initializer_list<uint64_t> arguments) {
    return world_.CallSymbol(probe_, symbol, std::span(arguments.begin(), arguments.size()));
  }
  uint64_t ReadSymbol(std::string_view symbol) {
    return engine().ReadU64(probe_.SymbolAddress(symbol));
  }

  uint64_t Place(std::span<const uint8_t> bytes) {
    uint64_t address = core().AllocateCoreData(bytes.size());
    engine().Write(address, bytes);
    return address;
  }
  uint64_t PlaceName(std::u16string_view name) {
    uint64_t address = core().AllocateCoreData(2 * (name.size() + 1));
    for (size_t i = 0; i < name.size(); ++i) engine().WriteU16(address + 2 * i, name[i]);
    return address;
  }
  uint64_t Cell(uint64_t value) {
    uint64_t address = core().AllocateCoreData(8);
    engine().WriteU64(address, value);
    return address;
  }
  uint64_t PoolBuffer(uint64_t size) { return core().pool().Allocate(size).value(); }

  // The service calls the probe made after its entry.
  Calls ServiceCalls() const {
    Calls calls = CallsOf(board_.trace(), kProbeName);
    std::erase_if(calls, [](const auto& call) { return call.first == "entry"; });
    return calls;
  }

  // LocateHandle(ByRegisterNotify) called as a driver would: the next new
  // handle of the registration, or the failing status.
  std::pair<uint64_t, uint64_t> NextRegisteredHandle(uint64_t registration) {
    uint64_t size = Cell(8), handle = Cell(0);
    const uint64_t arguments[] = {kByRegisterNotify, 0, registration, size, handle};
    uint64_t status = engine().Call(BootService("LocateHandle"), arguments);
    return {status, engine().ReadU64(handle)};
  }

  Board board_{BoardOptions{.image_dir = ImageDir()}};
  DxeWorld& world_;
  LoadedImage& probe_;

 private:
  uint64_t BootService(std::string_view name) {
    uint64_t table = core().boot_services();
    uint32_t table_size = engine().ReadU32(table + 12);
    for (uint64_t slot = table + 24; slot < table + table_size; slot += 8) {
      if (engine().ServiceName(engine().ReadU64(slot)) == name) return engine().ReadU64(slot);
    }
    throw std::runtime_error("no boot service " + std::string(name));
  }
};

// ReadVariableGrow(Name, Guid, Attributes, DataSize, Data) over one starting
// point each: with or without a caller's pool buffer, "Setup" stored or not.
struct GrowCase {
  std::string name;
  bool stored;
  size_t stored_size = kSetupSize;
  bool callers_buffer;  // a pool buffer of `size` bytes, else a null *Data
  uint64_t size;        // *DataSize on the way in
  std::optional<core::Fault> fault;
  uint64_t status;
  Calls calls;
  enum Outcome { kCallersBuffer, kNewBuffer, kNoBuffer } outcome;
};

void PrintTo(const GrowCase& c, std::ostream* out) {
  *out << c.name;
}

class ReadVariableGrow : public DriverRuntime, public ::testing::WithParamInterface<GrowCase> {};

TEST_P(ReadVariableGrow, CallsAndBuffer) {
  const GrowCase& c = GetParam();
  std::vector<uint8_t> setup = SetupPattern();
  setup.resize(c.stored_size);
  if (c.stored) StoreSetup(board_, setup);
  if (c.fault) world_.faults().Add(*c.fault);
  const uint64_t old_buffer = c.callers_buffer ? PoolBuffer(c.size) : 0;
  const uint64_t attributes = Cell(0), size = Cell(c.size), data = Cell(old_buffer);

  EXPECT_EQ(Call("ReadVariableGrow",
                 {PlaceName(u"Setup"), Place(kSetupGuid.bytes), attributes, size, data}),
            c.status);
  EXPECT_EQ(ServiceCalls(), c.calls);

  const uint64_t buffer = engine().ReadU64(data);
  switch (c.outcome) {
    case GrowCase::kCallersBuffer:
      EXPECT_EQ(buffer, old_buffer);
      break;
    case GrowCase::kNewBuffer:
      EXPECT_NE(buffer, 0u);
      break;
    case GrowCase::kNoBuffer:
      EXPECT_EQ(buffer, 0u);
      break;
  }
  // Whatever the path, the pool holds the buffer handed back and nothing else.
  EXPECT_EQ(core().pool().live_blocks(), buffer != 0 ? 1u : 0u);
  EXPECT_TRUE(buffer == 0 || core().pool().IsLive(buffer));
  // Buffers the runtime allocates are boot-services data.
  if (c.outcome == GrowCase::kNewBuffer) {
    EXPECT_EQ(core().pool_type(buffer), std::optional<uint32_t>(4));
  }
  if (c.status == 0) {
    EXPECT_EQ(engine().Read(buffer, setup.size()), setup);
    EXPECT_EQ(engine().ReadU64(size), setup.size());
    EXPECT_EQ(engine().ReadU32(attributes), kSetupAttributes);
  }
}

// The first GetVariable without a buffer must fail as too small: with the
// preset size and no buffer it would fail as an invalid parameter instead.
const GrowCase kGrowCases[] = {
    {.name = "NoBufferProbesWithSizeZero",
     .stored = true,
     .callers_buffer = false,
     .size = kSetupSize,
     .status = 0,
     .calls = {{"GetVariable", kBufferTooSmall}, {"AllocatePool", 0}, {"GetVariable", 0}},
     .outcome = GrowCase::kNewBuffer},
    // A one-byte variable still fails a probe of size zero as too small;
    // probing with any other size would make it an invalid parameter.
    {.name = "OneByteVariableIsProbedWithSizeZero",
     .stored = true,
     .stored_size = 1,
     .callers_buffer = false,
     .size = kSetupSize,
     .status = 0,
     .calls = {{"GetVariable", kBufferTooSmall}, {"AllocatePool", 0}, {"GetVariable", 0}},
     .outcome = GrowCase::kNewBuffer},
    {.name = "LargeEnoughBufferIsFilledInPlace",
     .stored = true,
     .callers_buffer = true,
     .size = 512,
     .status = 0,
     .calls = {{"GetVariable", 0}},
     .outcome = GrowCase::kCallersBuffer},
    {.name = "TooSmallBufferIsFreedBeforeTheNewOne",
     .stored = true,
     .callers_buffer = true,
     .size = 16,
     .status = 0,
     .calls = {{"GetVariable", kBufferTooSmall},
               {"FreePool", 0},
               {"AllocatePool", 0},
               {"GetVariable", 0}},
     .outcome = GrowCase::kNewBuffer},
    {.name = "MissingVariableAllocatesNothing",
     .stored = false,
     .callers_buffer = false,
     .size = kSetupSize,
     .status = kNotFound,
     .calls = {{"GetVariable", kNotFound}},
     .outcome = GrowCase::kNoBuffer},
    {.name = "MissingVariableKeepsTheCallersBuffer",
     .stored = false,
     .callers_buffer = true,
     .size = 16,
     .status = kNotFound,
     .calls = {{"GetVariable", kNotFound}},
     .outcome = GrowCase::kCallersBuffer},
    {.name = "FailedAllocationLeavesNoBuffer",
     .stored = true,
     .callers_buffer = true,
     .size = 16,
     .fault = core::Fault{"AllocatePool", 1, kOutOfResources},
     .status = kOutOfResources,
     .calls = {{"GetVariable", kBufferTooSmall},
               {"FreePool", 0},
               {"AllocatePool", kOutOfResources}},
     .outcome = GrowCase::kNoBuffer},
    // The caller owns the new buffer even when it holds nothing: freeing it
    // here would leave the caller's pointer dangling.
    {.name = "FailedSecondReadLeavesTheNewBufferWithTheCaller",
     .stored = true,
     .callers_buffer = false,
     .size = kSetupSize,
     .fault = core::Fault{"GetVariable", 2, kDeviceError},
     .status = kDeviceError,
     .calls = {{"GetVariable", kBufferTooSmall},
               {"AllocatePool", 0},
               {"GetVariable", kDeviceError}},
     .outcome = GrowCase::kNewBuffer},
};

INSTANTIATE_TEST_SUITE_P(, ReadVariableGrow, ::testing::ValuesIn(kGrowCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(DriverRuntime, ServiceGlobalsKeepTheFirstCapture) {
  auto globals = [this] {
    std::map<std::string, uint64_t> values;
    for (const char* name : {"gImageHandle", "gSystemTable", "gBootServices", "gRuntimeServices"}) {
      values[name] = ReadSymbol(name);
    }
    return values;
  };
  const std::map<std::string, uint64_t> from_entry = {
      {"gImageHandle", probe_.handle},
      {"gSystemTable", core().system_table()},
      {"gBootServices", core().boot_services()},
      {"gRuntimeServices", core().runtime_services()}};
  ASSERT_EQ(globals(), from_entry);

  // A table whose service pointers lead elsewhere, so a second capture shows.
  uint64_t other_table = core().AllocateCoreData(kSystemTableSize);
  engine().WriteU64(other_table + kRuntimeServicesMember, core().AllocateCoreData(8));
  engine().WriteU64(other_table + kBootServicesMember, core().AllocateCoreData(8));
  Call("InitServiceGlobals", {core().NewHandle(), other_table});

  EXPECT_EQ(globals(), from_entry);
}

TEST_F(DriverRuntime, WatchNotifiesOnlyLaterInstallationsOfItsProtocol) {
  world_.InstallOnNewHandle(kProbeProtocol);
  const uint64_t context = core().AllocateCoreData(16);
  const uint64_t event = Cell(0), registration = Cell(0);

  ASSERT_EQ(Call("WatchProtocol", {Place(kProbeProtocol.bytes), probe_.SymbolAddress("ProbeNotify"),
                                   context, event, registration}),
            0u);
  EXPECT_EQ(ServiceCalls(), (Calls{{"CreateEvent", 0}, {"RegisterProtocolNotify", 0}}));
  EXPECT_TRUE(core().IsEventOpen(engine().ReadU64(event)));
  core().RunPendingNotifications();
  world_.InstallOnNewHandle(core::guids::kDxeSignalProtocol);
  EXPECT_EQ(engine().ReadU32(probe_.SymbolAddress("gProbeNotifyCount")), 0u);

  const uint64_t handle = core().NewHandle();
  core().InstallProtocol(handle, kProbeProtocol, core().AllocateCoreData(16));
  core().RunPendingNotifications();
  EXPECT_EQ(engine().ReadU32(probe_.SymbolAddress("gProbeNotifyCount")), 1u);
  EXPECT_EQ(ReadSymbol("gProbeNotifyContext"), context);
  EXPECT_EQ(ReadSymbol("gProbeNotifyTpl"), kTplCallback);

  // The key written back finds the later handle, and nothing more.
  const uint64_t key = engine().ReadU64(registration);
  EXPECT_EQ(NextRegisteredHandle(key), std::pair(uint64_t{0}, handle));
  EXPECT_EQ(NextRegisteredHandle(key).first, kNotFound);
}

// A failing service ends the watch with that service's status.
struct WatchFailure {
  std::string name;
  core::Fault fault;
  Calls calls;
  bool event_left_open;
};

void PrintTo(const WatchFailure& c, std::ostream* out) {
  *out << c.name;
}

class WatchProtocolFailure : public DriverRuntime,
                             public ::testing::WithParamInterface<WatchFailure> {};

TEST_P(WatchProtocolFailure, ReturnsTheFailingStatus) {
  const WatchFailure& c = GetParam();
  world_.faults().Add(c.fault);
  const uint64_t event = Cell(0), registration = Cell(0);

  EXPECT_EQ(Call("WatchProtocol", {Place(kProbeProtocol.bytes), probe_.SymbolAddress("ProbeNotify"),
                                   0, event, registration}),
            c.fault.status);
  EXPECT_EQ(ServiceCalls(), c.calls);
  const std::vector<uint64_t> open = core().open_event_handles();
  if (c.event_left_open) {
    EXPECT_EQ(open, std::vector{engine().ReadU64(event)});
  } else {
    EXPECT_TRUE(open.empty());
  }
}

const WatchFailure kWatchFailures[] = {
    {.name = "CreateEventFails",
     .fault = {"CreateEvent", 1, kInvalidParameter},
     .calls = {{"CreateEvent", kInvalidParameter}},
     .event_left_open = false},
    {.name = "RegisterProtocolNotifyFails",
     .fault = {"RegisterProtocolNotify", 1, kOutOfResources},
     .calls = {{"CreateEvent", 0}, {"RegisterProtocolNotify", kOutOfResources}},
     .event_left_open = true},
};

INSTANTIATE_TEST_SUITE_P(, WatchProtocolFailure, ::testing::ValuesIn(kWatchFailures),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace board::testing
