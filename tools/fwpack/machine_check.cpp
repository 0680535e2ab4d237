#include "tools/fwpack/machine_check.h"

#include <fmt/format.h>

#include "tools/fwpack/file_selector.h"
#include "tools/fwpack/pe_machine.h"
#include "tools/fwpack/pi_formats.h"

namespace fwpack {
namespace {

constexpr uint8_t kTypeSmm = 0x0A;

struct Dispatcher {
  uint8_t core_type;
  const char* core_name;
};

// The core that dispatches a file of this type; nullopt for files no core
// starts as a module (raw files, volume images, ...).
std::optional<Dispatcher> DispatcherOf(uint8_t file_type) {
  if (file_type == pi::file::kTypePeim) return Dispatcher{kTypePeiCore, "PEI core"};
  if (file_type == pi::file::kTypeDriver || file_type == kTypeSmm) {
    return Dispatcher{kTypeDxeCore, "DXE core"};
  }
  return std::nullopt;
}

std::string Named(const FirmwareFileView& file) {
  const std::string ui = UiNameOf(file);
  return ui.empty() ? file.name.ToString() : ui;
}

void CheckOne(const std::vector<InnerVolumeView>& volumes, const FirmwareFileView& file) {
  const auto dispatcher = DispatcherOf(file.type);
  const auto machine = MachineOfFileData(file.data);
  // A file without an image has no processor to compare.
  if (!dispatcher || !machine) return;
  const auto core = FileOfType(volumes, dispatcher->core_type);
  if (!core) {
    throw FormatError(fmt::format("{}: the flash holds no {} to dispatch it", Named(file),
                                  dispatcher->core_name));
  }
  const auto core_machine = MachineOfFileData(core->data);
  if (!core_machine) {
    throw FormatError(fmt::format("{}: the {} holds no PE32 or TE image to tell its processor by",
                                  Named(file), dispatcher->core_name));
  }
  if (*machine != *core_machine) {
    throw FormatError(fmt::format(
        "{} is built for {}, but the {} of this flash runs on {}: it "
        "would never be started",
        Named(file), MachineName(*machine), dispatcher->core_name, MachineName(*core_machine)));
  }
}

}  // namespace

void CheckMachinesMatchCores(const std::vector<InnerVolumeView>& volumes,
                             std::span<const Bytes> files) {
  for (const Bytes& ffs : files) CheckOne(volumes, ReadFirmwareFile(ffs, ErasedBytes::kZeros));
}

}  // namespace fwpack
