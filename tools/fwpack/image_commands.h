// fwpack's commands on whole flash images, for a firmware engineer's
// everyday work: what a flash holds, one file out of it, one file taken out
// or exchanged. Like the others they throw FormatError or FileError.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>

namespace fwpack {

// Every volume of the flash (compressed ones opened) and every file of
// each: GUID, type, size, UI name; our modules marked.
void ListCommand(const std::filesystem::path& flash, std::ostream& out);

// Writes one file (GUID or UI name) as a stand-alone firmware file, or
// with `pe32_only` the body of its PE32 section, the image itself.
void ExtractCommand(const std::filesystem::path& flash, const std::string& which, bool pe32_only,
                    const std::filesystem::path& output, std::ostream& out);

// Writes a copy of the flash without the file.
void RemoveCommand(const std::filesystem::path& flash, const std::string& which,
                   const std::filesystem::path& output, std::ostream& out);

// Writes a copy of the flash with the file exchanged for a stand-alone one.
void ReplaceCommand(const std::filesystem::path& flash, const std::string& which,
                    const std::filesystem::path& replacement, const std::filesystem::path& output,
                    std::ostream& out);

}  // namespace fwpack
