#include "host/core/guest_data.h"

#include <algorithm>

namespace board::core {
namespace {
constexpr uint64_t kTableHeaderSize = 24;
constexpr int kLongestName = 1024;
}  // namespace

Guid ReadGuid(const cpu::Processor& processor, uint64_t address) {
  Guid guid;
  auto bytes = processor.Read(address, guid.bytes.size());
  std::copy(bytes.begin(), bytes.end(), guid.bytes.begin());
  return guid;
}

std::u16string ReadName(const cpu::Processor& processor, uint64_t address) {
  std::u16string name;
  for (int i = 0; i < kLongestName; ++i) {
    uint16_t c = processor.ReadU16(address + 2 * i);
    if (c == 0) return name;
    name.push_back(static_cast<char16_t>(c));
  }
  throw cpu::CpuFault("variable name without a terminating null");
}

uint64_t ServiceTableSize(const cpu::Processor& processor, size_t members) {
  return kTableHeaderSize + processor.pointer_size() * members;
}

void BuildServiceTable(cpu::Processor& processor, cpu::ServiceStubs& stubs, uint64_t table,
                       uint64_t signature, std::span<const std::string_view> members,
                       const ServiceModels& models, uint64_t unsupported,
                       std::optional<uint64_t> stub_page) {
  processor.WriteU64(table, signature);
  processor.WriteU32(table + 8, kTableRevision);
  processor.WriteU32(table + 12,
                     static_cast<uint32_t>(ServiceTableSize(processor, members.size())));
  for (size_t i = 0; i < members.size(); ++i) {
    auto model = models.find(members[i]);
    cpu::ServiceFunction function = model != models.end()
                                        ? model->second
                                        : [unsupported](cpu::ServiceCall&) { return unsupported; };
    uint64_t stub =
        stub_page ? stubs.AddServiceAt(*stub_page, std::string(members[i]), std::move(function))
                  : stubs.AddService(std::string(members[i]), std::move(function));
    processor.WritePointer(table + kTableHeaderSize + processor.pointer_size() * i, stub);
  }
}

}  // namespace board::core
