// Every table here lies in SMRAM, and every service it names is code of this
// image, so that a handler that follows them never leaves SMRAM. Services the
// modules of this board never call answer EFI_UNSUPPORTED.

#include "framework_smm_tables.h"

#include "common/board_guids.h"

namespace {

constexpr UINT64 kSmstSignature = 0x54534D53;             // "SMST"
constexpr UINT64 kRuntimeSignature = 0x56524553544E5552;  // "RUNTSERV"
constexpr UINT32 kFrameworkSmstRevision = 0x00000009;
constexpr UINT32 kRuntimeRevision = 0x00020046;

EFI_SMM_VARIABLE_PROTOCOL* gVariables;
EFI_SMM_SYSTEM_TABLE gFrameworkSmst;
EFI_RUNTIME_SERVICES gSmmRuntimeServices;
EFI_CONFIGURATION_TABLE gSmmConfigurationTable[1];
CHAR16 gVendor[] = u"Board test Framework SMM";

EFI_STATUS Unsupported() {
  return EFI_UNSUPPORTED;
}

EFI_STATUS SmmGetVariable(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                          UINT32* Attributes, UINTN* DataSize, VOID* Data) {
  return gVariables->SmmGetVariable(VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS SmmGetNextVariableName(UINTN* VariableNameSize, CHAR16* VariableName,
                                  EFI_GUID* VendorGuid) {
  return gVariables->SmmGetNextVariableName(VariableNameSize, VariableName, VendorGuid);
}

EFI_STATUS SmmSetVariable(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32 Attributes,
                          UINTN DataSize, VOID* Data) {
  return gVariables->SmmSetVariable(VariableName, VendorGuid, Attributes, DataSize, Data);
}

// Every member slot of a table of services, as one array of pointers.
template <typename Table>
void FillWithUnsupported(Table* Services, UINTN FirstMember) {
  VOID** Slots = reinterpret_cast<VOID**>(Services);
  for (UINTN Slot = FirstMember / sizeof(VOID*); Slot < sizeof(Table) / sizeof(VOID*); ++Slot) {
    Slots[Slot] = reinterpret_cast<VOID*>(Unsupported);
  }
}

void BuildRuntimeServices() {
  FillWithUnsupported(&gSmmRuntimeServices, sizeof(EFI_TABLE_HEADER));
  gSmmRuntimeServices.Hdr = {kRuntimeSignature, kRuntimeRevision, sizeof(EFI_RUNTIME_SERVICES), 0,
                             0};
  gSmmRuntimeServices.GetVariable = SmmGetVariable;
  gSmmRuntimeServices.GetNextVariableName = SmmGetNextVariableName;
  gSmmRuntimeServices.SetVariable = SmmSetVariable;
}

}  // namespace

EFI_SMM_SYSTEM_TABLE* BuildFrameworkSmst(EFI_SMM_VARIABLE_PROTOCOL* Variables) {
  gVariables = Variables;
  BuildRuntimeServices();
  // Service slots first; the data members are written over them below.
  FillWithUnsupported(&gFrameworkSmst, sizeof(EFI_TABLE_HEADER));
  gFrameworkSmst.Hdr = {kSmstSignature, kFrameworkSmstRevision, sizeof(EFI_SMM_SYSTEM_TABLE), 0, 0};
  gFrameworkSmst.SmmFirmwareVendor = gVendor;
  gFrameworkSmst.SmmFirmwareRevision = 0;
  gFrameworkSmst.EfiSmmCpuIoGuid = {};
  gFrameworkSmst.CurrentlyExecutingCpu = 0;
  gFrameworkSmst.NumberOfCpus = 1;
  gFrameworkSmst.CpuSaveState = nullptr;
  gFrameworkSmst.CpuOptionalFloatingPointState = nullptr;
#if defined(FRAMEWORK_SMM_WITHOUT_RUNTIME_SERVICES)
  // The layer's second build: an SMM configuration table without the entry.
  gFrameworkSmst.NumberOfTableEntries = 0;
  gFrameworkSmst.SmmConfigurationTable = gSmmConfigurationTable;
#else
  gSmmConfigurationTable[0] = {SmmRuntimeServicesTableGuid, &gSmmRuntimeServices};
  gFrameworkSmst.NumberOfTableEntries = 1;
  gFrameworkSmst.SmmConfigurationTable = gSmmConfigurationTable;
#endif
  return &gFrameworkSmst;
}
