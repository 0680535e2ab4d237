// Small flash images for the fwpack tests, laid out here byte by byte: a
// main volume whose one file holds the inner volumes LZMA-compressed, as
// OVMF's does, in a few KiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fwpack::testing {

using Bytes = std::vector<uint8_t>;

inline constexpr uint16_t kMachineIa32 = 0x014C;
inline constexpr uint16_t kMachineX64 = 0x8664;

// The start of a PE image up to its machine field: all that tells which
// processor it is for.
Bytes PeHeader(uint16_t machine);
// A section: 3-byte size, type, body.
Bytes Section(uint8_t type, const Bytes& body);
// A firmware file as stored in a volume erased to ones (no data checksum),
// and as a stand-alone .ffs file keeps it.
Bytes StoredFile(uint8_t name_byte, uint8_t type, const Bytes& data);
Bytes StandAloneFile(uint8_t name_byte, uint8_t type, const Bytes& data);
// A volume of `length` bytes erased to ones, the files one after another.
Bytes Volume(size_t length, const std::vector<Bytes>& files);
// A GUID-defined section of LZMA data around `lzma`.
Bytes LzmaSection(const Bytes& lzma);

// A flash whose main volume holds a PEI volume (the PEI core and room for a
// few files) and a DXE volume (the DXE core), compressed.
Bytes CompressedFlash();
// The same flash around LZMA data whose header states `stated` bytes.
Bytes CompressedFlashStating(uint64_t stated);

}  // namespace fwpack::testing
