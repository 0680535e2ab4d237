/*
 * Assembles a module's firmware file from its dependency expression, PE image and display name.
 * SectionWriter collects the sections along with the alignment they need, and BuildFirmwareFile
 * records that alignment in the file's attributes.
 */
#include "tools/fwpack/module_file.h"

#include "host/image/pe_image.h"
#include "tools/fwpack/depex.h"
#include "tools/fwpack/firmware_file.h"
#include "tools/fwpack/pi_formats.h"
#include "tools/fwpack/sections.h"

namespace fwpack {
namespace {

Bytes Utf16Name(const std::string& name) {
  Bytes text;
  // Widens each byte to one 16-bit unit, so "A" is stored as 41 00. The cast keeps bytes above
  // 0x7F from being sign-extended.
  for (char c : name) AppendLe(text, 2, static_cast<unsigned char>(c));
  AppendLe(text, 2, 0);
  return text;
}

}  // namespace

size_t ImageAlignmentInFlash(ModuleKind kind, std::span<const uint8_t> image) {
  using board::image::PeImage;
  try {
    // Drivers are parsed too, so a malformed image is refused even where its own alignment is not
    // used.
    const PeImage pe = PeImage::Parse(Bytes(image.begin(), image.end()));
    return kind == ModuleKind::kPeim ? pe.section_alignment() : pi::section::kAlignment;
  } catch (const board::image::ImageError& error) {
    throw FormatError(error.what());
  }
}

Bytes BuildModuleFile(const ModuleFileEntry& entry, std::span<const uint8_t> image) {
  const bool peim = entry.kind == ModuleKind::kPeim;
  SectionWriter sections;
  sections.Add(peim ? pi::section::kTypePeiDepex : pi::section::kTypeDxeDepex,
               AllOfDepex(entry.depex));
  sections.Add(pi::section::kTypePe32, image, ImageAlignmentInFlash(entry.kind, image));
  sections.Add(pi::section::kTypeUserInterface, Utf16Name(entry.module));
  return BuildFirmwareFile(entry.name, peim ? pi::file::kTypePeim : pi::file::kTypeDriver,
                           sections.data(), sections.alignment());
}

}  // namespace fwpack
