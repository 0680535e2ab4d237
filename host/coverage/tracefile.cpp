#include "host/coverage/tracefile.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <vector>

namespace board::coverage {
namespace {

// The totals are counted as the records go out: FNF and LF take in every entry, FNH and LH just
// those with a nonzero count. Lines {10: 3, 11: 0} give DA:10,3 and DA:11,0, then LF:2 and LH:1.
void WriteFile(std::ostream& out, const std::string& path, const FileCoverage& file) {
  out << "SF:" << path << '\n';
  for (const auto& [name, function] : file.functions) {
    out << "FN:" << function.line << ',' << name << '\n';
  }
  size_t entered = 0;
  for (const auto& [name, function] : file.functions) {
    out << "FNDA:" << function.count << ',' << name << '\n';
    if (function.count > 0) ++entered;
  }
  out << "FNF:" << file.functions.size() << "\nFNH:" << entered << '\n';
  size_t run = 0;
  for (const auto& [line, count] : file.lines) {
    out << "DA:" << line << ',' << count << '\n';
    if (count > 0) ++run;
  }
  out << "LF:" << file.lines.size() << "\nLH:" << run << '\n';
  for (const auto& [rva, count] : file.instructions) {
    out << fmt::format("IA:{:#x},{}\n", rva, count);
  }
  out << "end_of_record\n";
}

// A count that would pass the largest stays there: a line run that often
// has still run, where a wrapped sum would call it never run.
uint64_t SaturatingSum(uint64_t a, uint64_t b) {
  return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

void Add(uint64_t& count, uint64_t more) {
  count = SaturatingSum(count, more);
}

// "A,B" as a number and the rest.
template <typename T>
std::pair<T, std::string_view> NumberAndRest(std::string_view text, int base) {
  // from_chars knows no 0x prefix, even in base 16: it would stop at the x, and the comma test
  // below would fail.
  if (base == 16 && text.starts_with("0x")) text.remove_prefix(2);
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end == text.data() || end == text.data() + text.size() ||
      *end != ',') {
    throw std::invalid_argument("not a number followed by a comma");
  }
  // Just the first comma splits, so "12,f(a,b)" gives 12 and "f(a,b)", and function names may hold
  // commas. The rest is a view into the caller's text.
  return {value, text.substr(static_cast<size_t>(end - text.data()) + 1)};
}

template <typename T>
T WholeNumber(std::string_view text) {
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    throw std::invalid_argument("not a whole number");
  }
  return value;
}

// Image, file and function names come from symbols and line tables, which
// hold no control characters; one in a name (a carriage return left at its
// end) would not survive being written again.
std::string Name(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      throw std::invalid_argument("a name holds a control character");
    }
  }
  return std::string(text);
}

class Reader {
 public:
  explicit Reader(Coverage& coverage) : coverage_(coverage) {}

  void Line(std::string_view line) {
    const size_t colon = line.find(':');
    const std::string_view key = line.substr(0, colon);
    const std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
    if (line == "end_of_record") {
      file_ = nullptr;
    } else if (key == "TN") {
      image_ = Name(value);
    } else if (key == "SF") {
      file_ = &coverage_[image_][Name(value)];
      ++records_;
    } else if (key == "FN") {
      auto [number, name] = NumberAndRest<uint32_t>(value, 10);
      File().functions[Name(name)].line = number;
    } else if (key == "FNDA") {
      auto [count, name] = NumberAndRest<uint64_t>(value, 10);
      Add(File().functions[Name(name)].count, count);
    } else if (key == "DA") {
      auto [number, rest] = NumberAndRest<uint32_t>(value, 10);
      // A checksum may follow the count.
      Add(File().lines[number], WholeNumber<uint64_t>(rest.substr(0, rest.find(','))));
    } else if (key == "IA") {
      auto [rva, count] = NumberAndRest<uint32_t>(value, 16);
      Add(File().instructions[rva], WholeNumber<uint64_t>(count));
    }
    // Totals (FNF, LF, ...) follow from the records; others we do not use.
  }
  size_t records() const { return records_; }

 private:
  FileCoverage& File() {
    if (file_ == nullptr) throw std::invalid_argument("a record outside SF ... end_of_record");
    return *file_;
  }

  Coverage& coverage_;
  std::string image_;
  FileCoverage* file_ = nullptr;
  size_t records_ = 0;
};

}  // namespace

void MergeCoverage(Coverage& into, const Coverage& other) {
  for (const auto& [image, files] : other) {
    for (const auto& [path, file] : files) {
      FileCoverage& ours = into[image][path];
      for (const auto& [name, function] : file.functions) {
        FunctionCount& count = ours.functions[name];
        count.line = function.line;
        Add(count.count, function.count);
      }
      for (const auto& [line, count] : file.lines) Add(ours.lines[line], count);
      for (const auto& [rva, count] : file.instructions) Add(ours.instructions[rva], count);
    }
  }
}

void WriteTracefile(std::ostream& out, const Coverage& coverage) {
  for (const auto& [image, files] : coverage) {
    for (const auto& [path, file] : files) {
      out << "TN:" << image << '\n';
      WriteFile(out, path, file);
    }
  }
}

Coverage ReadTracefile(std::istream& in, const std::string& name) {
  Coverage coverage;
  Reader reader(coverage);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    try {
      reader.Line(line);
    } catch (const std::exception& error) {
      throw TracefileError(fmt::format("{}:{}: {}", name, number, error.what()));
    }
  }
  // Text without a single source file's record is not what --coverage wrote.
  if (reader.records() == 0) {
    throw TracefileError(fmt::format("{}: not a tracefile: no SF: record", name));
  }
  return coverage;
}

}  // namespace board::coverage
