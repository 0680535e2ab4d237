// Drivers written against a kind firmware core, on the board's strict host:
// each leans on one thing the contracts leave to the core or forbid, and
// each goes wrong here as it would on some platform. Where a host profile
// makes the kind choice, the probe gets away with it there, which is why
// the suite runs under every profile.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "board_bench.h"
#include "host/board/pci_root_bridge.h"
#include "host/core/host_profile.h"

namespace board::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr uint64_t kInvalidParameter = kEfiError | 2;

class Collector : public trace::Recorder {
 public:
  void Record(trace::Event event) override { events.push_back(std::move(event)); }
  std::vector<trace::Event> events;
};

ImageFiles ProbeFiles(const std::string& name) {
  std::optional<ImageFiles> files = ImageFiles::Find(TestImageDir(), name);
  if (!files) throw std::runtime_error(name + " is not in " + TestImageDir().string());
  return *files;
}

BoardOptions OptionsFor(const std::string& profile) {
  return {.image_dir = ImageDir(), .host = *core::FindHostProfile(profile)};
}

// The argument findings of the run so far, by their text.
std::vector<std::string> ArgumentFindings(const Board& board) {
  std::vector<std::string> findings;
  for (const trace::Event& event : board.trace().events()) {
    if (event.kind == trace::Kind::kArgument) findings.push_back(event.name);
  }
  return findings;
}

class LenientDxeProbe : public ::testing::Test {
 protected:
  explicit LenientDxeProbe(const std::string& profile = "strict")
      : board_(OptionsFor(profile)),
        world_(board_.StartDxe()),
        probe_(world_.Load(ProbeFiles("LenientHostProbeDxe"))) {
    EXPECT_EQ(world_.RunEntry(probe_), 0u);
  }

  uint64_t Call(std::string_view symbol, std::vector<uint64_t> arguments = {}) {
    return world_.CallSymbol(probe_, symbol, arguments);
  }

  Board board_;
  DxeWorld& world_;
  LoadedImage& probe_;
};

class LenientDxeProbeOnModernHost : public LenientDxeProbe {
 protected:
  LenientDxeProbeOnModernHost() : LenientDxeProbe("modern") {}
};

// EFI_BUFFER_TOO_SMALL promises the size, not the attributes: the write-back
// carries the poison the strict host left there, and the variable changes
// its attributes. A newer core hands them out, and the fault stays hidden.
TEST_F(LenientDxeProbe, AttributesTakenFromASizeProbeArePoison) {
  StoreSetup(board_, SetupWith({{349, 1}}));
  EXPECT_EQ(Call("ProbeAttributesFromSizeProbe"), 0u);
  const core::Variable* setup = board_.variables().Find(u"Setup", core::guids::kSetupVariable);
  ASSERT_NE(setup, nullptr);
  EXPECT_EQ(setup->attributes, 0xA5A5A5A5u);
}

TEST_F(LenientDxeProbeOnModernHost, AttributesTakenFromASizeProbeAreKeptByANewerCore) {
  StoreSetup(board_, SetupWith({{349, 1}}));
  EXPECT_EQ(Call("ProbeAttributesFromSizeProbe"), 0u);
  EXPECT_EQ(board_.variables().Find(u"Setup", core::guids::kSetupVariable)->attributes,
            kSetupAttributes);
}

// A failed lookup promises nothing about its output: the probe reads through
// the poison and faults where a core that nulls it would have let it pass.
TEST_F(LenientDxeProbe, AFailedLookupsInterfaceIsNoAnswer) {
  EXPECT_THROW(Call("ProbeLookupWithoutStatus"), cpu::CpuFault);
}

TEST_F(LenientDxeProbeOnModernHost, AFailedLookupsInterfaceIsNullOnANewerCore) {
  EXPECT_EQ(Call("ProbeLookupWithoutStatus"), 0u);
}

TEST_F(LenientDxeProbe, AnotherInterfaceAsThisIsAFinding) {
  Collector accesses;
  InstallPciRootBridge(world_, board_.pci(), accesses);
  EXPECT_EQ(Call("ProbePciReadWithAnotherThis"), kInvalidParameter);
  EXPECT_THAT(ArgumentFindings(board_), ElementsAre(HasSubstr("Pci.Read This: ")));
  EXPECT_THAT(accesses.events, IsEmpty());
}

TEST_F(LenientDxeProbe, AnOutputInReadOnlyDataIsAFinding) {
  StoreSetup(board_, SetupWith({}));
  EXPECT_EQ(Call("ProbeSizeIntoReadOnlyData"), kInvalidParameter);
  EXPECT_THAT(ArgumentFindings(board_), ElementsAre(HasSubstr("GetVariable DataSize: ")));
}

// The loaded image's file path is relative to its device: without the
// device part it names no file, and no SMM copy starts.
TEST_F(LenientDxeProbe, RegisteringTheFilePathAloneIsAFinding) {
  EXPECT_EQ(Call("ProbeRegisterFilePathOnly"), kNotFound);
  EXPECT_THAT(ArgumentFindings(board_),
              ElementsAre(HasSubstr("Register FilePath: its device part is not the path")));
  EXPECT_THAT(board_.smram()->loaded(), IsEmpty());
}

// Another component changes "Setup" between two calls: a reader that kept
// its first copy answers from the old record.
TEST_F(LenientDxeProbe, ACachedSetupMissesAChangeBetweenTwoCalls) {
  StoreSetup(board_, SetupWith({{349, 1}}));
  EXPECT_EQ(Call("ProbeCachedSetupByte", {349}), 1u);
  StoreSetup(board_, SetupWith({{349, 2}}));
  EXPECT_EQ(Call("ProbeCachedSetupByte", {349}), 1u) << "the probe read Setup afresh after all";
}

// The two PEI variable PPIs differ in their first argument; a core that
// looks at neither lets a swap pass, the strict one refuses each.
TEST(LenientPeiProbe, EachVariablePpiRefusesTheOthersFirstArgument) {
  Board board(OptionsFor("strict"));
  PeiWorld& world = board.StartPei();
  LoadedImage& probe = world.Load(ProbeFiles("LenientHostProbePei"));
  StoreSetup(board, SetupWith({{345, 1}}));
  const uint64_t services[] = {world.core().services_pointer()};
  constexpr uint64_t kInvalid32 = (uint64_t{1} << 31) | 2;
  EXPECT_EQ(world.CallSymbol(probe, "ProbeVariable2WithPeiServices", services), kInvalid32);
  EXPECT_EQ(world.CallSymbol(probe, "ProbeVariableWithThePpi", services), kInvalid32);
  EXPECT_THAT(ArgumentFindings(board), ElementsAre(HasSubstr("GetVariable This: "),
                                                   HasSubstr("PeiGetVariable PeiServices: ")));
}

}  // namespace
}  // namespace board::testing
