// Service stubs: the addresses that firmware tables point at, where a call
// from guest code traps into a C++ model and returns with its result.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/cpu/processor.h"

namespace board::cpu {

class AccessWatchers;
class Engine;
class GuestCalls;

// A trapped call of a service stub: its arguments, read by the calling
// convention of the processor's architecture.
class ServiceCall {
 public:
  ServiceCall(Engine& engine, Processor& processor, std::string_view name)
      : engine_(engine), processor_(processor), name_(name) {}
  std::string_view name() const { return name_; }
  // The processor the call stopped, whose memory the arguments point into.
  Processor& processor() { return processor_; }
  // The whole engine, for a service that calls back into image code.
  Engine& engine() { return engine_; }
  uint64_t Arg(int index) const;

 private:
  Engine& engine_;
  Processor& processor_;
  std::string_view name_;
};

using ServiceFunction = std::function<uint64_t(ServiceCall&)>;

// Sees every service call: may answer it in place of the model (fault
// injection) and learns each result.
class ServiceGate {
 public:
  virtual ~ServiceGate() = default;
  virtual std::optional<uint64_t> Enter(ServiceCall& call) = 0;
  virtual void Leave(ServiceCall& call, uint64_t result) = 0;
};

class ServiceStubs {
 public:
  // A watcher learns of a call to a service as of any other fetch; the
  // engine is handed to every service called; a service runs inside the
  // innermost call into image code.
  ServiceStubs(Engine& engine, Processor& processor, AccessWatchers& watchers,
               const GuestCalls& calls)
      : engine_(engine), processor_(processor), watchers_(watchers), calls_(calls) {}
  ServiceStubs(const ServiceStubs&) = delete;
  ServiceStubs& operator=(const ServiceStubs&) = delete;

  // Registers a service; returns the stub address that tables point at.
  uint64_t AddService(std::string name, ServiceFunction function);
  // A further page of stubs at an address of the caller's choice (inside
  // SMRAM, say), and services whose stubs lie there.
  void AddStubPage(uint64_t base, uint64_t size);
  uint64_t AddServiceAt(uint64_t page, std::string name, ServiceFunction function);
  std::string_view ServiceName(uint64_t stub) const;
  bool InStubPage(uint64_t address) const;
  void SetServiceGate(ServiceGate* gate) { gate_ = gate; }
  // The service whose stub the innermost call is in, or empty: inside hooks,
  // ServiceName(ProgramCounter()) without reading the processor's registers.
  std::string_view RunningService() const;

 private:
  friend class Engine;
  friend class EngineRewind;
  friend struct StubTrampolines;

  struct Service {
    std::string name;
    ServiceFunction function;
  };
  struct StubPage {
    uint64_t base;
    uint64_t size;
    uint64_t next;
    bool in_use;
  };
  struct RunningStub {
    size_t call_depth;  // how many calls into image code were running
    std::string_view name;
  };

  // The first page, whose slot 0 is the return trap of every call into
  // image code, never a service.
  void OpenFirstPage();
  void HookPage(uint64_t base, uint64_t size);
  // Empties the services and the pages for the next world, which finds the
  // first page as a new engine has it (Engine::Reset).
  void ForgetWorld();
  void ReopenFirstPage();
  void OnStub(uint64_t address);
  void ReturnFromStub(uint64_t result);
  // Parks an error of a hook with the processor, which stops the run.
  void Fail(std::exception_ptr error) { processor_.Fail(std::move(error)); }

  Engine& engine_;
  Processor& processor_;
  AccessWatchers& watchers_;
  const GuestCalls& calls_;
  ServiceGate* gate_ = nullptr;
  std::map<uint64_t, Service> services_;  // by stub address
  std::vector<StubPage> stub_pages_;
  std::vector<RunningStub> services_running_;
  uint64_t services_cleared_ = 0;  // how often a reset has emptied services_
};

}  // namespace board::cpu
