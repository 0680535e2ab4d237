#include "host/board/dxe_world.h"

namespace board {

DxeWorld::DxeWorld(devices::Bus& bus, core::VariableStore& variables, trace::Recorder& recorder)
    : recorder_(recorder),
      engine_(cpu::Arch::kX64),
      core_(engine_, variables, recorder),
      faults_(recorder),
      images_(engine_) {
  ConnectEngine(engine_, bus, faults_);
}

LoadedImage& DxeWorld::Load(const ImageFiles& files) {
  return images_.Load(files, image::Machine::kX64, false, core_.NewHandle());
}

uint64_t DxeWorld::RunEntry(LoadedImage& image) {
  const uint64_t arguments[] = {image.handle, core_.system_table()};
  uint64_t status = engine_.Call(image.entry, arguments);
  trace::Event event{.image = image.name, .kind = trace::Kind::kCall, .name = "entry"};
  event.status = status;
  recorder_.Record(std::move(event));
  core_.RunPendingNotifications();
  return status;
}

uint64_t DxeWorld::InstallOnNewHandle(const core::Guid& protocol) {
  uint64_t interface = core_.AllocateCoreData(16);
  uint64_t status = core_.InstallProtocol(0, protocol, interface);
  core_.RunPendingNotifications();
  return status;
}

uint64_t DxeWorld::CallSymbol(const LoadedImage& image, std::string_view symbol,
                              std::span<const uint64_t> arguments) {
  return images_.CallSymbol(image, symbol, arguments);
}

}  // namespace board
