// The PI PEI services table, PPI and notification descriptors, and the PPIs
// this firmware uses, every member in its published order.
#pragma once

#include "base_types.h"
#include "offset_check.h"

// Gives PEI modules their view of the PEI core: a table of services, the descriptors that publish
// or await a PPI, and the two variable-reading PPIs. A module receives the table as a pointer to a
// pointer at entry and passes that same double pointer back on a service call. It finds an
// interface by GUID with LocatePpi, or hands NotifyPpi a descriptor whose function runs when the
// PPI appears. The layout checks matter because the table is filled in by separately built code.
struct EFI_PEI_SERVICES;
struct EFI_PEI_NOTIFY_DESCRIPTOR;

using EFI_BOOT_MODE = UINT32;
constexpr EFI_BOOT_MODE BOOT_WITH_FULL_CONFIGURATION = 0x00;
// On this path the operating system's memory is still live, so code must not overwrite it as it
// could on a full boot.
constexpr EFI_BOOT_MODE BOOT_ON_S3_RESUME = 0x11;

// Descriptor flags.
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_PPI = 0x00000010;
// A callback notification runs at once, inside the InstallPpi call that publishes the awaited PPI.
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK = 0x00000020;
// A dispatch notification is queued instead, and the PEI dispatcher runs it later.
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH = 0x00000040;
// Marks the last entry of a descriptor array, which is itself still processed. A single PPI
// carries 0x10 | 0x80000000 = 0x80000010; without the top flag the core would read on past the
// array.
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST = 0x80000000;

// The PEI core keeps pointers to installed descriptors instead of copying them, so a descriptor
// must outlive the function that installs it and cannot sit on the stack.
struct EFI_PEI_PPI_DESCRIPTOR {
  UINTN Flags;
  const EFI_GUID* Guid;
  // Can be null for a PPI that only signals an event and has no functions to offer.
  VOID* Ppi;
};

using EFI_PEIM_NOTIFY_ENTRY_POINT = EFI_STATUS (*)(EFI_PEI_SERVICES** PeiServices,
                                                   EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor,
                                                   VOID* Ppi);

// Shares its first two members with EFI_PEI_PPI_DESCRIPTOR, so the NOTIFY flags tell which kind of
// descriptor is being read. The notify function gets this descriptor back as an argument.
struct EFI_PEI_NOTIFY_DESCRIPTOR {
  UINTN Flags;
  const EFI_GUID* Guid;
  EFI_PEIM_NOTIFY_ENTRY_POINT Notify;
};

using EFI_PEI_INSTALL_PPI = EFI_STATUS (*)(const EFI_PEI_SERVICES** PeiServices,
                                           const EFI_PEI_PPI_DESCRIPTOR* PpiList);
using EFI_PEI_REINSTALL_PPI = EFI_STATUS (*)(const EFI_PEI_SERVICES** PeiServices,
                                             const EFI_PEI_PPI_DESCRIPTOR* OldPpi,
                                             const EFI_PEI_PPI_DESCRIPTOR* NewPpi);
using EFI_PEI_LOCATE_PPI = EFI_STATUS (*)(const EFI_PEI_SERVICES** PeiServices,
                                          const EFI_GUID* Guid, UINTN Instance,
                                          EFI_PEI_PPI_DESCRIPTOR** PpiDescriptor, VOID** Ppi);
using EFI_PEI_NOTIFY_PPI = EFI_STATUS (*)(const EFI_PEI_SERVICES** PeiServices,
                                          const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList);
using EFI_PEI_GET_BOOT_MODE = EFI_STATUS (*)(const EFI_PEI_SERVICES** PeiServices,
                                             EFI_BOOT_MODE* BootMode);
using EFI_PEI_SET_BOOT_MODE = EFI_STATUS (*)(const EFI_PEI_SERVICES** PeiServices,
                                             EFI_BOOT_MODE BootMode);
using EFI_PEI_ALLOCATE_POOL = EFI_STATUS (*)(const EFI_PEI_SERVICES** PeiServices, UINTN Size,
                                             VOID** Buffer);
// Services this firmware never calls keep their place in the table only.
using EFI_PEI_UNUSED_SERVICE = VOID*;

struct EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;

  // PPI functions
  EFI_PEI_INSTALL_PPI InstallPpi;
  // Swaps one descriptor for another, so pointers to the old interface that a module saved earlier
  // go stale.
  EFI_PEI_REINSTALL_PPI ReInstallPpi;
  // Instance counts from zero among PPIs with the same GUID; EFI_NOT_FOUND means there is no such
  // instance.
  EFI_PEI_LOCATE_PPI LocatePpi;
  EFI_PEI_NOTIFY_PPI NotifyPpi;

  // Boot mode functions
  EFI_PEI_GET_BOOT_MODE GetBootMode;
  EFI_PEI_SET_BOOT_MODE SetBootMode;

  // HOB functions
  EFI_PEI_UNUSED_SERVICE GetHobList;
  EFI_PEI_UNUSED_SERVICE CreateHob;

  // Firmware volume functions
  EFI_PEI_UNUSED_SERVICE FfsFindNextVolume;
  EFI_PEI_UNUSED_SERVICE FfsFindNextFile;
  EFI_PEI_UNUSED_SERVICE FfsFindSectionData;

  // PEI memory functions
  EFI_PEI_UNUSED_SERVICE InstallPeiMemory;
  EFI_PEI_UNUSED_SERVICE AllocatePages;
  // The table has FreePages but no service to free pool, so a buffer taken here cannot be handed
  // back. Repeated calls keep consuming PEI memory.
  EFI_PEI_ALLOCATE_POOL AllocatePool;
  EFI_PEI_UNUSED_SERVICE CopyMem;
  EFI_PEI_UNUSED_SERVICE SetMem;

  // Status code
  EFI_PEI_UNUSED_SERVICE ReportStatusCode;

  // Reset
  EFI_PEI_UNUSED_SERVICE ResetSystem;

  // I/O abstractions
  EFI_PEI_UNUSED_SERVICE CpuIo;
  // This slot and CpuIo hold interface pointers, not functions, in the PI layout.
  EFI_PEI_UNUSED_SERVICE PciCfg;

  // Later additions
  EFI_PEI_UNUSED_SERVICE FfsFindFileByName;
  EFI_PEI_UNUSED_SERVICE FfsGetFileInfo;
  EFI_PEI_UNUSED_SERVICE FfsGetVolumeInfo;
  EFI_PEI_UNUSED_SERVICE RegisterForShadow;
  EFI_PEI_UNUSED_SERVICE FindSectionData3;
  EFI_PEI_UNUSED_SERVICE FfsGetFileInfo2;
  EFI_PEI_UNUSED_SERVICE ResetSystem2;
  EFI_PEI_UNUSED_SERVICE FreePages;
};

// The header is 24 bytes on both architectures, so the first service sits at 0x18 in each; later
// offsets differ with pointer size.
FIRMWARE_OFFSET(EFI_PEI_SERVICES, InstallPpi, 0x18, 0x18);
FIRMWARE_OFFSET(EFI_PEI_SERVICES, LocatePpi, 0x28, 0x20);
FIRMWARE_OFFSET(EFI_PEI_SERVICES, NotifyPpi, 0x30, 0x24);
FIRMWARE_OFFSET(EFI_PEI_SERVICES, GetBootMode, 0x38, 0x28);
// Thirteen services come before it: 0x18 + 13 * 8 = 0x80, or 0x18 + 13 * 4 = 0x4C. Adding or
// dropping a placeholder above breaks this check.
FIRMWARE_OFFSET(EFI_PEI_SERVICES, AllocatePool, 0x80, 0x4C);
// The header plus 28 pointers: 0x18 + 28 * 8 = 0xF8, or 0x18 + 28 * 4 = 0x88.
FIRMWARE_SIZE(EFI_PEI_SERVICES, 0xF8, 0x88);
FIRMWARE_SIZE(EFI_PEI_PPI_DESCRIPTOR, 0x18, 0x0C);

using EFI_PEIM_ENTRY_POINT = EFI_STATUS (*)(const VOID* FileHandle,
                                            const EFI_PEI_SERVICES** PeiServices);

// The read-only variable PPI of PI: GetVariable takes the PPI itself.
struct EFI_PEI_READ_ONLY_VARIABLE2_PPI;
using EFI_PEI_GET_VARIABLE2 = EFI_STATUS (*)(const EFI_PEI_READ_ONLY_VARIABLE2_PPI* This,
                                             const CHAR16* VariableName,
                                             const EFI_GUID* VariableGuid, UINT32* Attributes,
                                             UINTN* DataSize, VOID* Data);
using EFI_PEI_GET_NEXT_VARIABLE_NAME2 = EFI_STATUS (*)(const EFI_PEI_READ_ONLY_VARIABLE2_PPI* This,
                                                       UINTN* VariableNameSize,
                                                       CHAR16* VariableName,
                                                       EFI_GUID* VariableGuid);
// LocatePpi returns interfaces as VOID*, so the compiler cannot tell this PPI from the older one.
// The GUID asked for and the struct used must match, because the first argument of GetVariable
// differs between them.
struct EFI_PEI_READ_ONLY_VARIABLE2_PPI {
  EFI_PEI_GET_VARIABLE2 GetVariable;
  EFI_PEI_GET_NEXT_VARIABLE_NAME2 NextVariableName;
};

// The older read-only variable PPI: GetVariable takes the PEI services.
using EFI_PEI_GET_VARIABLE = EFI_STATUS (*)(EFI_PEI_SERVICES** PeiServices,
                                            const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                                            UINT32* Attributes, UINTN* DataSize, VOID* Data);
using EFI_PEI_GET_NEXT_VARIABLE_NAME = EFI_STATUS (*)(EFI_PEI_SERVICES** PeiServices,
                                                      UINTN* VariableNameSize, CHAR16* VariableName,
                                                      EFI_GUID* VendorGuid);
// DataSize goes in as the buffer's capacity and comes back as the variable's size, also when the
// call fails with EFI_BUFFER_TOO_SMALL.
struct EFI_PEI_READ_ONLY_VARIABLE_PPI {
  EFI_PEI_GET_VARIABLE PeiGetVariable;
  EFI_PEI_GET_NEXT_VARIABLE_NAME PeiGetNextVariableName;
};

// {2AB86EF5-ECB5-4134-B556-3854CA1FE1B4}
inline constexpr EFI_GUID gEfiPeiReadOnlyVariable2PpiGuid = {
    0x2AB86EF5, 0xECB5, 0x4134, {0xB5, 0x56, 0x38, 0x54, 0xCA, 0x1F, 0xE1, 0xB4}};
// {3CDC90C6-13FB-4A75-9E79-59E9DD78B9FA}
inline constexpr EFI_GUID gEfiPeiReadOnlyVariablePpiGuid = {
    0x3CDC90C6, 0x13FB, 0x4A75, {0x9E, 0x79, 0x59, 0xE9, 0xDD, 0x78, 0xB9, 0xFA}};
// {605EA650-C65C-42E1-BA80-91A52AB618C6}
inline constexpr EFI_GUID gEfiEndOfPeiSignalPpiGuid = {
    0x605EA650, 0xC65C, 0x42E1, {0xBA, 0x80, 0x91, 0xA5, 0x2A, 0xB6, 0x18, 0xC6}};
