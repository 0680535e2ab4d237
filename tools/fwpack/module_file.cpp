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

uint8_t FileType(ModuleKind kind) {
  switch (kind) {
    case ModuleKind::kPeim:
      return pi::file::kTypePeim;
    case ModuleKind::kDriver:
      return pi::file::kTypeDriver;
    case ModuleKind::kSmm:
      return pi::file::kTypeSmm;
  }
  return pi::file::kTypeDriver;
}

uint8_t DepexSectionType(ModuleKind kind) {
  switch (kind) {
    case ModuleKind::kPeim:
      return pi::section::kTypePeiDepex;
    case ModuleKind::kDriver:
      return pi::section::kTypeDxeDepex;
    case ModuleKind::kSmm:
      return pi::section::kTypeSmmDepex;
  }
  return pi::section::kTypeDxeDepex;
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
  SectionWriter sections;
  sections.Add(DepexSectionType(entry.kind), AllOfDepex(entry.depex));
  sections.Add(pi::section::kTypePe32, image, ImageAlignmentInFlash(entry.kind, image));
  sections.Add(pi::section::kTypeUserInterface, Utf16Name(entry.module));
  return BuildFirmwareFile(entry.name, FileType(entry.kind), sections.data(), sections.alignment());
}

}  // namespace fwpack
