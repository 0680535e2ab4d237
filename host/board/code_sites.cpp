#include "host/board/code_sites.h"

#include <cxxabi.h>
#include <fmt/format.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "host/board/image_space.h"
#include "host/devices/ecam_window.h"

namespace board {
namespace {

bool MadeByCode(const trace::Event& event) {
  return event.is_access() || event.kind == trace::Kind::kCall ||
         event.kind == trace::Kind::kVarWrite || event.kind == trace::Kind::kArgument;
}

bool IsWrite(trace::Kind kind) {
  return kind == trace::Kind::kIoOut || kind == trace::Kind::kMmioWrite ||
         kind == trace::Kind::kPciWrite;
}

// Configuration cycles through the memory-mapped window, by their parts.
void AddEcamParts(trace::Event& event) {
  using devices::EcamWindow;
  if (!event.address || *event.address < EcamWindow::kBase ||
      *event.address - EcamWindow::kBase >= EcamWindow::kSize) {
    return;
  }
  uint64_t offset = *event.address - EcamWindow::kBase;
  event.decoded.push_back({.key = "bus", .number = offset >> 20});
  event.decoded.push_back({.key = "dev", .number = (offset >> 15) & 0x1F});
  event.decoded.push_back({.key = "fn", .number = (offset >> 12) & 0x7});
  event.decoded.push_back({.key = "reg", .number = offset & 0xFFF});
}

}  // namespace

std::string FunctionName(std::string_view symbol) {
  // The offset into the function, and the compiler's clone suffixes
  // (".part.0", ".isra.0"), name no other function.
  std::string name(symbol.substr(0, symbol.find_first_of("+.")));
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> plain(
      abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
  if (status != 0 || plain == nullptr) return name;
  std::string demangled(plain.get());
  constexpr std::string_view kAnonymous = "(anonymous namespace)::";
  for (size_t at; (at = demangled.find(kAnonymous)) != std::string::npos;) {
    demangled.erase(at, kAnonymous.size());
  }
  return demangled.substr(0, demangled.find('('));
}

void CodeSites::Stamp(trace::Event& event) {
  if (event.kind == trace::Kind::kMemory) {
    StampFinding(event);
    return;
  }
  if (!MadeByCode(event) || engine_.CurrentCallTarget() == 0) return;
  if (event.kind == trace::Kind::kMmioRead || event.kind == trace::Kind::kMmioWrite) {
    AddEcamParts(event);
  }
  event.pc = Instruction(event);
  if (event.pc) event.at = Where(*event.pc);
}

// A memory finding names its instruction, but one found inside a service
// (a free of no block) is the caller's call instruction's.
void CodeSites::StampFinding(trace::Event& event) {
  if (!event.pc && engine_.CurrentCallTarget() != 0 &&
      !engine_.ServiceName(engine_.ProgramCounter()).empty()) {
    event.pc = sites_.CallBefore(engine_.ReadPointer(engine_.StackPointer()));
    if (event.pc) {
      if (const LoadedImage* image = space_.ImageAt(*event.pc)) event.image = image->name;
    }
  }
  if (event.pc) event.at = Where(*event.pc);
}

std::optional<uint64_t> CodeSites::Instruction(const trace::Event& event) {
  // Inside a service stub: the caller's call instruction. A call event is the
  // stub's own only when it names that service; the board's own steps (an
  // image entry it calls from inside a service) are no caller's.
  std::string_view service = engine_.RunningService();
  if (!service.empty()) {
    if (event.kind == trace::Kind::kCall && event.name != service) return std::nullopt;
    return sites_.CallBefore(engine_.ReadPointer(engine_.StackPointer()));
  }
  if (event.kind == trace::Kind::kCall) return std::nullopt;
  bool write = IsWrite(event.kind);
  if (event.port) return sites_.PortInstruction(static_cast<uint16_t>(*event.port), write);
  if (event.address && event.is_access()) return sites_.MemoryInstruction(*event.address, write);
  return std::nullopt;
}

// Every place is kept once for the whole process: events of every boot point
// at the same text instead of copying it.
std::string_view Interned(std::string text) {
  static std::mutex lock;
  static auto* texts = new std::unordered_set<std::string>;
  std::lock_guard guard(lock);
  return *texts->insert(std::move(text)).first;
}

namespace {

std::string_view NameThePlace(const LoadedImage& image, uint64_t pc) {
  std::string where = fmt::format("{}+{:#x}", image.name, pc - image.base);
  std::optional<std::string> symbol = image.SymbolAt(pc);
  if (symbol) where += " " + FunctionName(*symbol);
  return Interned(std::move(where));
}

// An image's place by its name, its twin and the offset: the same for every
// boot that loads the same files, so named once per thread of the process
// (a sweep's jobs each keep their own) instead of once per boot. The twin is
// held, so that its address names no later one.
std::string_view PlaceIn(const LoadedImage& image, uint64_t pc) {
  struct Key {
    std::shared_ptr<const image::PeImage> twin;
    std::string name;
    uint64_t offset;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& key) const {
      return std::hash<std::string>()(key.name) ^ std::hash<const void*>()(key.twin.get()) ^
             (key.offset * 0x9E3779B97F4A7C15ull);
    }
  };
  thread_local std::unordered_map<Key, std::string_view, KeyHash> places;
  Key key{image.symbols, image.name, pc - image.base};
  auto found = places.find(key);
  if (found != places.end()) return found->second;
  return places.emplace(std::move(key), NameThePlace(image, pc)).first->second;
}

}  // namespace

std::string_view CodeSites::Where(uint64_t pc) {
  if (recent_ && recent_->first == pc) return recent_->second;
  recent_.emplace(pc, Place(pc));
  return recent_->second;
}

std::string_view CodeSites::Place(uint64_t pc) {
  auto found = where_.find(pc);
  if (found != where_.end()) return found->second;
  const LoadedImage* image = space_.ImageAt(pc);
  std::string_view where = image != nullptr ? PlaceIn(*image, pc) : std::string_view();
  return where_.emplace(pc, where).first->second;
}

}  // namespace board
