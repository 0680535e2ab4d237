#include "host/board/device_paths.h"

#include <algorithm>
#include <cctype>

namespace board {
namespace {

constexpr uint8_t kAcpiType = 0x02, kAcpiSubType = 0x01;
constexpr uint8_t kPciType = 0x01, kPciSubType = 0x01;
constexpr uint8_t kMediaType = 0x04, kFilePathSubType = 0x04;
constexpr uint8_t kEndType = 0x7F, kEndSubType = 0xFF;
constexpr uint32_t kPciRootHid = 0x0A0341D0;  // EISA "PNP0A03"

void AppendNode(std::vector<uint8_t>& path, uint8_t type, uint8_t sub_type,
                const std::vector<uint8_t>& data) {
  // The length covers the header too: the ACPI node with its 8 data bytes gets 12, written as 0C
  // 00.
  size_t length = 4 + data.size();
  path.insert(path.end(),
              {type, sub_type, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)});
  path.insert(path.end(), data.begin(), data.end());
}

void AppendEnd(std::vector<uint8_t>& path) {
  AppendNode(path, kEndType, kEndSubType, {});
}

}  // namespace

std::vector<uint8_t> FlashDevicePath() {
  std::vector<uint8_t> path;
  std::vector<uint8_t> acpi(8, 0);
  // Low byte first, so the id is stored as D0 41 03 0A; the last four bytes stay zero as the
  // unique id.
  for (int i = 0; i < 4; ++i) acpi[i] = static_cast<uint8_t>(kPciRootHid >> (8 * i));
  AppendNode(path, kAcpiType, kAcpiSubType, acpi);
  AppendNode(path, kPciType, kPciSubType, {0x03, 0x14});  // function, device
  AppendEnd(path);
  return path;
}

std::vector<uint8_t> ImageFilePath(std::string_view module) {
  std::string name = "\\EFI\\Board\\" + std::string(module) + ".efi";
  std::vector<uint8_t> text;
  for (char c : name) text.insert(text.end(), {static_cast<uint8_t>(c), 0});
  text.insert(text.end(), {0, 0});
  std::vector<uint8_t> path;
  AppendNode(path, kMediaType, kFilePathSubType, text);
  AppendEnd(path);
  return path;
}

namespace {

// The file name a media file-path node holds, up to its null.
std::string FileName(std::span<const uint8_t> node) {
  std::string name;
  for (size_t i = 4; i + 1 < node.size(); i += 2) {
    uint16_t c = static_cast<uint16_t>(node[i] | node[i + 1] << 8);
    if (c == 0) break;
    name.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return name;
}

// "\EFI\Board\Name.efi" -> "Name", where Name is a plain module name.
std::optional<std::string> PlainModule(const std::string& file) {
  std::string base = file.substr(file.find_last_of("\\/") + 1);
  std::string lower = base;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.ends_with(".efi")) base.resize(base.size() - 4);
  // Only a plain module name may pick a file of the image directory.
  bool plain = !base.empty() && std::all_of(base.begin(), base.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_';
  });
  if (!plain) return std::nullopt;
  return base;
}

}  // namespace

NamedModule ModuleNamedBy(std::span<const uint8_t> path) {
  std::vector<uint8_t> device = FlashDevicePath();
  device.resize(device.size() - 4);  // without its end node
  if (path.size() < device.size() || !std::equal(device.begin(), device.end(), path.begin())) {
    return {std::nullopt, "its device part is not the path of the device that holds the files"};
  }
  std::span<const uint8_t> rest = path.subspan(device.size());
  if (rest.size() < 4 || rest[0] != kMediaType || rest[1] != kFilePathSubType) {
    return {std::nullopt, "no file-path node follows its device part"};
  }
  size_t length = rest[2] | rest[3] << 8;
  if (length < 4 || length + 4 != rest.size() || rest[length] != kEndType ||
      rest[length + 1] != kEndSubType) {
    return {std::nullopt, "its file-path node is not followed by the end node"};
  }
  std::optional<std::string> module = PlainModule(FileName(rest.first(length)));
  if (!module) return {std::nullopt, "its file names no module"};
  return {module, ""};
}

}  // namespace board
