/*
 * Loads a PE file into memory, finds its fields from the headers, and writes the patched bytes
 * back to disk. CopyOfImages builds a separate image tree under a test's directory, ImagesWith
 * swaps one module in it, and Spoil then edits both copies of a module. Reads and writes at an
 * offset go through at(), so one beyond the file throws and the file never grows.
 */
#include "spoiled_images.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include "tests/test_images.h"

namespace boardsim::testing {

namespace fs = std::filesystem;

PeBytes::PeBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  bytes_.assign(std::istreambuf_iterator<char>(in), {});
  // The dword at 0x3C locates the PE signature. A file that can't be opened leaves bytes_ empty,
  // so this first read throws.
  const size_t pe = U32(0x3C);
  sections_ = static_cast<int>(U32(pe + 6) & 0xFFFF);
  // Skips the 4-byte signature and the 20-byte COFF header.
  optional_header_ = pe + 24;
  pe32_plus_ = (U32(optional_header_) & 0xFFFF) == 0x20B;
}

void PeBytes::Save(const fs::path& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes_.data()),
            static_cast<std::streamsize>(bytes_.size()));
}

uint32_t PeBytes::U32(size_t at) const {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value |= uint32_t{bytes_.at(at + i)} << (8 * i);
  return value;
}

void PeBytes::Put16(size_t at, uint16_t value) {
  for (size_t i = 0; i < 2; ++i) bytes_.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

void PeBytes::Put32(size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes_.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

void PeBytes::Put(size_t at, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) bytes_.at(at + i) = bytes[i];
}

size_t PeBytes::EntryPoint() const {
  return FileOffset(U32(optional_header_ + 16));
}

size_t PeBytes::DirectoryCount() const {
  return optional_header_ + (pe32_plus_ ? 108 : 92);
}

size_t PeBytes::Directory(int index) const {
  return optional_header_ + (pe32_plus_ ? 112 : 96) + 8 * static_cast<size_t>(index);
}

size_t PeBytes::SectionHeader(int index) const {
  const size_t pe = U32(0x3C);
  const size_t optional_size = U32(pe + 20) & 0xFFFF;
  // The section table follows the optional header, whose size is read again on each call, so a
  // test that changes that size also moves this result.
  return optional_header_ + optional_size + 40 * static_cast<size_t>(index);
}

size_t PeBytes::FileOffset(uint32_t rva) const {
  for (int i = 0; i < sections_; ++i) {
    const size_t header = SectionHeader(i);
    const uint32_t start = U32(header + 12);
    // The first test keeps the unsigned subtraction from wrapping. With a section at RVA 0x1000
    // and raw data at 0x400, RVA 0x1234 gives 0x634.
    if (rva >= start && rva - start < U32(header + 8)) return U32(header + 20) + (rva - start);
  }
  throw std::out_of_range("RVA in no section");
}

fs::path CopyOfImages(const fs::path& dir) {
  const fs::path images = dir / "images";
  fs::create_directories(images / "unstripped");
  for (const fs::path& from : {TestImages(), TestImages() / "unstripped"}) {
    const fs::path to = from == TestImages() ? images : images / "unstripped";
    for (const auto& entry : fs::directory_iterator(from)) {
      if (entry.path().extension() == ".efi") {
        // Overwriting lets a second call on the same directory restore spoiled images.
        fs::copy_file(entry.path(), to / entry.path().filename(),
                      fs::copy_options::overwrite_existing);
      }
    }
  }
  return images;
}

fs::path ImagesWith(const fs::path& dir, const std::string& module, const fs::path& image,
                    const fs::path& twin) {
  const fs::path images = CopyOfImages(dir);
  fs::copy_file(image, images / (module + ".efi"), fs::copy_options::overwrite_existing);
  fs::copy_file(twin, images / "unstripped" / (module + ".efi"),
                fs::copy_options::overwrite_existing);
  return images;
}

void Spoil(const fs::path& images, const std::string& module,
           const std::function<void(PeBytes&)>& change) {
  for (const fs::path& file :
       {images / (module + ".efi"), images / "unstripped" / (module + ".efi")}) {
    // Each file is parsed afresh, so change runs twice and finds offsets from that file's own
    // headers.
    PeBytes pe(file);
    change(pe);
    pe.Save(file);
  }
}

}  // namespace boardsim::testing
