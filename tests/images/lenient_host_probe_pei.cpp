// LenientHostProbePei: PEI code written against a core that never looks at
// a PPI member's first argument. Tests call its functions by symbol.
#include "common/setup_config.h"
#include "common/uefi/pei_services.h"

namespace {

VOID* Locate(const EFI_PEI_SERVICES** PeiServices, const EFI_GUID& Guid) {
  VOID* Ppi = nullptr;
  (*PeiServices)->LocatePpi(PeiServices, &Guid, 0, nullptr, &Ppi);
  return Ppi;
}

}  // namespace

extern "C" {

// Calls the newer variable PPI as if it were the older one: the PEI
// services pointer where the PPI itself belongs.
EFI_STATUS ProbeVariable2WithPeiServices(const EFI_PEI_SERVICES** PeiServices) {
  auto* Variable = static_cast<const EFI_PEI_READ_ONLY_VARIABLE2_PPI*>(
      Locate(PeiServices, gEfiPeiReadOnlyVariable2PpiGuid));
  if (Variable == nullptr) return EFI_NOT_FOUND;
  UINT8 Setup[kSetupConfigSize];
  UINTN Size = sizeof(Setup);
  return Variable->GetVariable(
      reinterpret_cast<const EFI_PEI_READ_ONLY_VARIABLE2_PPI*>(PeiServices), kSetupVariableName,
      &SetupVariableGuid, nullptr, &Size, Setup);
}

// And the older one as if it were the newer: the PPI where the PEI services
// pointer belongs.
EFI_STATUS ProbeVariableWithThePpi(const EFI_PEI_SERVICES** PeiServices) {
  auto* Variable = static_cast<const EFI_PEI_READ_ONLY_VARIABLE_PPI*>(
      Locate(PeiServices, gEfiPeiReadOnlyVariablePpiGuid));
  if (Variable == nullptr) return EFI_NOT_FOUND;
  UINT8 Setup[kSetupConfigSize];
  UINTN Size = sizeof(Setup);
  auto* Wrong =
      reinterpret_cast<EFI_PEI_SERVICES**>(const_cast<EFI_PEI_READ_ONLY_VARIABLE_PPI*>(Variable));
  return Variable->PeiGetVariable(Wrong, kSetupVariableName, &SetupVariableGuid, nullptr, &Size,
                                  Setup);
}

}  // extern "C"

namespace {

struct KeptFunctions {
  decltype(&ProbeVariable2WithPeiServices) Variable2;
  decltype(&ProbeVariableWithThePpi) Variable;
};

constexpr KeptFunctions kKeptFunctions = {ProbeVariable2WithPeiServices, ProbeVariableWithThePpi};

}  // namespace

extern "C" EFI_STATUS LenientHostProbePeiEntry(const VOID* /*FileHandle*/,
                                               const EFI_PEI_SERVICES** /*PeiServices*/) {
  asm volatile("" : : "r"(&kKeptFunctions));
  return EFI_SUCCESS;
}
