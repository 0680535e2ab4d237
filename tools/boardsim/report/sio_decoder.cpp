#include "tools/boardsim/report/sio_decoder.h"

#include <fmt/format.h>

#include "host/devices/super_io.h"

namespace boardsim {
namespace {

using board::devices::SuperIo;

// A byte that is not part of a key, written while the chip does not listen.
ChangeLine IndexByte(uint8_t value) {
  return NoteLine(fmt::format("{} <- {:#04x} outside configuration mode",
                              PortRegisterName(SuperIo::kIndexPort).text, value));
}

}  // namespace

bool SioDecoder::Reaches(const board::trace::Event& access) {
  return access.port == SuperIo::kIndexPort || access.port == SuperIo::kDataPort;
}

std::vector<ChangeLine> SioDecoder::Decode(const board::trace::Event& access) {
  if (access.kind != board::trace::Kind::kIoOut) return {};
  // The chip decodes single bytes; a wider write acts on its low byte.
  auto value = static_cast<uint8_t>(access.value.value_or(0));
  return access.port == SuperIo::kIndexPort ? IndexWrite(value) : DataWrite(access, value);
}

std::vector<ChangeLine> SioDecoder::TakeUnfinishedKey() {
  std::vector<ChangeLine> lines;
  for (uint8_t byte : key_bytes_) lines.push_back(IndexByte(byte));
  key_bytes_.clear();
  return lines;
}

std::vector<ChangeLine> SioDecoder::IndexWrite(uint8_t value) {
  if (!config_mode_) return AdvanceKey(value);
  index_ = value;
  return {};
}

// As the chip does: a wrong byte may itself begin a new key. Bytes that fall
// out of the match were plain writes after all.
std::vector<ChangeLine> SioDecoder::AdvanceKey(uint8_t value) {
  const auto& key = SuperIo::kKey;
  key_bytes_.push_back(value);
  if (value == key[key_matched_]) {
    ++key_matched_;
  } else {
    key_matched_ = value == key[0] ? 1 : 0;
  }
  std::vector<ChangeLine> lines;
  while (key_bytes_.size() > key_matched_) {
    lines.push_back(IndexByte(key_bytes_.front()));
    key_bytes_.erase(key_bytes_.begin());
  }
  if (key_matched_ == key.size()) {
    config_mode_ = !chip_ignores_key_;
    key_matched_ = 0;
    key_bytes_.clear();
    lines.push_back(NoteLine(chip_ignores_key_
                                 ? "SIO key ignored: the chip stays out of configuration mode"
                                 : "SIO entered configuration mode"));
  }
  return lines;
}

std::vector<ChangeLine> SioDecoder::DataWrite(const board::trace::Event& access, uint8_t value) {
  if (!config_mode_) {
    return {NoteLine(fmt::format("{} <- {:#04x}, ignored outside configuration mode",
                                 PortRegisterName(SuperIo::kDataPort).text, value))};
  }
  if (index_ == SuperIo::kDeviceSelect) {
    device_ = value;
    return {};
  }
  if (index_ == SuperIo::kConfigExit && value == SuperIo::kExitValue) {
    config_mode_ = false;
    return {NoteLine("SIO left configuration mode")};
  }
  return {WriteLine({SioRegisterName(device_, index_)}, 8, access.old, value)};
}

}  // namespace boardsim
