// From the blocks an image ran to the lines, functions and instructions of
// its source files, through its unstripped twin's line table and symbols.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "host/coverage/executed_code.h"
#include "host/coverage/tracefile.h"

namespace board::coverage {

// Every instruction the line table places in a source file of the
// repository, with how often it ran; throws image::ImageError when the twin
// cannot be read.
ImageCoverage CoverageOf(const ImageRuns& runs);
Coverage CoverageOf(const ExecutedCode::Images& images);

// The source path relative to the repository that holds it (the nearest
// folder above it with a .git entry), or nothing for files outside one.
std::optional<std::string> RepositoryPath(const std::string& source);

}  // namespace board::coverage
