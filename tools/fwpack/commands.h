// fwpack's commands, each given its parsed arguments; they throw
// FormatError or FileError, which main turns into a message and a status.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace fwpack {

// Writes <module>.ffs into out_dir for every file the manifest lists, from
// <module>.efi in image_dir, and reads each back as a volume would.
void PackCommand(const std::filesystem::path& manifest, const std::filesystem::path& image_dir,
                 const std::filesystem::path& out_dir, std::ostream& out);

// Writes a copy of `flash` with the files added to one of its inner volumes.
void InsertCommand(const std::filesystem::path& flash, const std::string& volume,
                   const std::vector<std::filesystem::path>& files,
                   const std::filesystem::path& output, std::ostream& out);

// Reads stand-alone firmware files and says what each holds.
void CheckCommand(const std::vector<std::filesystem::path>& files, std::ostream& out);

}  // namespace fwpack
