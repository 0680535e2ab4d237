#include "tools/boardsim/run/gdb_run.h"

#include <fmt/format.h>

#include <optional>
#include <stdexcept>

#include "host/board/module_fault.h"
#include "host/board/smram.h"
#include "host/debug/gdb_session.h"
#include "host/debug/return_trap_file.h"
#include "host/debug/symbol_script.h"
#include "host/image/pe_image.h"
#include "tools/boardsim/cli/command_exit.h"
#include "tools/boardsim/cli/output_file.h"
#include "tools/boardsim/cli/usage_error.h"

namespace boardsim {
namespace {

using board::trace::Phase;

Phase PhaseNamed(const std::string& name) {
  return name == "pei" ? Phase::kPei : name == "smm" ? Phase::kSmm : Phase::kDxe;
}

bool InSmram(const board::LoadedImage& image) {
  return image.base >= board::kSmramBase && image.base - board::kSmramBase < board::kSmramSize;
}

// Learns which images the phase has when it first runs: the board loads them
// one by one as it goes, and gdb needs them all before the first one runs.
class LoadedImagesOfPhase : public board::BoardWatcher {
 public:
  explicit LoadedImagesOfPhase(Phase phase) : phase_(phase) {}

  void PhaseChanged(Phase phase, board::cpu::Engine*, const board::ImageSpace* images) override {
    now_ = phase;
    // PEI has its own processor; SMM runs in DXE's.
    bool same_world = (phase == Phase::kPei) == (phase_ == Phase::kPei);
    if (images != nullptr && same_world) images_ = images;
  }
  void Recorded(const board::trace::Event& event) override {
    if (event.kind == board::trace::Kind::kEnter && now_ == phase_) ran_ = true;
  }
  void BootEnded() override {
    if (!ran_ || found_ || images_ == nullptr) return;
    found_.emplace();
    for (const board::LoadedImage& image : images_->images()) {
      bool wanted = phase_ == Phase::kPei || (phase_ == Phase::kSmm) == InSmram(image);
      if (wanted) found_->push_back(image);
    }
  }
  const std::optional<std::vector<board::LoadedImage>>& found() const { return found_; }

 private:
  Phase phase_;
  Phase now_ = Phase::kPei;
  const board::ImageSpace* images_ = nullptr;
  bool ran_ = false;
  std::optional<std::vector<board::LoadedImage>> found_;
};

// The board runs the same way every time it starts from the same state, so a
// run without gdb places every image where the real run will.
std::vector<board::LoadedImage> Rehearse(const ResolvedScenario& resolved,
                                         const board::core::VariableStore& stored, Phase phase) {
  board::BoardOptions options = resolved.options;
  options.keep_history = false;
  board::Board board(options);
  board.variables() = stored;
  PrepareBoard(resolved, board);
  LoadedImagesOfPhase watcher(phase);
  board.SetWatcher(&watcher);
  try {
    for (int boot = 0; boot < resolved.boots && !watcher.found(); ++boot) board.Boot();
  } catch (const board::ModuleFault&) {
    // The real run faults there too; the images loaded so far are all it has.
  } catch (const board::image::ImageError& error) {
    throw UsageError(error.what());
  }
  if (!watcher.found()) return {};
  return *watcher.found();
}

class Run : public GdbRun {
 public:
  Run(const board::debug::ListenAddress& address, Phase phase,
      std::vector<board::debug::BreakOn> break_on)
      : listener_(address),
        session_(listener_, phase, std::move(break_on),
                 [](std::string_view note) { PrintError(note); }),
        phase_(phase) {}
  board::BoardWatcher& watcher() override { return session_; }
  void Close() override {
    if (!session_.served()) {
      PrintError(fmt::format("gdb: the run had no {} phase; gdb was not served",
                             board::trace::PhaseName(phase_)));
    }
  }
  const board::debug::GdbListener& listener() const { return listener_; }

 private:
  board::debug::GdbListener listener_;
  board::debug::GdbSession session_;
  Phase phase_;
};

std::vector<board::debug::BreakOn> ParseConditions(const std::vector<std::string>& texts) {
  std::vector<board::debug::BreakOn> conditions;
  for (const std::string& text : texts) {
    try {
      conditions.push_back(board::debug::ParseBreakOn(text));
    } catch (const std::invalid_argument& error) {
      throw UsageError(fmt::format("--break-on {}: {}", text, error.what()));
    }
  }
  return conditions;
}

void WriteScript(const std::string& path, const ResolvedScenario& resolved,
                 const board::core::VariableStore& stored, Phase phase) {
  std::vector<board::LoadedImage> images = Rehearse(resolved, stored, phase);
  // The return trap's symbol file lies beside the script; a script on
  // standard output goes without it.
  std::optional<std::filesystem::path> trap;
  if (path != "-") trap = path + ".trap";
  std::string script;
  try {
    script = board::debug::SymbolScript(images, resolved.options.image_dir / "unstripped",
                                        fmt::format("the {} phase", board::trace::PhaseName(phase)),
                                        trap);
  } catch (const std::invalid_argument& error) {
    throw UsageError(fmt::format("--gdb-script: {}", error.what()));
  }
  if (trap) {
    auto trap_out = OutputFile::Open(trap->string(), "gdb return-trap file");
    if (trap_out) **trap_out << board::debug::ReturnTrapFile(phase != Phase::kPei);
  }
  auto out = OutputFile::Open(path, "gdb script");
  if (out) **out << script;
}

}  // namespace

std::unique_ptr<GdbRun> GdbRun::Prepare(const GdbOptions& options, const ResolvedScenario& resolved,
                                        const board::core::VariableStore& stored) {
  if (options.address.empty()) return nullptr;
  board::debug::ListenAddress address;
  try {
    address = board::debug::ParseListenAddress(options.address);
  } catch (const std::invalid_argument& error) {
    throw UsageError(fmt::format("--gdb {}: {}", options.address, error.what()));
  }
  Phase phase = PhaseNamed(options.phase);
  auto conditions = ParseConditions(options.break_on);
  if (!options.script_file.empty()) WriteScript(options.script_file, resolved, stored, phase);
  std::unique_ptr<Run> run;
  try {
    run = std::make_unique<Run>(address, phase, std::move(conditions));
  } catch (const board::debug::ConnectionError& error) {
    throw UsageError(fmt::format("--gdb: {}", error.what()));
  }
  if (!address.loopback()) {
    PrintError(fmt::format(
        "gdb: listening on {}, not a loopback address: whoever reaches it can read and change "
        "the guest",
        address.host));
  }
  PrintError(
      fmt::format("gdb: listening on {}:{}", run->listener().host(), run->listener().port()));
  return run;
}

}  // namespace boardsim
