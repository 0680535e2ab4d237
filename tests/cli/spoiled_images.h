// Copies of the built images that a test spoils in one place, to see how
// boardsim takes an image that hangs, faults or is malformed. A change goes
// into the shipped image and its unstripped twin alike, so that they stay
// one build unless the test wants otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace boardsim::testing {

// A PE file's bytes and where the fields lie that tests change, found from
// its headers.
class PeBytes {
 public:
  explicit PeBytes(const std::filesystem::path& path);
  void Save(const std::filesystem::path& path) const;

  size_t optional_header() const { return optional_header_; }
  bool pe32_plus() const { return pe32_plus_; }
  uint32_t U32(size_t at) const;
  void Put16(size_t at, uint16_t value);
  void Put32(size_t at, uint32_t value);
  void Put(size_t at, const std::vector<uint8_t>& bytes);

  // File offsets of a few things the headers locate.
  size_t EntryPoint() const;
  size_t DirectoryCount() const;
  size_t Directory(int index) const;  // its RVA; the size follows
  size_t SectionHeader(int index) const;
  // The file offset of an RVA inside a section.
  size_t FileOffset(uint32_t rva) const;

 private:
  std::vector<uint8_t> bytes_;
  size_t optional_header_ = 0;
  bool pe32_plus_ = false;
  int sections_ = 0;
};

// <dir>/images: every built module with its twin.
std::filesystem::path CopyOfImages(const std::filesystem::path& dir);

// <dir>/images: every built module, one of them replaced by a test image
// and its twin.
std::filesystem::path ImagesWith(const std::filesystem::path& dir, const std::string& module,
                                 const std::filesystem::path& image,
                                 const std::filesystem::path& twin);

// Applies change to the module's image and to its twin.
void Spoil(const std::filesystem::path& images, const std::string& module,
           const std::function<void(PeBytes&)>& change);

// Machine code for a spoiled entry point.
inline const std::vector<uint8_t> kJumpToItself = {0xEB, 0xFE};
// mov eax, EFI_UNSUPPORTED (IA-32); ret
inline const std::vector<uint8_t> kReturnUnsupported = {0xB8, 0x03, 0x00, 0x00, 0x80, 0xC3};

}  // namespace boardsim::testing
