// Line coverage of images in lcov's tracefile form: one test (TN) per image,
// its source files (SF) with their functions (FN, FNDA) and lines (DA), and
// the instructions of each file by RVA (IA:<rva>,<count>, a record of our
// own that lcov and genhtml pass over), so that tracefiles of the same images
// merge exactly.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>

namespace board::coverage {

struct FunctionCount {
  uint32_t line = 0;
  uint64_t count = 0;
  bool operator==(const FunctionCount&) const = default;
};

struct FileCoverage {
  std::map<std::string, FunctionCount> functions;  // by name
  std::map<uint32_t, uint64_t> lines;              // by line number
  std::map<uint32_t, uint64_t> instructions;       // by RVA
  bool operator==(const FileCoverage&) const = default;
};

// By source file (relative to the repository); and the images by name.
using ImageCoverage = std::map<std::string, FileCoverage>;
using Coverage = std::map<std::string, ImageCoverage>;

class TracefileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Counts add up to the largest 64-bit count and stay there.
void MergeCoverage(Coverage& into, const Coverage& other);
void WriteTracefile(std::ostream& out, const Coverage& coverage);
// Throws TracefileError naming the line of anything it cannot read, and
// the file when it holds no source file's record at all; `name` is the
// file's, for the message.
Coverage ReadTracefile(std::istream& in, const std::string& name);

}  // namespace board::coverage
