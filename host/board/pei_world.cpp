#include "host/board/pei_world.h"

#include "host/board/dirty_stack.h"
#include "host/cpu/memory_map.h"

namespace board {

PeiWorld::PeiWorld(devices::Bus& bus, core::VariableStore& variables, trace::Recorder& recorder,
                   core::PeiOptions options)
    : recorder_(recorder),
      engine_(cpu::Arch::kIa32),
      core_(*engine_, variables, recorder, options),
      faults_(recorder),
      images_(*engine_),
      memory_checker_(*engine_, core_.pool(), images_, recorder) {
  core_.checks().SetMemoryRules(&memory_checker_);
  DirtyStack(*engine_, cpu::kStackBase + cpu::kStackSize);
  ConnectEngine(*engine_, bus, faults_);
}

void PeiWorld::ReserveSlots(std::span<const ImageFiles> files) {
  images_.ReserveSlots(files, image::Machine::kIa32, true);
}

LoadedImage& PeiWorld::Load(const ImageFiles& files) {
  // The file handle only has to be distinct; nothing here reads through it.
  return images_.Load(files, image::Machine::kIa32, true, core_.AllocateCoreData(16));
}

PeiWorld::Snapshot PeiWorld::TakeSnapshot() const {
  return {engine_->TakeSnapshot(), core_.Save(), images_.Save(), memory_checker_.Save()};
}

void PeiWorld::Rewind(const Snapshot& snapshot, uint32_t boot_mode) {
  engine_->Rewind(*snapshot.engine);
  core_.Restore(snapshot.core, boot_mode);
  images_.Restore(snapshot.images);
  memory_checker_.Restore(snapshot.memory_checker);
  // Planned faults are not in the snapshot; they are dropped here.
  faults_.Clear();
}

uint64_t PeiWorld::RunEntry(LoadedImage& image) {
  const uint64_t arguments[] = {image.handle, core_.services_pointer()};
  uint64_t status = engine_->Call(image.entry, arguments);
  // Recorded after the entry returns, so events from its run precede this one in the trace.
  trace::Event event{.image = image.name, .kind = trace::Kind::kCall, .name = "entry"};
  event.status = status;
  recorder_.Record(std::move(event));
  return status;
}

}  // namespace board
