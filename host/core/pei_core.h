// The PEI foundation as the PEI modules see it: a services table behind the
// PEI services pointer, the PPI database with notifications that run when
// their PPI is installed (at once when it already is), pool, the boot mode,
// and the two read-only variable PPIs over the board's variable store.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "host/core/argument_checks.h"
#include "host/core/guarded_pool.h"
#include "host/core/guid.h"
#include "host/core/host_profile.h"
#include "host/core/region_allocator.h"
#include "host/core/status.h"
#include "host/core/variable_store.h"
#include "host/cpu/engine.h"
#include "host/trace/recorder.h"

namespace board::core {

namespace guids {
inline const Guid kPeiReadOnlyVariable2Ppi = Guid::Parse("2AB86EF5-ECB5-4134-B556-3854CA1FE1B4");
inline const Guid kPeiReadOnlyVariablePpi = Guid::Parse("3CDC90C6-13FB-4A75-9E79-59E9DD78B9FA");
inline const Guid kEndOfPeiPhasePpi = Guid::Parse("605EA650-C65C-42E1-BA80-91A52AB618C6");
}  // namespace guids

constexpr uint32_t kBootWithFullConfiguration = 0x00;
constexpr uint32_t kBootOnS3Resume = 0x11;

struct PeiOptions {
  uint32_t boot_mode = kBootWithFullConfiguration;
  // Whether the variable service publishes its two read-only PPIs.
  bool variable_ppis = true;
  HostProfile host = DefaultHostProfile();
};

class PeiCore {
 public:
  PeiCore(cpu::Engine& engine, VariableStore& variables, trace::Recorder& recorder,
          PeiOptions options);

  // The EFI_PEI_SERVICES** that every PEI function receives.
  uint64_t services_pointer() const { return services_pointer_; }
  uint32_t boot_mode() const { return boot_mode_; }

  // Board-side: installs a PPI as another PEI module would and runs the
  // notifications waiting for it. The interface defaults to a small record.
  void InstallPpi(const Guid& guid, std::optional<uint64_t> interface = std::nullopt);
  std::optional<uint64_t> FindPpi(const Guid& guid, size_t instance = 0) const;
  uint64_t AllocateCoreData(uint64_t size);
  GuardedPool& pool() { return pool_; }
  ArgumentChecks& checks() { return checks_; }

  // What the core has set up and handed out so far, to come back to (the
  // guest memory behind it is the engine's to keep); a boot that comes back
  // to it brings its own boot mode.
  struct Saved;
  Saved Save() const;
  void Restore(const Saved& saved, uint32_t boot_mode);

 private:
  struct Ppi {
    Guid guid;
    uint64_t descriptor = 0;
    uint64_t interface = 0;
  };
  struct Notification {
    Guid guid;
    uint64_t descriptor = 0;
    uint64_t function = 0;
  };
  struct Descriptor {
    uint64_t flags = 0;
    uint64_t guid = 0;
    uint64_t pointer = 0;  // the PPI, or the notification function
  };

  uint64_t Result(StatusCode code) const { return Status(engine_.arch(), code); }
  void BuildServices();
  void InstallVariablePpis();
  Descriptor ReadDescriptor(uint64_t address) const;
  uint64_t WriteDescriptor(uint64_t flags, const Guid& guid, uint64_t pointer);
  // Walks a descriptor list to its terminating entry; nullopt when an entry
  // lacks the required flags or the list does not end.
  std::optional<std::vector<uint64_t>> DescriptorList(cpu::ServiceCall& call, uint64_t required);
  void Notify(const Notification& notification, const Ppi& ppi);
  // Runs the notifications waiting for these PPIs, in the profile's order.
  void NotifyInstalled(const std::vector<Ppi>& installed);

  // PEI services.
  uint64_t InstallPpiService(cpu::ServiceCall& call);
  uint64_t LocatePpi(cpu::ServiceCall& call);
  uint64_t NotifyPpi(cpu::ServiceCall& call);
  uint64_t GetBootMode(cpu::ServiceCall& call);
  uint64_t SetBootMode(cpu::ServiceCall& call);
  uint64_t AllocatePool(cpu::ServiceCall& call);

  cpu::Engine& engine_;
  VariableStore& variables_;
  PeiOptions options_;
  ArgumentChecks checks_;
  RegionAllocator core_data_;
  GuardedPool pool_;
  uint64_t services_pointer_ = 0;
  uint64_t variable2_ppi_ = 0;
  uint32_t boot_mode_;
  std::vector<Ppi> ppis_;
  std::vector<Notification> notifications_;
};

struct PeiCore::Saved {
  RegionAllocator core_data;
  GuardedPool::Saved pool;
  std::vector<Ppi> ppis;
  std::vector<Notification> notifications;
};

inline PeiCore::Saved PeiCore::Save() const {
  return {core_data_, pool_.Save(), ppis_, notifications_};
}

inline void PeiCore::Restore(const Saved& saved, uint32_t boot_mode) {
  core_data_ = saved.core_data;
  pool_.Restore(saved.pool);
  ppis_ = saved.ppis;
  notifications_ = saved.notifications;
  boot_mode_ = boot_mode;
}

// The PEI services table's members in their published order.
std::span<const std::string_view> PeiServiceNames();

}  // namespace board::core
