// Where the fields of a PE/COFF image lie: byte offsets from the start of the
// structure that holds them, and the values this reader understands.
#pragma once

#include <cstdint>

namespace board::image::layout {

namespace dos {
inline constexpr uint16_t kMagic = 0x5A4D;  // "MZ"
inline constexpr uint32_t kPeHeaderOffset = 0x3C;
}  // namespace dos

inline constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
inline constexpr uint32_t kPeSignatureSize = 4;

namespace coff {
inline constexpr uint32_t kMachine = 0;
inline constexpr uint32_t kSectionCount = 2;
inline constexpr uint32_t kSymbolTableOffset = 8;
inline constexpr uint32_t kSymbolCount = 12;
inline constexpr uint32_t kOptionalHeaderSize = 16;
inline constexpr uint32_t kCharacteristics = 18;
inline constexpr uint32_t kSize = 20;
}  // namespace coff

namespace optional {
inline constexpr uint16_t kMagicPe32 = 0x10B;
inline constexpr uint16_t kMagicPe32Plus = 0x20B;

inline constexpr uint32_t kMagic = 0;
inline constexpr uint32_t kEntryPoint = 16;
inline constexpr uint32_t kImageBasePe32 = 28;
inline constexpr uint32_t kImageBasePe32Plus = 24;
inline constexpr uint32_t kSectionAlignment = 32;
inline constexpr uint32_t kFileAlignment = 36;
inline constexpr uint32_t kSizeOfImage = 56;
inline constexpr uint32_t kSizeOfHeaders = 60;
inline constexpr uint32_t kSubsystem = 68;
// The stack and heap sizes before the directory count are 4 bytes wide in
// PE32 and 8 in PE32+, which shifts everything after them.
inline constexpr uint32_t kDirectoryCountPe32 = 92;
inline constexpr uint32_t kDirectoryCountPe32Plus = 108;
inline constexpr uint32_t kDirectoriesPe32 = 96;
inline constexpr uint32_t kDirectoriesPe32Plus = 112;
}  // namespace optional

namespace directory {
inline constexpr uint32_t kImport = 1;
inline constexpr uint32_t kBaseRelocation = 5;
inline constexpr uint32_t kMaxCount = 16;
inline constexpr uint32_t kEntrySize = 8;
}  // namespace directory

namespace section {
inline constexpr uint32_t kNameSize = 8;
inline constexpr uint32_t kVirtualSize = 8;
inline constexpr uint32_t kVirtualAddress = 12;
inline constexpr uint32_t kRawSize = 16;
inline constexpr uint32_t kRawOffset = 20;
inline constexpr uint32_t kCharacteristics = 36;
inline constexpr uint32_t kSize = 40;
}  // namespace section

namespace symbol {
inline constexpr uint32_t kNameSize = 8;
inline constexpr uint32_t kValue = 8;
inline constexpr uint32_t kSectionNumber = 12;
inline constexpr uint32_t kAuxCount = 17;
inline constexpr uint32_t kSize = 18;
}  // namespace symbol

namespace relocation {
inline constexpr uint32_t kBlockHeaderSize = 8;
inline constexpr uint32_t kBlockSizeField = 4;
inline constexpr uint32_t kEntrySize = 2;
inline constexpr uint16_t kAbsolute = 0;  // padding that keeps blocks 4-byte aligned
inline constexpr uint16_t kHighLow = 3;
inline constexpr uint16_t kDir64 = 10;
}  // namespace relocation

namespace import {
inline constexpr uint32_t kDescriptorSize = 20;
}  // namespace import

}  // namespace board::image::layout
