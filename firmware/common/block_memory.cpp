#include "block_memory.h"

namespace {

constexpr UINTN kWord = 8;

// An 8-byte word that may sit at any address and alias any object.
using Word = UINT64 __attribute__((may_alias, aligned(1)));

UINTN Misalignment(const VOID* Address) {
  return reinterpret_cast<UINTN>(Address) % kWord;
}

// Word moves pay off only when the ranges are long enough and far enough apart
// that a whole word never reads bytes the same pass has already written.
bool UseWords(const UINT8* Destination, const UINT8* Source, UINTN Length) {
  UINTN Distance = Destination > Source ? Destination - Source : Source - Destination;
  return Length >= kWord && Distance >= kWord;
}

VOID CopyUp(UINT8* Destination, const UINT8* Source, UINTN Length) {
  if (UseWords(Destination, Source, Length)) {
    UINTN Skew = Misalignment(Destination);
    if (Skew != 0 && Skew == Misalignment(Source)) {
      for (UINTN Head = kWord - Skew; Head > 0; --Head, --Length) *Destination++ = *Source++;
    }
    for (; Length >= kWord; Length -= kWord, Destination += kWord, Source += kWord) {
      *reinterpret_cast<Word*>(Destination) = *reinterpret_cast<const Word*>(Source);
    }
  }
  while (Length-- > 0) *Destination++ = *Source++;
}

VOID CopyDown(UINT8* Destination, const UINT8* Source, UINTN Length) {
  UINT8* DestinationEnd = Destination + Length;
  const UINT8* SourceEnd = Source + Length;
  if (UseWords(Destination, Source, Length)) {
    UINTN Skew = Misalignment(DestinationEnd);
    if (Skew != 0 && Skew == Misalignment(SourceEnd)) {
      for (; Skew > 0; --Skew, --Length) *--DestinationEnd = *--SourceEnd;
    }
    for (; Length >= kWord; Length -= kWord) {
      DestinationEnd -= kWord;
      SourceEnd -= kWord;
      *reinterpret_cast<Word*>(DestinationEnd) = *reinterpret_cast<const Word*>(SourceEnd);
    }
  }
  while (Length-- > 0) *--DestinationEnd = *--SourceEnd;
}

INT64 ByteDifference(const UINT8* First, const UINT8* Second) {
  return static_cast<INT64>(static_cast<INT8>(*First)) - static_cast<INT8>(*Second);
}

// Compares Count bytes from the low end. Leaves both pointers at the first
// differing byte, or just past the compared bytes when all are equal.
bool BytesDiffer(const UINT8*& First, const UINT8*& Second, UINTN Count) {
  for (; Count > 0; --Count, ++First, ++Second) {
    if (*First != *Second) return true;
  }
  return false;
}

}  // namespace

extern "C" VOID BlockCopy(VOID* Destination, const VOID* Source, UINTN Length) {
  auto* To = static_cast<UINT8*>(Destination);
  const auto* From = static_cast<const UINT8*>(Source);
  if (Length == 0) return;
  bool Overlapping = From < To && From + Length >= To;
  if (Overlapping) {
    CopyDown(To, From, Length);
  } else {
    CopyUp(To, From, Length);
  }
}

extern "C" INT64 BlockCompare(const VOID* First, const VOID* Second, UINTN Length) {
  const auto* Left = static_cast<const UINT8*>(First);
  const auto* Right = static_cast<const UINT8*>(Second);
  if (Length >= kWord) {
    UINTN Skew = Misalignment(Left);
    if (Skew != 0 && Skew == Misalignment(Right)) {
      if (BytesDiffer(Left, Right, kWord - Skew)) return ByteDifference(Left, Right);
      Length -= kWord - Skew;
    }
    for (; Length >= kWord; Length -= kWord, Left += kWord, Right += kWord) {
      if (*reinterpret_cast<const Word*>(Left) != *reinterpret_cast<const Word*>(Right)) {
        BytesDiffer(Left, Right, kWord);
        return ByteDifference(Left, Right);
      }
    }
  }
  if (BytesDiffer(Left, Right, Length)) return ByteDifference(Left, Right);
  return 0;
}
