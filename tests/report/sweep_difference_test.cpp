// A sweep keeps each run's accesses as runs of repeats and tells how a run
// differs from the first value's without expanding them: the same counts and
// the same first difference as access by access.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/boardsim/report/access_sequence.h"

namespace boardsim {
namespace {

using board::trace::Kind;

// One letter per access: a port write of the letter to port 0x80.
AccessSequence Sequence(const std::string& letters) {
  AccessSequence sequence;
  for (char letter : letters) sequence.Add({Kind::kIoOut, 0x80, static_cast<uint64_t>(letter)});
  return sequence;
}

TEST(SweepDifference, CountsAndFirstDifferenceAcrossRunsOfRepeats) {
  struct Case {
    std::string baseline;
    std::string run;
    std::string shown;
  };
  for (const Case& c : {
           Case{"aaab", "aaab", "="},
           Case{"", "", "="},
           Case{"aaab", "aab", "1 fewer, from POST code (0x80) <- 0x61"},
           Case{"aaaa", "aa", "2 fewer, from POST code (0x80) <- 0x61"},
           Case{"aa", "aaaa", "2 in place of 0, from POST code (0x80) <- 0x61"},
           Case{"abbbc", "abbc", "1 fewer, from POST code (0x80) <- 0x62"},
           Case{"abbbc", "abxbc", "1 in place of 1, from POST code (0x80) <- 0x78"},
           Case{"aaaabbbb", "aaabbbbb", "1 in place of 1, from POST code (0x80) <- 0x62"},
           Case{"", "ab", "2 in place of 0, from POST code (0x80) <- 0x61"},
           Case{"ab", "", "2 fewer, from POST code (0x80) <- 0x61"},
       }) {
    EXPECT_EQ(DescribeDifference(Sequence(c.baseline), Sequence(c.run)), c.shown)
        << c.baseline << " -> " << c.run;
  }
}

// The first differing access is named as the report names it: the Super I/O
// register the accesses before it selected, PCI functions by bus:dev.fn.
TEST(SweepDifference, FirstDifferenceIsNamedAsTheReportNamesIt) {
  const std::vector<Access> sio_prefix = {
      {Kind::kIoOut, 0x2E, 0x87}, {Kind::kIoOut, 0x2E, 0x01}, {Kind::kIoOut, 0x2E, 0x55},
      {Kind::kIoOut, 0x2E, 0x55}, {Kind::kIoOut, 0x2E, 0x07}, {Kind::kIoOut, 0x2F, 0x04},
  };
  struct Case {
    std::vector<Access> differing;  // after the prefix; the first is named
    bool after_sio_prefix;
    std::string shown;
  };
  for (const Case& c : {
           Case{{{Kind::kIoOut, 0x2E, 0xFA}}, true, "SIO dev 4 reg 0xfa (sleep-state control)"},
           Case{{{Kind::kIoOut, 0x2E, 0x71}, {Kind::kIoOut, 0x2F, 0x01}},
                true,
                "SIO dev 4 reg 0x71"},
           Case{{{Kind::kIoIn, 0x2F, 0x3C}}, true, "SIO reg 0x07 (logical device) -> 0x3c"},
           Case{{{Kind::kIoOut, 0x2E, 0x87}}, false, "SIO key byte <- 0x87"},
           Case{{{Kind::kPciWrite, 0x00180366, 0x56}},
                false,
                "PCI 00:18.3 reg 0x66 (thermal-limit code) <- 0x56"},
           Case{{{Kind::kMmioRead, 0xE00C3064, 0x0}},
                false,
                "PCI 00:18.3 reg 0x64 (thermal-limit enable) -> 0x00"},
           Case{{{Kind::kIoOut, 0x804, 0x3400, 16}},
                false,
                "PM1 control (0x804) <- 0x3400 (SLP_TYP 5, SLP_EN)"},
           Case{{{Kind::kPciWrite, 0x00020118, 0x00010100, 32}},
                false,
                "PCI 00:02.1 reg 0x18 (bus numbers) <- 0x00010100"},
           // The chip's ports take bytes: a word written to the index port
           // shows its value, which the data port takes too.
           Case{{{Kind::kIoOut, 0x2E, 0x0171, 16}}, true, "SIO dev 4 reg 0x71 <- 0x0171"},
       }) {
    AccessSequence baseline;
    AccessSequence run;
    if (c.after_sio_prefix) {
      for (const Access& access : sio_prefix) {
        baseline.Add(access);
        run.Add(access);
      }
    }
    for (const Access& access : c.differing) run.Add(access);
    EXPECT_EQ(DescribeDifference(baseline, run),
              std::to_string(c.differing.size()) + " in place of 0, from " + c.shown);
  }
  // The chip's selection follows every access before the difference, repeats
  // included: here the device selected last, 7.
  AccessSequence baseline;
  for (const Access& access : sio_prefix) baseline.Add(access);
  baseline.Add({Kind::kIoOut, 0x2E, 0x07});
  for (int i = 0; i < 3; ++i) baseline.Add({Kind::kIoOut, 0x2F, 0x07});
  AccessSequence run = baseline;
  run.Add({Kind::kIoOut, 0x2E, 0x73});
  EXPECT_EQ(DescribeDifference(baseline, run),
            "1 in place of 0, from SIO dev 7 reg 0x73 (watchdog count)");
}

// The same port and value at another width is another access: it parts the
// runs, breaks a fold of repeats and changes the fingerprint.
TEST(SweepDifference, AnAccessOfAnotherWidthDiffers) {
  struct Case {
    Access baseline;
    Access run;
    std::string shown;
  };
  for (const Case& c : {
           Case{{Kind::kIoOut, 0x80, 0x61, 8},
                {Kind::kIoOut, 0x80, 0x61, 16},
                "1 in place of 1, from POST code (0x80) <- 0x0061"},
           Case{{Kind::kIoIn, 0x800, 0x0100, 16},
                {Kind::kIoIn, 0x800, 0x0100, 32},
                "1 in place of 1, from PM1 status (0x800) -> 0x00000100 (PWRBTN_STS)"},
           Case{{Kind::kMmioWrite, 0xFED803BB, 0x40, 8},
                {Kind::kMmioWrite, 0xFED803BB, 0x40, 32},
                "1 in place of 1, from PM reg 0xbb (sleep setting, 0xFED803BB) <- 0x00000040"},
           Case{{Kind::kPciWrite, 0x00020118, 0x00010100, 32},
                {Kind::kPciWrite, 0x00020118, 0x00010100, 16},
                "1 in place of 1, from PCI 00:02.1 reg 0x18 (bus numbers) <- 0x10100"},
       }) {
    AccessSequence baseline, run;
    for (AccessSequence* sequence : {&baseline, &run}) {
      sequence->Add({Kind::kIoOut, 0x80, 0x01});
    }
    baseline.Add(c.baseline);
    run.Add(c.run);
    EXPECT_EQ(DescribeDifference(baseline, run), c.shown);
    EXPECT_NE(baseline.Fingerprint(), run.Fingerprint()) << c.shown;
    EXPECT_NE(ShortAccess(c.baseline), ShortAccess(c.run)) << c.shown;
  }
  AccessSequence pause;
  for (int width : {8, 8, 16, 16, 8}) pause.Add({Kind::kIoOut, 0x80, 0x7C, width});
  EXPECT_EQ(pause.size(), 5u);
  EXPECT_EQ(pause.runs().size(), 3u);
}

// Short forms give the value as wide as the access.
TEST(SweepDifference, ShortAccessShowsTheWidthInItsDigits) {
  EXPECT_EQ(ShortAccess({Kind::kIoOut, 0x2F, 0x3C}), "0x2f<-0x3c");
  EXPECT_EQ(ShortAccess({Kind::kIoIn, 0x804, 0x0100, 16}), "0x804->0x0100");
  EXPECT_EQ(ShortAccess({Kind::kMmioWrite, 0xE00C3066, 0x34}), "[0xe00c3066]<-0x34");
  EXPECT_EQ(ShortAccess({Kind::kPciWrite, 0x20118, 0x10100, 32}), "pci 0x20118<-0x00010100");
}

TEST(SweepDifference, RepeatsFoldIntoOneEntryAndFingerprintTheSequence) {
  AccessSequence pause = Sequence(std::string(6000, 'p'));
  EXPECT_EQ(pause.size(), 6000u);
  EXPECT_EQ(pause.runs().size(), 1u);
  EXPECT_EQ(pause.Fingerprint(), Sequence(std::string(6000, 'p')).Fingerprint());
  EXPECT_NE(pause.Fingerprint(), Sequence(std::string(5999, 'p')).Fingerprint());
  EXPECT_NE(Sequence("ab").Fingerprint(), Sequence("ba").Fingerprint());
  EXPECT_EQ(Sequence("").Fingerprint(), 0u);
}

}  // namespace
}  // namespace boardsim
