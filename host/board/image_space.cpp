#include "host/board/image_space.h"

#include <fmt/format.h>

#include <algorithm>

#include "host/board/module_image.h"
#include "host/cpu/fault_snapshot.h"
#include "host/cpu/memory_map.h"

namespace board {

ImageSpace::ImageSpace(cpu::Engine& engine) : engine_(engine), next_base_(cpu::kImageBase) {}

std::shared_ptr<const image::PeImage> ImageSpace::ShippedImage(const ImageFiles& files) {
  return shelf_ ? shelf_->Shipped(files) : ReadModuleImage(files);
}

CheckedImage ImageSpace::Checked(const ImageFiles& files, image::Machine machine) {
  return shelf_ ? shelf_->Checked(files, machine) : ReadCheckedImage(files, machine);
}

void ImageSpace::ReserveSlots(std::span<const ImageFiles> files, image::Machine machine,
                              bool execute_in_place) {
  uint64_t base = next_base_;
  for (const ImageFiles& image : files) {
    uint64_t size = 0;
    try {
      size = Checked(image, machine).shipped->size_of_image();
    } catch (const image::ImageError&) {
      return;
    }
    engine_.MapRam(base, size, !execute_in_place);
    reserved_.emplace_back(base, size);
    base += cpu::AlignUp(size, cpu::kImageSlot);
  }
}

LoadedImage& ImageSpace::Load(const ImageFiles& files, image::Machine machine,
                              bool execute_in_place, uint64_t handle) {
  const CheckedImage checked = Checked(files, machine);
  const uint64_t base = next_base_;
  const uint64_t size = checked.shipped->size_of_image();
  next_base_ += cpu::AlignUp(size, cpu::kImageSlot);
  if (std::ranges::find(reserved_, std::pair{base, size}) == reserved_.end()) {
    engine_.MapRam(base, size, !execute_in_place);
  }
  return Place(files, checked, base, handle);
}

LoadedImage& ImageSpace::LoadAt(const ImageFiles& files, image::Machine machine, uint64_t handle,
                                uint64_t base) {
  return Place(files, Checked(files, machine), base, handle);
}

LoadedImage& ImageSpace::Place(const ImageFiles& files, const CheckedImage& checked, uint64_t base,
                               uint64_t handle) {
  const image::PeImage& pe = *checked.shipped;
  std::vector<cpu::Engine::CodePart> code;
  std::vector<std::pair<uint64_t, uint64_t>> read_only;
  for (const image::Section& section : pe.sections()) {
    if (section.executable()) code.push_back({section.virtual_address, section.virtual_size});
    if (!section.writable()) {
      uint64_t begin = base + section.virtual_address;
      read_only.emplace_back(begin, begin + section.virtual_size);
    }
  }
  if (shelf_) {
    engine_.LoadCode(base, *shelf_->Placed(checked.shipped, base), code);
  } else {
    engine_.LoadCode(base, pe.Load(base), code);
  }
  named_ = nullptr;
  LoadedImage& image = images_.emplace_back();
  image.name = files.name;
  image.base = base;
  image.size = pe.size_of_image();
  image.entry = base + pe.entry_rva();
  image.handle = handle;
  image.symbols = checked.twin;
  if (image.symbols) image.twin_file = files.symbols;
  image.read_only = std::move(read_only);
  return image;
}

uint64_t ImageSpace::CallSymbol(const LoadedImage& image, std::string_view symbol,
                                std::span<const uint64_t> arguments) {
  return engine_.Call(image.SymbolAddress(symbol), arguments);
}

const std::string& ImageSpace::RunningImage() const {
  static const std::string kBoard = "board";
  const uint64_t target = engine_.CurrentCallTarget();
  if (named_ == nullptr || named_target_ != target) {
    const LoadedImage* image = ImageAt(target);
    named_ = image != nullptr ? &image->name : &kBoard;
    named_target_ = target;
  }
  return *named_;
}

const LoadedImage* ImageSpace::ImageAt(uint64_t address) const {
  for (const LoadedImage& image : images_) {
    if (image.Contains(address)) return &image;
  }
  return nullptr;
}

namespace {

// The emulator may leave its instruction pointer at the start of the block
// that faulted; the processor's would be at the faulting instruction.
std::vector<cpu::RegisterValue> RegistersAt(std::vector<cpu::RegisterValue> registers,
                                            uint64_t instruction) {
  // The list is a copy, so the correction reaches the report but not the engine's own registers.
  for (cpu::RegisterValue& reg : registers) {
    if (reg.name == "rip" || reg.name == "eip") reg.value = instruction;
  }
  return registers;
}

}  // namespace

ModuleFault FaultIn(const ImageSpace& space, const cpu::CpuFault& fault) {
  std::optional<uint64_t> at = fault.code_address();
  const LoadedImage* image = at ? space.ImageAt(*at) : nullptr;
  // Without an image around the address there is no symbol, and the fault carries no site, so a
  // report has only its one-line description.
  if (image == nullptr) return ModuleFault(space.RunningImage(), at, std::nullopt, fault.what());
  // The function's name as the trace and the report give it.
  std::optional<std::string> symbol = image->SymbolAt(*at);
  // Shortened after the lookup, which may itself find no symbol.
  if (symbol) symbol = FunctionName(*symbol);
  ModuleFault blamed(image->name, at, symbol, fault.what());
  blamed.set_site({
      .at = std::string(space.code_sites().Where(*at)),
      .instruction = cpu::DisassembleAt(space.engine(), *at).value_or(""),
      .registers = RegistersAt(space.engine().fault_registers(), *at),
      .image_without_twin = image->symbols ? std::nullopt : std::optional(image->name),
  });
  return blamed;
}

void ConnectEngine(cpu::Engine& engine, devices::Bus& bus, cpu::ServiceGate& gate) {
  engine.SetPortHandler(bus);
  // The ranges are read once, so a device must have its range on the bus before this call to be
  // mapped.
  for (const devices::MemoryRange& range : bus.memory_ranges()) {
    engine.MapMmio(range.base, range.size, bus);
  }
  engine.SetServiceGate(&gate);
}

}  // namespace board
