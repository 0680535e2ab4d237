/*
 * Turns counts of executed blocks into coverage of source lines, instructions and functions. For
 * one image, Instructions lays the twin's line table over its disassembled code, CountRuns spreads
 * the block counts over the result, and CoverageOf files them under repository-relative paths,
 * dropping sources outside a repository. The other CoverageOf does this for each image and merges
 * by module name. The instruction list has to stay sorted by address, because CountRuns and
 * InstructionAt search it by bisection.
 */
#include "host/coverage/line_coverage.h"

#include <capstone/capstone.h>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "host/image/dwarf_lines.h"
#include "host/image/pe_image.h"

namespace board::coverage {
namespace {

namespace fs = std::filesystem;

struct Instruction {
  uint32_t rva = 0;
  uint32_t line = 0;
  uint32_t file = 0;
  uint64_t count = 0;
};

// Instruction lengths from Capstone, over the ranges the line table covers.
class Decoder {
 public:
  explicit Decoder(image::Machine machine) {
    const cs_mode mode = machine == image::Machine::kX64 ? CS_MODE_64 : CS_MODE_32;
    if (cs_open(CS_ARCH_X86, mode, &handle_) != CS_ERR_OK) {
      throw image::ImageError("the disassembler cannot start");
    }
    // One instruction buffer serves every call to Length, which overwrites it each time.
    instruction_ = cs_malloc(handle_);
  }
  ~Decoder() {
    cs_free(instruction_, 1);
    cs_close(&handle_);
  }
  // A copy would free the same buffer and close the same handle twice.
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // The length of the instruction at offset, or 1 where nothing decodes.
  uint32_t Length(const std::vector<uint8_t>& bytes, uint32_t offset) {
    const uint8_t* code = bytes.data() + offset;
    // The offset must lie within bytes, or this subtraction wraps; the loop in Instructions stops
    // at the image's end for that reason.
    size_t size = bytes.size() - offset;
    uint64_t address = offset;
    // Returning 1 rather than 0 keeps the caller's walk moving past bytes that do not decode.
    if (!cs_disasm_iter(handle_, &code, &size, &address, instruction_)) return 1;
    return instruction_->size;
  }

 private:
  csh handle_ = 0;
  cs_insn* instruction_ = nullptr;
};

// Every instruction with the line of the row that holds its bytes, and
// before it, at the same address, the lines of the rows that hold none (a
// function's opening line, a declaration folded into the next one): they
// ran when it did. Sorted by address, the owning row's entry last.
std::vector<Instruction> Instructions(const image::PeImage& twin, const image::LineTable& table) {
  const std::vector<uint8_t> bytes = twin.Load(twin.image_base());
  Decoder decoder(twin.machine());
  std::vector<Instruction> instructions;
  // A row's range ends where the next row starts, so the last row only serves as an end.
  for (size_t i = 0; i + 1 < table.rows.size(); ++i) {
    const image::LineRow& row = table.rows[i];
    const image::LineRow& next = table.rows[i + 1];
    // The bytes between the end of one sequence and the start of the next belong to no line.
    if (row.end_sequence) continue;
    if (row.rva == next.rva) {
      if (!next.end_sequence) instructions.push_back({row.rva, row.line, row.file, 0});
      continue;
    }
    const uint32_t end = std::min<uint32_t>(next.rva, bytes.size());
    // With rows at 0x1000 and 0x1008 and instructions of 3 and 5 bytes, this adds entries at
    // 0x1000 and 0x1003.
    for (uint32_t at = row.rva; at < end; at += decoder.Length(bytes, at)) {
      instructions.push_back({at, row.line, row.file, 0});
    }
  }
  // The sort must be stable: rows without bytes precede the owning row in the table and have to
  // stay ahead of it.
  std::stable_sort(instructions.begin(), instructions.end(),
                   [](const Instruction& a, const Instruction& b) { return a.rva < b.rva; });
  return instructions;
}

void CountRuns(std::vector<Instruction>& instructions, const ImageRuns& runs) {
  for (const auto& [start, run] : runs.blocks) {
    auto first = std::lower_bound(
        instructions.begin(), instructions.end(), start,
        [](const Instruction& instruction, uint32_t rva) { return instruction.rva < rva; });
    // An instruction counts when it starts inside the block: one at 0x1000 of size 8 covers 0x1007
    // but not 0x1008. The search begins at start, so the subtraction cannot wrap.
    for (auto it = first; it != instructions.end() && it->rva - start < run.size; ++it) {
      it->count += run.count;
    }
  }
}

// Gives the first of several entries at an address, which for a function is its opening line and
// not the row that owns the bytes.
const Instruction* InstructionAt(const std::vector<Instruction>& instructions, uint32_t rva) {
  auto it = std::lower_bound(
      instructions.begin(), instructions.end(), rva,
      [](const Instruction& instruction, uint32_t at) { return instruction.rva < at; });
  return it != instructions.end() && it->rva == rva ? &*it : nullptr;
}

bool InCode(const image::PeImage& twin, uint32_t rva) {
  return std::any_of(twin.sections().begin(), twin.sections().end(),
                     [rva](const image::Section& s) { return s.executable() && s.Holds(rva); });
}

}  // namespace

// Takes the nearest parent directory that holds a .git entry as the root and returns the path
// relative to it; nothing for a relative path or one outside any repository.
std::optional<std::string> RepositoryPath(const std::string& source) {
  const fs::path path = fs::path(source).lexically_normal();
  if (!path.is_absolute()) return std::nullopt;
  std::error_code error;
  for (fs::path at = path.parent_path(); !at.empty(); at = at.parent_path()) {
    if (fs::exists(at / ".git", error)) return path.lexically_relative(at).string();
    // The root directory is its own parent, so without this the walk would never end.
    if (at == at.parent_path()) break;
  }
  return std::nullopt;
}

ImageCoverage CoverageOf(const ImageRuns& runs) {
  const image::PeImage twin = image::PeImage::ReadFile(runs.twin);
  const image::LineTable table = image::ReadLineTable(twin);
  std::vector<Instruction> instructions = Instructions(twin, table);
  CountRuns(instructions, runs);

  std::vector<std::optional<std::string>> paths;
  // Resolved once per file, since each lookup goes to the file system and many instructions share
  // a file.
  for (const std::string& file : table.files) paths.push_back(RepositoryPath(file));
  auto path_of = [&paths](uint32_t file) -> const std::optional<std::string>& {
    static const std::optional<std::string> kNone;
    return file < paths.size() ? paths[file] : kNone;
  };

  ImageCoverage coverage;
  for (size_t i = 0; i < instructions.size(); ++i) {
    const Instruction& instruction = instructions[i];
    const auto& path = path_of(instruction.file);
    if (!path) continue;
    FileCoverage& file = coverage[*path];
    uint64_t& line = file.lines[instruction.line];
    // A line's count is that of its busiest instruction, not the sum: counts of 3 and 5 give 5. A
    // line that never ran still gets its entry, with 0.
    line = std::max(line, instruction.count);
    // Only the last entry at an address owns the bytes, so each address is recorded as an
    // instruction once, however many lines share it.
    const bool owns_bytes =
        i + 1 == instructions.size() || instructions[i + 1].rva != instruction.rva;
    if (owns_bytes) file.instructions[instruction.rva] = instruction.count;
  }
  for (const image::Symbol& symbol : twin.symbols()) {
    if (symbol.name.starts_with('.') || !InCode(twin, symbol.rva)) continue;
    const Instruction* first = InstructionAt(instructions, symbol.rva);
    if (first == nullptr || !path_of(first->file)) continue;
    std::string name = symbol.name;
    // 32-bit x86 C symbols carry one extra leading underscore; removing just that one lets names
    // agree with the 64-bit build.
    if (twin.machine() == image::Machine::kIa32 && name.starts_with('_')) name.erase(0, 1);
    coverage[*path_of(first->file)].functions[name] = {first->line, first->count};
  }
  return coverage;
}

Coverage CoverageOf(const ExecutedCode::Images& images) {
  Coverage coverage;
  for (const auto& [twin, runs] : images) {
    // Images are keyed by twin but merged under the module's name, so two builds of one module
    // meet in the same entry.
    MergeCoverage(coverage, Coverage{{runs.name, CoverageOf(runs)}});
  }
  return coverage;
}

}  // namespace board::coverage
