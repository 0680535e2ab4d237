#include "tests/cli/flash_fixtures.h"

#include <algorithm>
#include <iterator>

#include "tools/fwpack/lzma_alone.h"

namespace fwpack::testing {
namespace {

constexpr size_t kVolumeHeader = 0x48;
constexpr uint8_t kLzmaGuid[16] = {0x98, 0x58, 0x4E, 0xEE, 0x14, 0x39, 0x59, 0x42,
                                   0x9D, 0x6E, 0xDC, 0x7B, 0xD7, 0x94, 0x03, 0xCF};
constexpr uint8_t kFfs2Guid[16] = {0x78, 0xE5, 0x8C, 0x8C, 0x3D, 0x8A, 0x1C, 0x4F,
                                   0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3};

void Put(Bytes& bytes, size_t at, size_t width, uint64_t value) {
  for (size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void AlignTo(Bytes& bytes, size_t alignment, uint8_t fill) {
  while (bytes.size() % alignment != 0) bytes.push_back(fill);
}

// The cores as OVMF's 64-bit build has them: PEI on IA-32, DXE on x64.
Bytes InnerVolumes() {
  const Bytes pei_core = Section(0x10, PeHeader(kMachineIa32));
  Bytes data = Section(0x17, Volume(0x4000, {StoredFile(0x11, 0x04, pei_core)}));
  AlignTo(data, 4, 0);
  const Bytes dxe_core = Section(0x10, PeHeader(kMachineX64));
  const Bytes dxe = Section(0x17, Volume(0x1000, {StoredFile(0x22, 0x05, dxe_core)}));
  data.insert(data.end(), dxe.begin(), dxe.end());
  return data;
}

Bytes FlashAround(const Bytes& lzma) {
  return Volume(0x2000, {StoredFile(0x33, 0x0B, LzmaSection(lzma))});
}

}  // namespace

Bytes PeHeader(uint16_t machine) {
  Bytes image(0x48, 0);
  image[0] = 'M';
  image[1] = 'Z';
  Put(image, 0x3C, 4, 0x40);
  Put(image, 0x40, 4, 0x00004550);  // "PE\0\0"
  Put(image, 0x44, 2, machine);
  return image;
}

Bytes Section(uint8_t type, const Bytes& body) {
  Bytes section(4);
  Put(section, 0, 3, 4 + body.size());
  section[3] = type;
  section.insert(section.end(), body.begin(), body.end());
  return section;
}

Bytes StoredFile(uint8_t name_byte, uint8_t type, const Bytes& data) {
  Bytes file(24, 0);
  std::fill(file.begin(), file.begin() + 16, name_byte);
  file[18] = type;
  Put(file, 20, 3, 24 + data.size());
  uint8_t sum = 0;
  for (uint8_t b : file) sum = static_cast<uint8_t>(sum + b);
  file[16] = static_cast<uint8_t>(-sum);
  file[17] = 0xAA;  // no data checksum
  file[23] = 0xF8;  // valid, in a volume erased to ones
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

Bytes StandAloneFile(uint8_t name_byte, uint8_t type, const Bytes& data) {
  Bytes file = StoredFile(name_byte, type, data);
  file[23] = 0x07;  // the state bits as set, not inverted
  return file;
}

Bytes Volume(size_t length, const std::vector<Bytes>& files) {
  Bytes volume(kVolumeHeader, 0);
  std::copy(std::begin(kFfs2Guid), std::end(kFfs2Guid), volume.begin() + 16);
  Put(volume, 32, 8, length);
  Put(volume, 40, 4, 0x4856465F);  // _FVH
  Put(volume, 44, 4, 0x0010FEFF);  // erased to ones, files aligned up to 64 KiB
  Put(volume, 48, 2, kVolumeHeader);
  volume[55] = 2;
  Put(volume, 56, 4, length / 0x100);
  Put(volume, 60, 4, 0x100);
  uint16_t sum = 0;
  for (size_t i = 0; i < kVolumeHeader; i += 2) {
    sum = static_cast<uint16_t>(sum + (volume[i] | volume[i + 1] << 8));
  }
  Put(volume, 50, 2, static_cast<uint16_t>(-sum));
  for (const Bytes& file : files) {
    AlignTo(volume, 8, 0xFF);
    volume.insert(volume.end(), file.begin(), file.end());
  }
  volume.resize(length, 0xFF);
  return volume;
}

Bytes LzmaSection(const Bytes& lzma) {
  Bytes body(std::begin(kLzmaGuid), std::end(kLzmaGuid));
  body.insert(body.end(), {24, 0, 1, 0});  // data offset, attributes
  body.insert(body.end(), lzma.begin(), lzma.end());
  return Section(0x02, body);
}

Bytes CompressedFlash() {
  return FlashAround(EncodeLzmaAlone(InnerVolumes(), 1 << 16));
}

Bytes CompressedFlashStating(uint64_t stated) {
  Bytes lzma = EncodeLzmaAlone(InnerVolumes(), 1 << 16);
  Put(lzma, 5, 8, stated);
  return FlashAround(lzma);
}

}  // namespace fwpack::testing
