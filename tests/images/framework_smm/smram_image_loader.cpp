// The PE32+ loader of the Framework SMM layer. The image comes from the
// boot-time side, so every offset is checked against the file before it is
// used; nothing is read beyond FileSize nor written beyond SizeOfImage.

#include "smram_image_loader.h"

#include "common/block_memory.h"

namespace {

constexpr UINT16 kDosSignature = 0x5A4D;     // "MZ"
constexpr UINT32 kPeSignature = 0x00004550;  // "PE\0\0"
constexpr UINT16 kMachineX64 = 0x8664;
constexpr UINT16 kPe32PlusMagic = 0x20B;
constexpr UINT32 kPageSize = 0x1000;

// Offsets in the headers.
constexpr UINT64 kDosLfanew = 0x3C;
constexpr UINT64 kCoffMachine = 4;
constexpr UINT64 kCoffSectionCount = 6;
constexpr UINT64 kCoffOptionalSize = 20;
constexpr UINT64 kOptionalStart = 24;
constexpr UINT64 kOptMagic = 0;
constexpr UINT64 kOptEntry = 16;
constexpr UINT64 kOptImageBase = 24;
constexpr UINT64 kOptSizeOfImage = 56;
constexpr UINT64 kOptSizeOfHeaders = 60;
constexpr UINT64 kOptDirectoryCount = 108;
constexpr UINT64 kOptDirectories = 112;
constexpr UINT32 kBaseRelocationDirectory = 5;
constexpr UINT64 kSectionHeaderSize = 40;
constexpr UINT64 kSectionVirtualSize = 8;
constexpr UINT64 kSectionVirtualAddress = 12;
constexpr UINT64 kSectionRawSize = 16;
constexpr UINT64 kSectionRawPointer = 20;

// Base relocation entries: the type in the top four bits.
constexpr UINT16 kRelocAbsolute = 0;
constexpr UINT16 kRelocDir64 = 10;

UINT16 Le16(const UINT8* At) {
  return static_cast<UINT16>(At[0] | At[1] << 8);
}

UINT32 Le32(const UINT8* At) {
  return At[0] | At[1] << 8 | At[2] << 16 | static_cast<UINT32>(At[3]) << 24;
}

UINT64 Le64(const UINT8* At) {
  return Le32(At) | static_cast<UINT64>(Le32(At + 4)) << 32;
}

// Whether [Offset, Offset + Length) lies within Size, without overflow.
bool Within(UINT64 Offset, UINT64 Length, UINT64 Size) {
  return Offset <= Size && Length <= Size - Offset;
}

struct Headers {
  UINT64 Sections;  // file offset of the first section header
  UINT16 SectionCount;
  UINT32 Entry;
  UINT64 ImageBase;
  UINT32 SizeOfImage;
  UINT32 SizeOfHeaders;
  UINT32 RelocRva;
  UINT32 RelocSize;
};

EFI_STATUS ReadHeaders(const UINT8* File, UINT64 FileSize, Headers* Out) {
  if (!Within(0, 0x40, FileSize) || Le16(File) != kDosSignature) return EFI_LOAD_ERROR;
  const UINT64 Pe = Le32(File + kDosLfanew);
  if (!Within(Pe, kOptionalStart + kOptDirectories, FileSize)) return EFI_LOAD_ERROR;
  const UINT8* Coff = File + Pe;
  if (Le32(Coff) != kPeSignature || Le16(Coff + kCoffMachine) != kMachineX64) {
    return EFI_UNSUPPORTED;
  }
  const UINT8* Optional = Coff + kOptionalStart;
  const UINT16 OptionalSize = Le16(Coff + kCoffOptionalSize);
  if (Le16(Optional + kOptMagic) != kPe32PlusMagic || OptionalSize < kOptDirectories ||
      !Within(Pe + kOptionalStart, OptionalSize, FileSize)) {
    return EFI_UNSUPPORTED;
  }
  Out->SectionCount = Le16(Coff + kCoffSectionCount);
  Out->Sections = Pe + kOptionalStart + OptionalSize;
  Out->Entry = Le32(Optional + kOptEntry);
  Out->ImageBase = Le64(Optional + kOptImageBase);
  Out->SizeOfImage = Le32(Optional + kOptSizeOfImage);
  Out->SizeOfHeaders = Le32(Optional + kOptSizeOfHeaders);
  Out->RelocRva = 0;
  Out->RelocSize = 0;
  const UINT32 Directories = Le32(Optional + kOptDirectoryCount);
  const UINT64 RelocEntry = kOptDirectories + 8 * kBaseRelocationDirectory;
  if (Directories > kBaseRelocationDirectory && RelocEntry + 8 <= OptionalSize) {
    Out->RelocRva = Le32(Optional + RelocEntry);
    Out->RelocSize = Le32(Optional + RelocEntry + 4);
  }
  if (!Within(Out->Sections, Out->SectionCount * kSectionHeaderSize, FileSize) ||
      Out->SizeOfHeaders > FileSize || Out->SizeOfHeaders > Out->SizeOfImage ||
      Out->Entry >= Out->SizeOfImage || !Within(Out->RelocRva, Out->RelocSize, Out->SizeOfImage)) {
    return EFI_LOAD_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS PlaceSections(const UINT8* File, UINT64 FileSize, const Headers& Image, UINT8* Base) {
  for (UINT16 Index = 0; Index < Image.SectionCount; ++Index) {
    const UINT8* Section = File + Image.Sections + Index * kSectionHeaderSize;
    const UINT32 Rva = Le32(Section + kSectionVirtualAddress);
    const UINT32 VirtualSize = Le32(Section + kSectionVirtualSize);
    const UINT32 RawSize = Le32(Section + kSectionRawSize);
    const UINT32 RawPointer = Le32(Section + kSectionRawPointer);
    // Raw data beyond the section's virtual size is file padding.
    const UINT32 Copied = RawSize < VirtualSize ? RawSize : VirtualSize;
    if (!Within(Rva, VirtualSize, Image.SizeOfImage) || !Within(RawPointer, Copied, FileSize)) {
      return EFI_LOAD_ERROR;
    }
    BlockCopy(Base + Rva, File + RawPointer, Copied);
  }
  return EFI_SUCCESS;
}

EFI_STATUS ApplyRelocations(const Headers& Image, UINT8* Base) {
  const UINT64 Delta = reinterpret_cast<UINT64>(Base) - Image.ImageBase;
  UINT32 Offset = 0;
  while (Offset + 8 <= Image.RelocSize) {
    const UINT8* Block = Base + Image.RelocRva + Offset;
    const UINT32 PageRva = Le32(Block);
    const UINT32 BlockSize = Le32(Block + 4);
    if (BlockSize < 8 || BlockSize > Image.RelocSize - Offset) return EFI_LOAD_ERROR;
    for (UINT32 Entry = 8; Entry + 2 <= BlockSize; Entry += 2) {
      const UINT16 Value = Le16(Block + Entry);
      const UINT16 Type = Value >> 12;
      const UINT64 Target = static_cast<UINT64>(PageRva) + (Value & 0xFFF);
      if (Type == kRelocAbsolute) continue;
      if (Type != kRelocDir64 || !Within(Target, 8, Image.SizeOfImage)) return EFI_LOAD_ERROR;
      UINT64 Word;
      BlockCopy(&Word, Base + Target, sizeof(Word));
      Word += Delta;
      BlockCopy(Base + Target, &Word, sizeof(Word));
    }
    Offset += BlockSize;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS LoadImageIntoSmram(EFI_SMM_SYSTEM_TABLE2* Smst, const UINT8* File, UINT64 FileSize,
                              SmramImage* Loaded) {
  Headers Image;
  EFI_STATUS Status = ReadHeaders(File, FileSize, &Image);
  if (EFI_ERROR(Status)) return Status;

  const UINTN Pages = (Image.SizeOfImage + kPageSize - 1) / kPageSize;
  EFI_PHYSICAL_ADDRESS Address;
  // Code pages: the SMM core keeps this type executable once SMM is locked.
  Status = Smst->SmmAllocatePages(AllocateAnyPages, EfiRuntimeServicesCode, Pages, &Address);
  if (EFI_ERROR(Status)) return Status;
  UINT8* Base = reinterpret_cast<UINT8*>(Address);
  // Every byte no section supplies (uninitialised data, gaps) starts zero.
  for (UINT64 Index = 0; Index < Pages * kPageSize; ++Index) Base[Index] = 0;
  BlockCopy(Base, File, Image.SizeOfHeaders);
  Status = PlaceSections(File, FileSize, Image, Base);
  if (!EFI_ERROR(Status)) Status = ApplyRelocations(Image, Base);
  if (EFI_ERROR(Status)) {
    Smst->SmmFreePages(Address, Pages);
    return Status;
  }
  Loaded->Base = Address;
  Loaded->Size = Pages * kPageSize;
  Loaded->Entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(Base + Image.Entry);
  return EFI_SUCCESS;
}
