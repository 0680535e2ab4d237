// The PI firmware-storage formats fwpack reads and writes: firmware volumes,
// firmware files, their sections and dependency expressions. Field offsets
// count from the start of the structure that holds them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fwpack::pi {

// Firmware volume header.
namespace volume {
inline constexpr size_t kFileSystemGuid = 16;
inline constexpr size_t kLength = 32;
inline constexpr size_t kSignature = 40;
inline constexpr size_t kAttributes = 44;
inline constexpr size_t kHeaderLength = 48;
inline constexpr size_t kChecksum = 50;
inline constexpr size_t kExtHeaderOffset = 52;
inline constexpr size_t kRevision = 55;
inline constexpr size_t kBlockMap = 56;
inline constexpr size_t kMinimumHeader = kBlockMap + 16;  // one block run and the terminator
inline constexpr uint32_t kSignatureValue = 0x4856465F;   // "_FVH"
inline constexpr uint8_t kRevisionValue = 2;
// Attributes: erased bytes read as 1s; the largest file alignment the
// volume supports is 2 to the power of bits 16-20.
inline constexpr uint32_t kErasePolarity = 0x00000800;
inline constexpr uint32_t kAlignmentShift = 16;
inline constexpr uint32_t kAlignmentMask = 0x1F;
}  // namespace volume

// Firmware file header.
namespace file {
inline constexpr size_t kName = 0;
inline constexpr size_t kHeaderChecksum = 16;
inline constexpr size_t kFileChecksum = 17;
inline constexpr size_t kType = 18;
inline constexpr size_t kAttributes = 19;
inline constexpr size_t kSize = 20;
inline constexpr size_t kState = 23;
inline constexpr size_t kHeaderSize = 24;
// Files start on 8-byte boundaries of their volume.
inline constexpr size_t kAlignment = 8;
// A 3-byte size field.
inline constexpr size_t kLargestSize = 0xFFFFFF;

inline constexpr uint8_t kTypeFirmwareVolumeImage = 0x0B;
inline constexpr uint8_t kTypePeim = 0x06;
inline constexpr uint8_t kTypeDriver = 0x07;
inline constexpr uint8_t kTypeSmm = 0x0A;
inline constexpr uint8_t kTypePad = 0xF0;

inline constexpr uint8_t kAttribLargeFile = 0x01;
inline constexpr uint8_t kAttribDataAlignment2 = 0x02;
inline constexpr uint8_t kAttribDataAlignmentShift = 3;
inline constexpr uint8_t kAttribDataAlignmentMask = 0x38;
inline constexpr uint8_t kAttribChecksum = 0x40;

// Without the checksum attribute the file checksum holds this fixed value.
inline constexpr uint8_t kFixedFileChecksum = 0xAA;
// Header construction, header valid and data valid, as stored in a volume
// whose erased bytes are 1s (the bits are inverted there).
inline constexpr uint8_t kStateValidErasedOnes = 0xF8;
inline constexpr uint8_t kStateValidErasedZeros = 0x07;

// The byte alignments the 3-bit data-alignment attribute names, by value.
inline constexpr uint32_t kDataAlignments[] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};
}  // namespace file

// Section headers.
namespace section {
inline constexpr size_t kHeaderSize = 4;
inline constexpr size_t kAlignment = 4;
inline constexpr size_t kLargestSize = 0xFFFFFF;

inline constexpr uint8_t kTypeGuidDefined = 0x02;
inline constexpr uint8_t kTypePe32 = 0x10;
inline constexpr uint8_t kTypeDxeDepex = 0x13;
inline constexpr uint8_t kTypeUserInterface = 0x15;
inline constexpr uint8_t kTypeFirmwareVolumeImage = 0x17;
inline constexpr uint8_t kTypeRaw = 0x19;
inline constexpr uint8_t kTypePeiDepex = 0x1B;
inline constexpr uint8_t kTypeSmmDepex = 0x1C;

// GUID-defined section: the common header, the GUID, where the data starts
// and its attributes.
inline constexpr size_t kGuidDefinedGuid = 4;
inline constexpr size_t kGuidDefinedDataOffset = 20;
inline constexpr size_t kGuidDefinedAttributes = 22;
inline constexpr size_t kGuidDefinedHeaderSize = 24;
}  // namespace section

// Dependency expression opcodes.
namespace depex {
inline constexpr uint8_t kPush = 0x02;
inline constexpr uint8_t kAnd = 0x03;
inline constexpr uint8_t kTrue = 0x06;
inline constexpr uint8_t kEnd = 0x08;
}  // namespace depex

}  // namespace fwpack::pi
