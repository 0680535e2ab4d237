// Each module's handling of a failed service call, driven as a user does with
// --fail (the n-th call of a service by one image, counted across the run)
// on the shipped images, and checked on the trace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "board_bench.h"
#include "host/board/injected_fault_text.h"

namespace board::testing {
namespace {

// PEI images return 32-bit statuses, so their error flag is bit 31: kPeiOutOfResources is
// 0x80000009. Expectations on DXE and SMM images use kEfiError instead; a constant of the other
// width fails the comparison even when the low code agrees.
constexpr uint64_t kPeiError = uint64_t{1} << 31;
constexpr uint64_t kPeiUnsupported = kPeiError | 3;
constexpr uint64_t kPeiDeviceError = kPeiError | 7;
constexpr uint64_t kPeiOutOfResources = kPeiError | 9;
constexpr uint64_t kDeviceError = kEfiError | 7;

// One complete run under injected faults. The constructor builds the board, stores "Setup" and
// does all the boots, so by the time a check gets the object nothing more happens and the
// accessors merely search the finished trace and boot records.
class FaultedRun {
 public:
  // The faults must be in the options before the board is constructed, and the record must be
  // stored before the first boot. One board serves all the boots, so the trace and the call counts
  // run on from one boot to the next.
  FaultedRun(std::vector<std::string> faults, std::vector<std::string> setup, BoardOptions options,
             int boots)
      : board_(WithFaults(std::move(options), faults)) {
    std::vector<uint8_t> record = DefaultSetup();
    for (const std::string& assignment : setup) ApplySetupAssignment(record, assignment);
    StoreSetup(board_, record);
    for (int boot = 0; boot < boots; ++boot) board_.Boot();
  }

  const trace::Trace& trace() const { return board_.trace(); }
  const Board& board() const { return board_; }

  // The result of the first return from the function, if it returned.
  std::optional<uint64_t> Returned(const std::string& function) const {
    for (const trace::Event& event : trace().events()) {
      if (event.kind == trace::Kind::kLeave && event.name == function) {
        // A return recorded without a status gives all ones. That keeps it apart from nullopt,
        // which means the function did not return, and neither can pass for success in a check for
        // Optional(0u).
        return event.status.value_or(~uint64_t{0});
      }
    }
    return std::nullopt;
  }
  // Counts entries, not returns, so a run that ended early on a failed call still counts.
  int Runs(const std::string& function) const {
    return static_cast<int>(std::count_if(
        trace().events().begin(), trace().events().end(), [&](const trace::Event& event) {
          return event.kind == trace::Kind::kEnter && event.name == function;
        }));
  }
  size_t Accesses(const std::string& image) const { return AccessesOf(trace(), image).size(); }
  // Counts by service name whatever the status, so the call that was made to fail is included.
  int Calls(const std::string& image, const std::string& service) const {
    auto calls = CallsOf(trace(), image);
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [&](const auto& call) { return call.first == service; }));
  }
  bool Wrote(const std::string& image, uint64_t port) const {
    auto accesses = AccessesOf(trace(), image);
    return std::any_of(accesses.begin(), accesses.end(), [port](const Access& access) {
      return access.kind == trace::Kind::kIoOut && access.where == port;
    });
  }
  // The watchdog states one image left, in order: 0 stopped, else the count.
  std::vector<int> Watchdog(const std::string& image) const {
    std::vector<int> states;
    for (const WatchdogStep& step : board_.watchdog_timeline()) {
      // The count of a stopped watchdog is dropped: {0, 0xb4} reads as a stop followed by a start
      // with count 0xb4.
      if (step.image == image) states.push_back(step.state.running ? step.state.count : 0);
    }
    return states;
  }
  // True if one boot of the run or more ended in a reset, whichever it was.
  bool Reset() const {
    return std::any_of(board_.boots().begin(), board_.boots().end(),
                       [](const BootRecord& boot) { return boot.ended == "reset"; });
  }
  // Looks for variable-write events rather than SetVariable calls, and accepts a write to any
  // variable by that image.
  bool WroteVariable(const std::string& image) const {
    return std::any_of(trace().events().begin(), trace().events().end(),
                       [&](const trace::Event& event) {
                         return event.kind == trace::Kind::kVarWrite && event.image == image;
                       });
  }

 private:
  // Static because it runs in the constructor's initializer list, before board_ exists. It
  // overwrites image_dir, so the cases need not give one.
  static BoardOptions WithFaults(BoardOptions options, const std::vector<std::string>& faults) {
    options.image_dir = ImageDir();
    // Appending in the given order keeps each fault's position, which delivered(i) relies on to
    // answer for faults[i]. This holds as long as the options bring no image faults of their own.
    for (const std::string& fault : faults)
      options.image_faults.push_back(ParseInjectedFault(fault));
    return options;
  }

  Board board_;
};

// One row of the table below. The last two members have defaults, so a row can end at its check; a
// row that needs a special board adds the options after it.
struct Case {
  std::string description;
  std::vector<std::string> faults;
  std::vector<std::string> setup;  // assignments on the default record
  std::function<void(const FaultedRun&)> check;
  BoardOptions options = {};
  int boots = 1;
};

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Optional;

// A fault reads image:service, then optionally #n for the call and =status for the result. Without
// a status the call fails with a device error, as the BoardTablePei:NotifyPpi row shows by getting
// kPeiDeviceError back from the entry.
const Case kCases[] = {
    // The PEI watchdog.
    {"GetBootMode fails: the end-of-PEI notification returns EFI_UNSUPPORTED, the watchdog "
     "stays as the entry left it",
     {"WatchdogPei:GetBootMode"},
     {"WatchdogEnable=1"},
     [](const FaultedRun& run) {
       // The injected status is the default device error, code 7, so code 3 here is the
       // notification's own answer and not the failed call's status passed on.
       EXPECT_THAT(run.Returned("EndOfPeiWatchdogNotify"), Optional(kPeiUnsupported));
       // The last state is still the entry's start. Had the notification gone on to stop the
       // watchdog, a 0 would follow it.
       EXPECT_EQ(run.Watchdog("WatchdogPei").back(), 0x3c) << "started with byte 346 only";
     }},
    {"NotifyPpi fails: the entry still succeeds and the end of PEI is never handled",
     {"WatchdogPei:NotifyPpi=EFI_OUT_OF_RESOURCES"},
     {"WatchdogEnable=1"},
     [](const FaultedRun& run) {
       EXPECT_THAT(run.Returned("WatchdogPeiEntry"), Optional(0u));
       // Without the registration there is nothing to call at the end of PEI, so the function is
       // not entered at all, although the entry reported success.
       EXPECT_EQ(run.Runs("EndOfPeiWatchdogNotify"), 0);
     }},
    {"the variable PPI cannot be located at the entry: stopped, not started",
     {"WatchdogPei:LocatePpi#1=EFI_NOT_FOUND"},
     {"WatchdogEnable=1"},
     [](const FaultedRun& run) {
       EXPECT_EQ(run.Watchdog("WatchdogPei").front(), 0);
       // The fault takes just the first LocatePpi call, the entry's. The later one at the end of
       // PEI works, which is why a start still appears as the third state.
       EXPECT_EQ(run.Watchdog("WatchdogPei").size(), 3u) << "stop; stop and start at end of PEI";
     }},
    {"GetVariable fails at the end of PEI: stopped there, not started again",
     {"WatchdogPei:GetVariable#2"},
     {"WatchdogEnable=1"},
     [](const FaultedRun& run) { EXPECT_EQ(run.Watchdog("WatchdogPei").back(), 0); }},
    // The board table set.
    {"AllocatePool fails at the entry: the entry returns that status, nothing is published",
     {"BoardTablePei:AllocatePool#1=EFI_OUT_OF_RESOURCES"},
     {},
     [](const FaultedRun& run) {
       EXPECT_THAT(run.Returned("BoardTablePeiEntry"), Optional(kPeiOutOfResources));
       EXPECT_EQ(run.Calls("BoardTablePei", "InstallPpi"), 0);
     }},
    {"NotifyPpi fails: the tables are published but never patched",
     {"BoardTablePei:NotifyPpi"},
     {},
     [](const FaultedRun& run) {
       EXPECT_THAT(run.Returned("BoardTablePeiEntry"), Optional(kPeiDeviceError));
       // InstallPpi comes before the failing NotifyPpi, so the entry returns an error with the
       // tables already published.
       EXPECT_EQ(run.Calls("BoardTablePei", "InstallPpi"), 1);
       EXPECT_EQ(run.Runs("OnTableServiceReady"), 0);
     }},
    {"the table service cannot be located in the notification: its status is returned",
     {"BoardTablePei:LocatePpi#1=EFI_NOT_FOUND"},
     {},
     [](const FaultedRun& run) {
       // Code 14 is EFI_NOT_FOUND, the injected status itself, carried in the 32-bit form.
       EXPECT_THAT(run.Returned("OnTableServiceReady"), Optional(kPeiError | 14));
       EXPECT_EQ(run.Calls("BoardTablePei", "FindTable"), 0);
     }},
    {"FindTable answers null for one table: the other rules still apply",
     {"BoardTablePei:FindTable#1"},
     {},
     [](const FaultedRun& run) {
       EXPECT_THAT(run.Returned("OnTableServiceReady"), Optional(0u));
       // The null answer counts as one of the five lookups; the other four are still made and the
       // notification returns success.
       EXPECT_EQ(run.Calls("BoardTablePei", "FindTable"), 5);
     }},
    // The OEM hooks.
    {"InstallPpi fails: the entry returns that status and the hooks are not there to call",
     {"OemHookPei:InstallPpi=EFI_OUT_OF_RESOURCES"},
     {},
     [](const FaultedRun& run) {
       EXPECT_THAT(run.Returned("OemHookPeiEntry"), Optional(kPeiOutOfResources));
       EXPECT_EQ(run.Runs("ApplyClockChoice"), 0);
     }},
    {"the hooks' variable read fails: they write nothing and still succeed",
     {"OemHookPei:PeiGetVariable#1", "OemHookPei:PeiGetVariable#2", "OemHookPei:PeiGetVariable#3"},
     {"MemClockChoice=1"},
     [](const FaultedRun& run) {
       // Each hook does its own read, so it takes three faults, #1 to #3, to fail them all.
       // MemClockChoice=1 asks for a change, so that untouched records mean the failed read was
       // respected.
       EXPECT_THAT(run.Returned("ApplyClockChoice"), Optional(0u));
       EXPECT_THAT(run.Returned("ApplyTimingChoice"), Optional(0u));
       EXPECT_THAT(run.Returned("ApplyFlagChoice"), Optional(0u));
       const auto& hooks = run.board().boots().back().oem_hooks;
       // Guards the dereferences below. A failed ASSERT returns from the lambda, which is possible
       // because the check returns void.
       ASSERT_TRUE(hooks.has_value());
       EXPECT_EQ(hooks->before.memory_target, hooks->after.memory_target);
       EXPECT_EQ(hooks->before.switch_target, hooks->after.switch_target);
     }},
    // The SMM driver.
    {"no SMM base protocol: the entry ends with LocateProtocol's error, nothing else happens",
     {"SleepHandlerSmm:LocateProtocol#1=EFI_NOT_FOUND"},
     {},
     [](const FaultedRun& run) {
       // The status is LocateProtocol's own, now with the 64-bit error flag. The two zero counts
       // show that the entry stopped there.
       EXPECT_THAT(run.Returned("SleepHandlerSmmEntry"), Optional(kEfiError | 14));
       EXPECT_EQ(run.Calls("SleepHandlerSmm", "HandleProtocol"), 0);
       EXPECT_EQ(run.Calls("SleepHandlerSmm", "Register"), 0);
     }},
    {"HandleProtocol fails for the device path: the entry ends before anything is allocated",
     {"SleepHandlerSmm:HandleProtocol#2=EFI_UNSUPPORTED"},
     {},
     [](const FaultedRun& run) {
       EXPECT_THAT(run.Returned("SleepHandlerSmmEntry"), Optional(kEfiError | 3));
       // The device path is the second HandleProtocol call. Failing before the allocation means
       // this exit has no pool to give back.
       EXPECT_EQ(run.Calls("SleepHandlerSmm", "AllocatePool"), 0);
     }},
    {"Register fails: its error is returned after the joined path is freed",
     {"SleepHandlerSmm:Register=EFI_OUT_OF_RESOURCES"},
     {},
     [](const FaultedRun& run) {
       EXPECT_THAT(run.Returned("SleepHandlerSmmEntry"), Optional(kOutOfResources));
       // The error exit must also free the joined path. A count of 0 would be a leak, and 2 a
       // double free.
       EXPECT_EQ(run.Calls("SleepHandlerSmm", "FreePool"), 1);
     }},
    {"GetSmstLocation fails: the SMM copy ends before registering a handler",
     {"SleepHandlerSmm:GetSmstLocation"},
     {},
     [](const FaultedRun& run) {
       EXPECT_EQ(run.Calls("SleepHandlerSmm", "SxRegister"), 0);
       EXPECT_EQ(run.Calls("SleepHandlerSmm", "PowerButtonRegister"), 0);
     }},
    {"a failed Sx registration is not reported; the others still register",
     {"SleepHandlerSmm:SxRegister#2"},
     {},
     [](const FaultedRun& run) {
       EXPECT_THAT(run.Returned("SleepHandlerSmmEntry"), Optional(0u));
       // The power button is registered after the failed Sx call, so one call here shows that the
       // entry carried on past the error.
       EXPECT_EQ(run.Calls("SleepHandlerSmm", "PowerButtonRegister"), 1);
     }},
    {"a failed power-button registration becomes the SMM copy's status",
     {"SleepHandlerSmm:PowerButtonRegister=EFI_OUT_OF_RESOURCES"},
     {},
     [](const FaultedRun& run) {
       // Returned() gives the first return of that name in the trace, which this case reads as the
       // SMM copy's. Unlike a failed SxRegister, this status is handed on.
       EXPECT_THAT(run.Returned("SleepHandlerSmmEntry"), Optional(kOutOfResources));
     }},
    // The display detection.
    {"Setup cannot be read: the entry returns without writing or resetting",
     {"DisplayDetectDxe:GetVariable#1=EFI_NOT_FOUND"},
     {},
     [](const FaultedRun& run) {
       EXPECT_FALSE(run.WroteVariable("DisplayDetectDxe"));
       // The endpoint on bus 1 gives this check its meaning: on that layout an unfailed first boot
       // does end in a reset, as CallsAreCountedPerImageAcrossTheRun expects.
       EXPECT_FALSE(run.Reset());
     },
     {.pci_layout = {.endpoint_bus = 1}}},
    // The power policy.
    {"the watch cannot be set up: the entry still succeeds and no run follows",
     {"SioPowerPolicyDxe:CreateEvent"},
     {"SioPowerPolicy=1"},
     [](const FaultedRun& run) {
       EXPECT_THAT(run.Returned("SioPowerPolicyDxeEntry"), Optional(0u));
       // The entry hides the CreateEvent failure behind a success status, so the missing runs are
       // the visible effect.
       EXPECT_EQ(run.Runs("MirrorSioPowerPolicy"), 0);
     }},
    {"LocateHandle fails in a run: that run ends without effect",
     {"SioPowerPolicyDxe:LocateHandle#1"},
     {"SioPowerPolicy=1"},
     [](const FaultedRun& run) {
       EXPECT_EQ(run.Runs("MirrorSioPowerPolicy"), 3);
       // Of the three runs the first stops at LocateHandle before it writes, so the two calls come
       // from the other two runs.
       EXPECT_EQ(run.Calls("SioPowerPolicyDxe", "SetVariable"), 2);
     }},
    {"SetVariable fails: the next run writes again",
     {"SioPowerPolicyDxe:SetVariable#1"},
     {"SioPowerPolicy=1"},
     [](const FaultedRun& run) { EXPECT_EQ(run.Calls("SioPowerPolicyDxe", "SetVariable"), 3); }},
    // The DXE watchdog.
    {"Setup cannot be read: the entry returns that status, the watchdog stays as PEI left it",
     {"WatchdogDxe:GetVariable#1=EFI_NOT_FOUND"},
     {"WatchdogEnable=1"},
     [](const FaultedRun& run) {
       EXPECT_THAT(run.Returned("WatchdogDxeEntry"), Optional(kEfiError | 14));
       // No access by this image at all is what leaves the watchdog in the state PEI gave it.
       EXPECT_EQ(run.Accesses("WatchdogDxe"), 0u);
     }},
    {"no pool for the record: EFI_OUT_OF_RESOURCES, nothing done",
     {"WatchdogDxe:AllocatePool"},
     {"WatchdogEnable=1"},
     [](const FaultedRun& run) {
       EXPECT_THAT(run.Returned("WatchdogDxeEntry"), Optional(kOutOfResources));
       // The allocation has to come before the first register access; otherwise a failure would
       // leave the watchdog half reprogrammed.
       EXPECT_EQ(run.Accesses("WatchdogDxe"), 0u);
     }},
    {"the watch fails: the entry returns its status after restarting, and never releases",
     {"WatchdogDxe:RegisterProtocolNotify=EFI_OUT_OF_RESOURCES"},
     {"WatchdogEnable=1"},
     [](const FaultedRun& run) {
       EXPECT_THAT(run.Returned("WatchdogDxeEntry"), Optional(kOutOfResources));
       // A stop, then a start with count 0xb4. A release would add a further 0 at the end, as in
       // the next case.
       EXPECT_THAT(run.Watchdog("WatchdogDxe"), ElementsAre(0, 0xb4));
     }},
    {"LocateHandle fails in the notification: the next installation releases",
     {"WatchdogDxe:LocateHandle#1"},
     {"WatchdogEnable=1"},
     [](const FaultedRun& run) {
       // The second installation is needed for the retry: the first notification fails at
       // LocateHandle, the second stops the watchdog, and the last state is 0.
       EXPECT_EQ(run.Runs("WatchdogReleaseNotify"), 2);
       EXPECT_EQ(run.Watchdog("WatchdogDxe").back(), 0);
     },
     {.dxe_signal_installs = 2}},
    // The thermal limit.
    {"CreateEvent fails: the entry returns that status and nothing is programmed",
     {"ThermalLimitDxe:CreateEvent=EFI_OUT_OF_RESOURCES"},
     {"ThermalLimitMode=1"},
     [](const FaultedRun& run) {
       EXPECT_THAT(run.Returned("ThermalLimitDxeEntry"), Optional(kOutOfResources));
       EXPECT_EQ(run.Accesses("ThermalLimitDxe"), 0u);
     }},
    {"LocateHandle fails: the run ends silently and the next signal programs",
     {"ThermalLimitDxe:LocateHandle#1"},
     {"ThermalLimitMode=1"},
     [](const FaultedRun& run) {
       EXPECT_EQ(run.Runs("ApplyThermalLimit"), 2);
       // Two signals give two runs. The first ends at LocateHandle without touching a register, so
       // all 6 accesses belong to the second.
       EXPECT_EQ(run.Accesses("ThermalLimitDxe"), 6u);
     },
     {.dxe_signal_installs = 2}},
    {"Setup cannot be read: no register touched, the event still closed",
     {"ThermalLimitDxe:GetVariable"},
     {"ThermalLimitMode=1"},
     [](const FaultedRun& run) {
       EXPECT_EQ(run.Accesses("ThermalLimitDxe"), 0u);
       // The event is closed even though the Setup read failed, so a failed read does not leave it
       // open for a further signal.
       EXPECT_EQ(run.Calls("ThermalLimitDxe", "CloseEvent"), 1);
     }},
};

TEST(InjectedFault, EachModuleHandlesAFailedCallAsSpecified) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.description);
    // All the boots happen in this constructor, so the run is finished before anything below looks
    // at it.
    FaultedRun run(c.faults, c.setup, c.options, c.boots);
    for (size_t i = 0; i < c.faults.size(); ++i) {
      // Guards against an empty pass: many checks expect a count of 0, which a misspelt service or
      // too high a call number could also produce. EXPECT rather than ASSERT lets the case's own
      // check still report.
      EXPECT_TRUE(run.board().injected_faults().delivered(i)) << c.faults[i];
    }
    c.check(run);
  }
}

// The n-th call counts across the boots of a run, and only the calls of the
// image named: DisplayDetectDxe reads Setup twice a boot, so its third read
// is the second boot's first.
TEST(InjectedFault, CallsAreCountedPerImageAcrossTheRun) {
  FaultedRun run({"DisplayDetectDxe:GetVariable#3=EFI_NOT_FOUND"}, {},
                 {.pci_layout = {.endpoint_bus = 1}}, 2);
  std::vector<std::pair<int, uint64_t>> reads;
  for (const trace::Event& event : run.trace().events()) {
    if (event.kind == trace::Kind::kCall && event.image == "DisplayDetectDxe" &&
        event.name == "GetVariable") {
      reads.emplace_back(event.boot, *event.status);
    }
  }
  ASSERT_GE(reads.size(), 3u);
  // Events number the boots from 1 while boots() is indexed from 0, so the third read belongs to
  // boot 2, which is boots().at(1).
  EXPECT_EQ(reads[2], std::pair(2, kEfiError | 14));
  EXPECT_EQ(run.board().boots().at(0).ended, "reset") << "the first boot ran unfailed";
  EXPECT_EQ(run.board().boots().at(1).ended, "completed") << "no read, no reset";
  // Two reads in the first boot and the failed one in the second make 3: after the failure the
  // image does not read again.
  EXPECT_EQ(run.board().injected_faults().calls("DisplayDetectDxe", "GetVariable"), 3);
}

// A PEI image gets the status in its 32-bit word; the trace marks the call.
TEST(InjectedFault, PeiImagesGetTheStatusInTheirOwnWidth) {
  // The fault is given in 64 bits, with the error flag in bit 63. Cutting it to the low word would
  // leave 0x0000000E, no error at all; the flag has to move to bit 31, giving 0x8000000E.
  FaultedRun run({"WatchdogPei:GetBootMode=0x800000000000000E"}, {}, {}, 1);
  auto failed = std::find_if(run.trace().events().begin(), run.trace().events().end(),
                             [](const trace::Event& event) { return event.name == "GetBootMode"; });
  // Must come before the uses of the iterator below, which would otherwise dereference end().
  ASSERT_NE(failed, run.trace().events().end());
  EXPECT_EQ(failed->status, kPeiError | 14);
  bool marked = std::any_of(failed->decoded.begin(), failed->decoded.end(),
                            [](const trace::Detail& detail) { return detail.key == "failed_by"; });
  EXPECT_TRUE(marked);
}

// The image reads Setup once in this boot, so #2 stays pending. Listing #2 before #1 also shows
// that delivered() goes by position in the list and not by call number.
TEST(InjectedFault, AFaultWhoseCallNeverCameIsNotDelivered) {
  FaultedRun run({"ThermalLimitDxe:GetVariable#2", "ThermalLimitDxe:GetVariable#1"}, {}, {}, 1);
  EXPECT_FALSE(run.board().injected_faults().delivered(0));
  EXPECT_TRUE(run.board().injected_faults().delivered(1));
}

}  // namespace
}  // namespace board::testing
