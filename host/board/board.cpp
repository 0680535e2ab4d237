#include "host/board/board.h"

#include "host/board/setup_record.h"

namespace board {

const std::vector<std::string>& DxeDispatchOrder() {
  static const std::vector<std::string> order = {"SleepHandlerSmm", "DisplayDetectDxe",
                                                 "SioPowerPolicyDxe", "WatchdogDxe",
                                                 "ThermalLimitDxe"};
  return order;
}

void AddDefaultPciFunctions(devices::PciConfigSpace& pci) {
  // Host bridge, and the processor's miscellaneous-control function 0:18.3
  // that holds the thermal-limit control.
  pci.AddFunction({0, 0, 0}, 0x1022, 0x1450, 0x060000);
  pci.AddFunction({0, 0x18, 3}, 0x1022, 0x1463, 0x060000);
}

Board::Board(BoardOptions options)
    : options_(std::move(options)), bus_(*this), ecam_(pci_) {
  AddDefaultPciFunctions(pci_);
  bus_.AttachMemory(devices::EcamWindow::kBase, devices::EcamWindow::kSize, ecam_);
}

void Board::Record(trace::Event event) {
  event.boot = actor_.boot;
  event.phase = actor_.phase;
  event.image = running_world_ != nullptr ? running_world_->RunningImage() : "board";
  trace_.Add(std::move(event));
}

void Board::Lifecycle(trace::Kind kind, std::string name) {
  running_world_ = nullptr;
  Record(trace::Event{.kind = kind, .name = std::move(name)});
}

void Board::RunDxe(BootRecord& record) {
  actor_.phase = trace::Phase::kDxe;
  Lifecycle(trace::Kind::kPhase, "dxe");
  DxeWorld world(bus_, variables_, *this);
  running_world_ = &world;
  for (const core::Fault& fault : options_.faults) world.faults().Add(fault);
  for (const std::string& name : DxeDispatchOrder()) {
    bool wanted = options_.modules.empty() ||
                  std::find(options_.modules.begin(), options_.modules.end(), name) !=
                      options_.modules.end();
    auto files = wanted ? ImageFiles::Find(options_.image_dir, name) : std::nullopt;
    if (!files) continue;
    LoadedImage& image = world.Load(*files);
    record.entry_status[name] = world.RunEntry(image);
  }
  for (int i = 0; i < options_.dxe_signal_installs; ++i) {
    world.InstallOnNewHandle(core::guids::kDxeSignalProtocol);
  }
  running_world_ = nullptr;
}

const BootRecord& Board::Boot() {
  BootRecord& record = boots_.emplace_back();
  record.number = static_cast<int>(boots_.size());
  actor_.boot = record.number;
  actor_.phase = trace::Phase::kDxe;
  Lifecycle(trace::Kind::kBoot, record.mode);
  RunDxe(record);
  actor_.phase = trace::Phase::kOs;
  Lifecycle(trace::Kind::kPhase, "os");
  return record;
}

nlohmann::ordered_json Board::State() const {
  nlohmann::ordered_json state;
  state["boots"] = nlohmann::ordered_json::array();
  for (const BootRecord& boot : boots_) {
    state["boots"].push_back({{"n", boot.number}, {"mode", boot.mode}, {"ended", boot.ended}});
  }
  const core::Variable* setup = variables_.Find(u"Setup", core::guids::kSetupVariable);
  if (setup == nullptr) {
    state["setup"] = nullptr;
  } else {
    state["setup"] = {{"size", setup->data.size()},
                      {"attributes", setup->attributes},
                      {"hex", core::ToHex(setup->data)}};
  }
  return state;
}

}  // namespace board
