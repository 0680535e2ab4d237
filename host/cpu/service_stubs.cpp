#include "host/cpu/service_stubs.h"

#include <unicorn/unicorn.h>

#include <fmt/format.h>

#include <vector>

#include "host/cpu/access_watchers.h"
#include "host/cpu/guest_calls.h"
#include "host/cpu/memory_map.h"
#include "host/cpu/unicorn_check.h"

namespace board::cpu {
namespace {

// Every byte of a stub page is int3: a stub is trapped, never run.
constexpr uint8_t kStubFill = 0xCC;

}  // namespace

// The C entry point that Unicorn calls at every instruction of a stub page;
// C++ exceptions must not cross it.
struct StubTrampolines {
  static void Code(uc_engine*, uint64_t address, uint32_t, void* user) {
    auto* stubs = static_cast<ServiceStubs*>(user);
    try {
      stubs->OnStub(address);
    } catch (...) {
      stubs->Fail(std::current_exception());
    }
  }
};

void ServiceStubs::OpenFirstPage() {
  AddStubPage(kStubBase, kStubSize);
  stub_pages_.front().next += kStubSlotSize;
}

void ServiceStubs::AddStubPage(uint64_t base, uint64_t size) {
  processor_.MapRam(base, size);
  processor_.LoadCode(base, std::vector<uint8_t>(size, kStubFill));
  for (StubPage& page : stub_pages_) {
    if (page.base == base && page.size == size && !page.in_use) {
      page = {base, size, base, true};
      return;
    }
  }
  HookPage(base, size);
  stub_pages_.push_back({base, size, base, true});
}

void ServiceStubs::HookPage(uint64_t base, uint64_t size) {
  uc_hook hook;
  Check(uc_hook_add(processor_.uc_, &hook, UC_HOOK_CODE,
                    reinterpret_cast<void*>(&StubTrampolines::Code), this, base, base + size - 1),
        "stub hook");
}

void ServiceStubs::ForgetWorld() {
  gate_ = nullptr;
  services_.clear();
  ++services_cleared_;
}

void ServiceStubs::ReopenFirstPage() {
  for (StubPage& page : stub_pages_) page.in_use = false;
  StubPage& first = stub_pages_.front();
  // Made once: every reset of every engine loads the same page.
  static const std::vector<uint8_t> breakpoints(kStubSize, kStubFill);
  processor_.LoadCode(first.base, std::span(breakpoints).first(first.size));
  first = {first.base, first.size, first.base + kStubSlotSize, true};
}

uint64_t ServiceStubs::AddServiceAt(uint64_t page, std::string name, ServiceFunction function) {
  for (StubPage& stubs : stub_pages_) {
    if (stubs.base != page || !stubs.in_use) continue;
    if (stubs.next + kStubSlotSize > stubs.base + stubs.size) throw CpuFault("stub page is full");
    uint64_t stub = stubs.next;
    stubs.next += kStubSlotSize;
    services_.emplace(stub, Service{std::move(name), std::move(function)});
    return stub;
  }
  throw CpuFault(fmt::format("no stub page at {:#x}", page));
}

uint64_t ServiceStubs::AddService(std::string name, ServiceFunction function) {
  return AddServiceAt(kStubBase, std::move(name), std::move(function));
}

// Asked of every access image code makes, mostly from outside the stubs.
std::string_view ServiceStubs::ServiceName(uint64_t stub) const {
  if (services_.empty() || stub < services_.begin()->first || stub > services_.rbegin()->first) {
    return {};
  }
  auto found = services_.find(stub);
  return found != services_.end() ? std::string_view(found->second.name) : std::string_view();
}

std::string_view ServiceStubs::RunningService() const {
  const bool running =
      !services_running_.empty() && services_running_.back().call_depth == calls_.calls_running();
  return running ? services_running_.back().name : std::string_view();
}

bool ServiceStubs::InStubPage(uint64_t address) const {
  for (const StubPage& page : stub_pages_) {
    if (page.in_use && address >= page.base && address - page.base < page.size) return true;
  }
  return false;
}

uint64_t ServiceCall::Arg(int index) const {
  // At the stub the return address is on top of the stack.
  uint64_t sp = processor_.StackPointer();
  if (processor_.arch() == Arch::kIa32) return processor_.ReadU32(sp + 4 + 4 * index);
  static constexpr int kRegisters[] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8,
                                       UC_X86_REG_R9};
  if (index < 4) return processor_.ReadRegister(kRegisters[index]);
  return processor_.ReadU64(sp + 8 + 32 + 8 * (index - 4));
}

void ServiceStubs::OnStub(uint64_t address) {
  if (address == kReturnTrap) return;
  auto found = services_.find(address);
  if (found == services_.end()) {
    throw CpuFault(fmt::format("jump into a stub page at {:#x}, which holds no service", address));
  }
  watchers_.NoteServiceFetch(address);
  Service& service = found->second;
  services_running_.push_back({calls_.calls_running(), service.name});
  struct Done {
    std::vector<RunningStub>& running;
    ~Done() { running.pop_back(); }
  } done{services_running_};
  ServiceCall call(engine_, processor_, service.name);
  std::optional<uint64_t> answer = gate_ != nullptr ? gate_->Enter(call) : std::nullopt;
  uint64_t result = answer ? *answer : service.function(call);
  if (gate_ != nullptr) gate_->Leave(call, result);
  ReturnFromStub(result);
}

void ServiceStubs::ReturnFromStub(uint64_t result) {
  uint64_t sp = processor_.StackPointer();
  uint64_t return_address = processor_.ReadPointer(sp);
  sp += processor_.pointer_size();
  const bool x64 = processor_.arch() == Arch::kX64;
  int pc_reg = x64 ? UC_X86_REG_RIP : UC_X86_REG_EIP;
  int sp_reg = x64 ? UC_X86_REG_RSP : UC_X86_REG_ESP;
  int result_reg = x64 ? UC_X86_REG_RAX : UC_X86_REG_EAX;
  if (!x64) result &= 0xFFFFFFFFu;
  uc_engine* uc = processor_.uc_;
  Check(uc_reg_write(uc, result_reg, &result), "setting the result");
  Check(uc_reg_write(uc, sp_reg, &sp), "popping the return address");
  Check(uc_reg_write(uc, pc_reg, &return_address), "returning from a service");
}

}  // namespace board::cpu
