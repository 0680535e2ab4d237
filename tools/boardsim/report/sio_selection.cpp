#include "tools/boardsim/report/sio_selection.h"

#include "host/devices/super_io.h"
#include "tools/boardsim/report/register_names.h"

namespace boardsim {

using board::devices::SuperIo;
using board::trace::Kind;

bool SioSelection::Reaches(const Access& access) {
  return (access.kind == Kind::kIoIn || access.kind == Kind::kIoOut) &&
         (access.where == SuperIo::kIndexPort || access.where == SuperIo::kDataPort);
}

void SioSelection::Follow(const Access& access) {
  if (access.kind != Kind::kIoOut) return;
  auto value = static_cast<uint8_t>(access.value);
  if (access.where == SuperIo::kIndexPort) {
    if (config_mode_) {
      index_ = value;
    } else {
      AdvanceKey(value);
    }
  } else if (access.where == SuperIo::kDataPort && config_mode_) {
    if (index_ == SuperIo::kDeviceSelect) device_ = value;
    if (index_ == SuperIo::kConfigExit && value == SuperIo::kExitValue) config_mode_ = false;
  }
}

std::string SioSelection::Name(const Access& access) const {
  bool index_port = access.where == SuperIo::kIndexPort;
  if (!config_mode_) return index_port ? "SIO key byte" : "SIO data, not listening";
  uint8_t index = index_port ? static_cast<uint8_t>(access.value) : index_;
  // The chip's global registers are the same whichever device is selected.
  if (index == SuperIo::kDeviceSelect) return "SIO reg 0x07 (logical device)";
  if (index == SuperIo::kConfigExit) return "SIO reg 0x02 (configuration control)";
  return SioRegisterName(device_, index);
}

bool SioSelection::OnlySelects(const Access& access) const {
  return config_mode_ && access.kind == Kind::kIoOut && access.where == SuperIo::kIndexPort;
}

// As the chip does: a wrong byte may itself begin a new key.
void SioSelection::AdvanceKey(uint8_t value) {
  const auto& key = SuperIo::kKey;
  key_matched_ = value == key[key_matched_] ? key_matched_ + 1 : value == key[0] ? 1 : 0;
  if (key_matched_ == key.size()) {
    config_mode_ = true;
    key_matched_ = 0;
  }
}

}  // namespace boardsim
