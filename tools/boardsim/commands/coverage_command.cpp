#include "tools/boardsim/commands/coverage_command.h"

#include <cxxabi.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "host/files/regular_file.h"
#include "host/files/replacement_file.h"
#include "tools/boardsim/cli/command_exit.h"
#include "tools/boardsim/cli/usage_error.h"

namespace boardsim {
namespace {

namespace cov = board::coverage;

// A tracefile of every image of a long test run is a few megabytes.
constexpr uint64_t kMaxTracefileSize = 256u << 20;

struct Totals {
  size_t instructions = 0;
  size_t instructions_run = 0;
  size_t lines = 0;
  size_t lines_run = 0;
  size_t functions = 0;
  size_t functions_entered = 0;
};

Totals Count(const cov::ImageCoverage& image) {
  Totals totals;
  for (const auto& [path, file] : image) {
    for (const auto& [rva, count] : file.instructions) {
      ++totals.instructions;
      if (count > 0) ++totals.instructions_run;
    }
    for (const auto& [line, count] : file.lines) {
      ++totals.lines;
      if (count > 0) ++totals.lines_run;
    }
    for (const auto& [name, function] : file.functions) {
      ++totals.functions;
      if (function.count > 0) ++totals.functions_entered;
    }
  }
  return totals;
}

// C++ names as the source spells them; plain C names as they are.
std::string Demangled(const std::string& name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> text(
      abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
  return status == 0 && text ? std::string(text.get()) : name;
}

std::string Percent(size_t part, size_t whole) {
  return whole == 0 ? "-" : fmt::format("{:.1f}%", 100.0 * part / whole);
}

// Lines never run, with runs of neighbouring lines that have code joined:
// "firmware/x.cpp:12-14,20".
std::vector<std::string> LinesNeverRun(const cov::ImageCoverage& image) {
  std::vector<std::string> ranges;
  for (const auto& [path, file] : image) {
    std::vector<std::string> parts;
    auto line = file.lines.begin();
    while (line != file.lines.end()) {
      if (line->second > 0) {
        ++line;
        continue;
      }
      const uint32_t first = line->first;
      uint32_t last = first;
      // Lines without code between two that never ran do not break the range.
      for (++line; line != file.lines.end() && line->second == 0; ++line) last = line->first;
      parts.push_back(first == last ? fmt::format("{}", first) : fmt::format("{}-{}", first, last));
    }
    if (!parts.empty()) ranges.push_back(fmt::format("{}:{}", path, fmt::join(parts, ",")));
  }
  return ranges;
}

cov::Coverage ReadTracefiles(const std::vector<std::string>& files) {
  cov::Coverage coverage;
  for (const std::string& file : files) {
    std::string text;
    try {
      text = board::files::ReadRegularText(file, kMaxTracefileSize);
    } catch (const std::exception& error) {
      throw UsageError(fmt::format("tracefile '{}': {}", file, error.what()));
    }
    std::istringstream in(text);
    try {
      cov::MergeCoverage(coverage, cov::ReadTracefile(in, file));
    } catch (const cov::TracefileError& error) {
      throw UsageError(error.what());
    }
  }
  return coverage;
}

// The merged tracefile takes its file's place only once every input has been
// read, so that the output may be one of them: `coverage a.info b.info --out
// a.info` adds b.info to a.info.
std::unique_ptr<board::files::ReplacementFile> OpenMerged(const std::string& path) {
  if (path.empty() || path == "-") return nullptr;
  auto refused = [&path](std::string_view why) {
    return UsageError(fmt::format("cannot write merged tracefile '{}': {}", path, why));
  };
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) throw refused("it is a directory");
  try {
    return std::make_unique<board::files::ReplacementFile>(path);
  } catch (const board::files::FileError& failure) {
    throw refused(failure.what());
  }
}

int RunCoverage(const std::vector<std::string>& files, const std::string& merged_file) {
  std::unique_ptr<board::files::ReplacementFile> merged_out = OpenMerged(merged_file);
  const cov::Coverage coverage = ReadTracefiles(files);
  if (!merged_file.empty()) {
    std::ostringstream text;
    cov::WriteTracefile(text, coverage);
    if (merged_out) {
      try {
        merged_out->Commit(text.str());
      } catch (const board::files::FileError& failure) {
        throw UsageError(
            fmt::format("cannot write merged tracefile '{}': {}", merged_file, failure.what()));
      }
    } else {
      std::cout << text.str();
    }
  }
  if (merged_file != "-") PrintCoverageSummary(std::cout, coverage);
  return 0;
}

}  // namespace

void PrintCoverageSummary(std::ostream& out, const cov::Coverage& coverage) {
  out << fmt::format("{:<18} {:>21} {:>17} {:>17}\n", "image", "instructions run", "lines run",
                     "functions entered");
  for (const auto& [name, image] : coverage) {
    const Totals t = Count(image);
    out << fmt::format("{:<18} {:>13} {:>7} {:>9} {:>7} {:>9} {:>7}\n", name,
                       fmt::format("{}/{}", t.instructions_run, t.instructions),
                       Percent(t.instructions_run, t.instructions),
                       fmt::format("{}/{}", t.lines_run, t.lines), Percent(t.lines_run, t.lines),
                       fmt::format("{}/{}", t.functions_entered, t.functions),
                       Percent(t.functions_entered, t.functions));
  }
  for (const auto& [name, image] : coverage) {
    std::vector<std::string> never_entered;
    for (const auto& [path, file] : image) {
      for (const auto& [function, count] : file.functions) {
        if (count.count == 0) never_entered.push_back(Demangled(function));
      }
    }
    const std::vector<std::string> lines = LinesNeverRun(image);
    if (never_entered.empty() && lines.empty()) continue;
    out << fmt::format("{}:\n", name);
    if (!never_entered.empty()) {
      out << fmt::format("  functions never entered: {}\n", fmt::join(never_entered, ", "));
    }
    for (const std::string& range : lines) out << fmt::format("  never run: {}\n", range);
  }
}

void AddCoverageCommand(CLI::App& app) {
  auto files = std::make_shared<std::vector<std::string>>();
  auto merged = std::make_shared<std::string>();
  CLI::App* command = app.add_subcommand(
      "coverage",
      "Merge lcov tracefiles written by --coverage and show, per image, the instructions run of "
      "all, the functions never entered and the source lines never run");
  command->add_option("FILE", *files, "Tracefiles to merge")->required();
  command
      ->add_option("--out", *merged, "Write the merged tracefile to FILE (- for standard output)")
      ->type_name("FILE");
  command->callback([files, merged]() { ExitWith([&] { return RunCoverage(*files, *merged); }); });
}

}  // namespace boardsim
