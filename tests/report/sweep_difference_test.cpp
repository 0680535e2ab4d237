// A sweep keeps each run's accesses as runs of repeats and tells how a run
// differs from the first value's without expanding them: the same counts and
// the same first difference as access by access.
#include <gtest/gtest.h>

#include <string>

#include "tools/boardsim/access_sequence.h"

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
           Case{"aaab", "aab", "1 fewer, from 0x80<-0x61"},
           Case{"aaaa", "aa", "2 fewer, from 0x80<-0x61"},
           Case{"aa", "aaaa", "2 in place of 0, from 0x80<-0x61"},
           Case{"abbbc", "abbc", "1 fewer, from 0x80<-0x62"},
           Case{"abbbc", "abxbc", "1 in place of 1, from 0x80<-0x78"},
           Case{"aaaabbbb", "aaabbbbb", "1 in place of 1, from 0x80<-0x62"},
           Case{"", "ab", "2 in place of 0, from 0x80<-0x61"},
           Case{"ab", "", "2 fewer, from 0x80<-0x61"},
       }) {
    EXPECT_EQ(DescribeDifference(Sequence(c.baseline), Sequence(c.run)), c.shown)
        << c.baseline << " -> " << c.run;
  }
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
