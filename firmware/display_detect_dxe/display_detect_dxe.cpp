// DisplayDetectDxe: looks for a display controller at device 0 of buses 1 to
// 3 below the first-level bridge (0:2.1, else 0:4.0), giving the bridges on
// the way temporary bus numbers, and keeps "Setup" byte 262 in step with what
// it finds: a change is stored and the platform reset.

#include "common/driver_runtime.h"
#include "common/port_io.h"
#include "common/setup_config.h"
#include "common/uefi/pci_root_bridge_io.h"

namespace {

constexpr UINT8 kBridgeBusNumbers = 0x18;  // primary, secondary, subordinate, latency
constexpr UINT8 kClassCode = 0x08;         // base class in bits 24-31
constexpr UINT8 kDisplayBaseClass = 0x03;
constexpr UINT8 kAbsentFunction = 0xFF;  // top byte of a read that nothing answers

constexpr UINT64 kFirstBridge = EfiPciAddress(0, 2, 1, kBridgeBusNumbers);
constexpr UINT64 kFallbackBridge = EfiPciAddress(0, 4, 0, kBridgeBusNumbers);
constexpr UINT64 kBus1Bridge = EfiPciAddress(1, 0, 0, kBridgeBusNumbers);
constexpr UINT64 kBus2Bridge = EfiPciAddress(2, 0, 0, kBridgeBusNumbers);
constexpr UINT64 kBus1Class = EfiPciAddress(1, 0, 0, kClassCode);
constexpr UINT64 kBus2Class = EfiPciAddress(2, 0, 0, kClassCode);
constexpr UINT64 kBus3Class = EfiPciAddress(3, 0, 0, kClassCode);

// Bus numbers (primary, secondary, subordinate) for each search depth.
constexpr UINT32 kFirstBridgeToBus1 = 0x00010100;
constexpr UINT32 kFirstBridgeToBus2 = 0x00020100;
constexpr UINT32 kBus1BridgeToBus2 = 0x00020201;
constexpr UINT32 kFirstBridgeToBus3 = 0x00030100;
constexpr UINT32 kBus1BridgeToBus3 = 0x00030201;
constexpr UINT32 kBus2BridgeToBus3 = 0x00030302;

constexpr UINT16 kResetControlPort = 0xCF9;
constexpr UINT8 kFullReset = 0x06;

constexpr UINTN kFlagReached = SetupField::DisplayDevicePresent;

UINT32 ReadConfig(UINT64 Address);
VOID WriteConfig(UINT64 Address, UINT32 Value);

bool IsDisplay(UINT32 ClassCode) {
  return (ClassCode >> 24) == kDisplayBaseClass;
}

// Walks one, two, then three buses deep; the first bridge's bus numbers are
// put back afterwards, the deeper bridges keep what they were given.
bool FindDisplay() {
  UINT64 Bridge = kFirstBridge;
  UINT32 Saved = ReadConfig(Bridge);
  if ((Saved >> 24) == kAbsentFunction) {
    Bridge = kFallbackBridge;
    Saved = ReadConfig(Bridge);
  }
  WriteConfig(Bridge, kFirstBridgeToBus1);
  UINT32 ClassCode = ReadConfig(kBus1Class);
  if (!IsDisplay(ClassCode)) {
    WriteConfig(Bridge, kFirstBridgeToBus2);
    WriteConfig(kBus1Bridge, kBus1BridgeToBus2);
    ClassCode = ReadConfig(kBus2Class);
    if (!IsDisplay(ClassCode)) {
      WriteConfig(Bridge, kFirstBridgeToBus3);
      WriteConfig(kBus1Bridge, kBus1BridgeToBus3);
      WriteConfig(kBus2Bridge, kBus2BridgeToBus3);
      ClassCode = ReadConfig(kBus3Class);
    }
  }
  WriteConfig(Bridge, Saved);
  return IsDisplay(ClassCode);
}

[[noreturn]] VOID ResetPlatform() {
  PortOut8(kResetControlPort, kFullReset);
  for (;;) {
    __asm__ __volatile__("hlt");
  }
}

}  // namespace

extern "C" {

EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* gPciRootBridgeIo;

EFI_STATUS DisplayDetectDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  InitServiceGlobals(ImageHandle, SystemTable);
  if (gPciRootBridgeIo == nullptr) {
    EFI_STATUS Status =
        gBootServices->LocateProtocol(const_cast<EFI_GUID*>(&gEfiPciRootBridgeIoProtocolGuid),
                                      nullptr, reinterpret_cast<VOID**>(&gPciRootBridgeIo));
    if (EFI_ERROR(Status)) return Status;
  }

  bool Found = FindDisplay();

  VOID* Setup = nullptr;
  UINTN SetupSize = 0;
  UINT32 Attributes = 0;
  EFI_STATUS Status =
      ReadVariableGrow(kSetupVariableName, &SetupVariableGuid, &Attributes, &SetupSize, &Setup);
  if (!SetupReaches(Status, SetupSize, kFlagReached)) return Status;

  UINT8* Record = static_cast<UINT8*>(Setup);
  bool Recorded = Record[SetupField::DisplayDevicePresent] != 0;
  if (Found == Recorded) return Status;

  Record[SetupField::DisplayDevicePresent] = Found ? 1 : 0;
  EFI_STATUS WriteStatus = gRuntimeServices->SetVariable(kSetupVariableName, &SetupVariableGuid,
                                                         Attributes, SetupSize, Setup);
  // A reset after a failed write would find the same mismatch at every boot.
  if (EFI_ERROR(WriteStatus)) return WriteStatus;
  ResetPlatform();
}
}

namespace {

UINT32 ReadConfig(UINT64 Address) {
  UINT32 Value = 0;
  gPciRootBridgeIo->Pci.Read(gPciRootBridgeIo, EfiPciWidthUint32, Address, 1, &Value);
  return Value;
}

VOID WriteConfig(UINT64 Address, UINT32 Value) {
  gPciRootBridgeIo->Pci.Write(gPciRootBridgeIo, EfiPciWidthUint32, Address, 1, &Value);
}

}  // namespace
