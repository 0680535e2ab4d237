// LenientHostProbeDxe: a driver written against a kind firmware core. Each
// function leans on something the UEFI and PI contracts leave to the core
// (or forbid outright); the board's strict host must show each one up. Tests
// call them by symbol.
#include "common/board_guids.h"
#include "common/driver_runtime.h"
#include "common/setup_config.h"
#include "common/uefi/device_path.h"
#include "common/uefi/pci_root_bridge_io.h"
#include "common/uefi/smm.h"

namespace {

// A protocol nobody installs.
constexpr EFI_GUID kAbsentProtocolGuid = {
    0x0BADC0DE, 0x1234, 0x4321, {0x8A, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};
constexpr UINTN kReadOnlySize = kSetupConfigSize;
constexpr UINT64 kThermalCode = 0x00180366;  // 0:18.3 register 0x66, root-bridge encoding

EFI_GUID* Guid(const EFI_GUID& guid) {
  return const_cast<EFI_GUID*>(&guid);
}

CHAR16* SetupName() {
  return const_cast<CHAR16*>(kSetupVariableName);
}

}  // namespace

extern "C" {

// Writes "Setup" back with the attributes that its size probe returned, as
// if EFI_BUFFER_TOO_SMALL always brought them.
EFI_STATUS ProbeAttributesFromSizeProbe() {
  UINT32 Attributes = 0;
  UINTN Size = 0;
  EFI_STATUS Status = gRuntimeServices->GetVariable(SetupName(), Guid(SetupVariableGuid),
                                                    &Attributes, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return Status;
  VOID* Buffer = AllocBootPool(Size);
  if (Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  Status =
      gRuntimeServices->GetVariable(SetupName(), Guid(SetupVariableGuid), nullptr, &Size, Buffer);
  if (EFI_ERROR(Status)) return Status;
  return gRuntimeServices->SetVariable(SetupName(), Guid(SetupVariableGuid), Attributes, Size,
                                       Buffer);
}

// Takes a failed lookup's interface for the answer, as if every core set it
// to null: reads through whatever it holds.
UINT32 ProbeLookupWithoutStatus() {
  VOID* Interface = nullptr;
  gBootServices->LocateProtocol(Guid(kAbsentProtocolGuid), nullptr, &Interface);
  if (Interface == nullptr) return 0;
  return *static_cast<volatile UINT32*>(Interface);
}

// Hands the root bridge's Pci.Read the system table as its This.
EFI_STATUS ProbePciReadWithAnotherThis() {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootBridge;
  EFI_STATUS Status = gBootServices->LocateProtocol(Guid(gEfiPciRootBridgeIoProtocolGuid), nullptr,
                                                    reinterpret_cast<VOID**>(&RootBridge));
  if (EFI_ERROR(Status)) return Status;
  UINT32 Value = 0;
  return RootBridge->Pci.Read(reinterpret_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*>(gSystemTable),
                              EfiPciWidthUint32, kThermalCode, 1, &Value);
}

// Lets GetVariable report the size into the image's own read-only data.
EFI_STATUS ProbeSizeIntoReadOnlyData() {
  UINT8 Buffer[kSetupConfigSize];
  return gRuntimeServices->GetVariable(SetupName(), Guid(SetupVariableGuid), nullptr,
                                       const_cast<UINTN*>(&kReadOnlySize), Buffer);
}

// Hands the SMM base protocol the loaded image's file path alone, which is
// relative to the device it came from.
EFI_STATUS ProbeRegisterFilePathOnly() {
  EFI_SMM_BASE_PROTOCOL* SmmBase;
  EFI_STATUS Status = gBootServices->LocateProtocol(Guid(gEfiSmmBaseProtocolGuid), nullptr,
                                                    reinterpret_cast<VOID**>(&SmmBase));
  if (EFI_ERROR(Status)) return Status;
  EFI_LOADED_IMAGE_PROTOCOL* LoadedImage;
  Status = gBootServices->HandleProtocol(gImageHandle, Guid(gEfiLoadedImageProtocolGuid),
                                         reinterpret_cast<VOID**>(&LoadedImage));
  if (EFI_ERROR(Status)) return Status;
  EFI_HANDLE SmmImage;
  return SmmBase->Register(SmmBase, LoadedImage->FilePath, nullptr, 0, &SmmImage, FALSE);
}

// Reads "Setup" once and answers every later call from that copy.
UINT8 gCachedSetup[kSetupConfigSize];
BOOLEAN gSetupCached;

UINT8 ProbeCachedSetupByte(UINTN Offset) {
  if (!gSetupCached) {
    UINTN Size = kSetupConfigSize;
    gRuntimeServices->GetVariable(SetupName(), Guid(SetupVariableGuid), nullptr, &Size,
                                  gCachedSetup);
    gSetupCached = TRUE;
  }
  return gCachedSetup[Offset];
}

}  // extern "C"

namespace {

// The link keeps only what the entry reaches.
struct KeptFunctions {
  decltype(&ProbeAttributesFromSizeProbe) Attributes;
  decltype(&ProbeLookupWithoutStatus) Lookup;
  decltype(&ProbePciReadWithAnotherThis) PciRead;
  decltype(&ProbeSizeIntoReadOnlyData) ReadOnlySize;
  decltype(&ProbeRegisterFilePathOnly) Register;
  decltype(&ProbeCachedSetupByte) Cached;
};

constexpr KeptFunctions kKeptFunctions = {ProbeAttributesFromSizeProbe, ProbeLookupWithoutStatus,
                                          ProbePciReadWithAnotherThis,  ProbeSizeIntoReadOnlyData,
                                          ProbeRegisterFilePathOnly,    ProbeCachedSetupByte};

}  // namespace

extern "C" EFI_STATUS LenientHostProbeDxeEntry(EFI_HANDLE ImageHandle,
                                               EFI_SYSTEM_TABLE* SystemTable) {
  InitServiceGlobals(ImageHandle, SystemTable);
  asm volatile("" : : "r"(&kKeptFunctions));
  return EFI_SUCCESS;
}
