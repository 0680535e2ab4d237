// The UEFI boot services table, every member in its published order so that
// each service sits at the offset the firmware core fills in.
#pragma once

#include "base_types.h"
#include "offset_check.h"

struct EFI_DEVICE_PATH_PROTOCOL;
struct EFI_MEMORY_DESCRIPTOR;
struct EFI_OPEN_PROTOCOL_INFORMATION_ENTRY;

using EFI_RAISE_TPL = EFI_TPL (*)(EFI_TPL NewTpl);
using EFI_RESTORE_TPL = VOID (*)(EFI_TPL OldTpl);
using EFI_ALLOCATE_PAGES = EFI_STATUS (*)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                          UINTN Pages, EFI_PHYSICAL_ADDRESS* Memory);
using EFI_FREE_PAGES = EFI_STATUS (*)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
using EFI_GET_MEMORY_MAP = EFI_STATUS (*)(UINTN* MemoryMapSize, EFI_MEMORY_DESCRIPTOR* MemoryMap,
                                          UINTN* MapKey, UINTN* DescriptorSize,
                                          UINT32* DescriptorVersion);
using EFI_ALLOCATE_POOL = EFI_STATUS (*)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID** Buffer);
using EFI_FREE_POOL = EFI_STATUS (*)(VOID* Buffer);
using EFI_CREATE_EVENT = EFI_STATUS (*)(UINT32 Type, EFI_TPL NotifyTpl,
                                        EFI_EVENT_NOTIFY NotifyFunction, VOID* NotifyContext,
                                        EFI_EVENT* Event);
using EFI_SET_TIMER = EFI_STATUS (*)(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
using EFI_WAIT_FOR_EVENT = EFI_STATUS (*)(UINTN NumberOfEvents, EFI_EVENT* Event, UINTN* Index);
using EFI_SIGNAL_EVENT = EFI_STATUS (*)(EFI_EVENT Event);
using EFI_CLOSE_EVENT = EFI_STATUS (*)(EFI_EVENT Event);
using EFI_CHECK_EVENT = EFI_STATUS (*)(EFI_EVENT Event);
using EFI_INSTALL_PROTOCOL_INTERFACE = EFI_STATUS (*)(EFI_HANDLE* Handle, EFI_GUID* Protocol,
                                                      EFI_INTERFACE_TYPE InterfaceType,
                                                      VOID* Interface);
using EFI_REINSTALL_PROTOCOL_INTERFACE = EFI_STATUS (*)(EFI_HANDLE Handle, EFI_GUID* Protocol,
                                                        VOID* OldInterface, VOID* NewInterface);
using EFI_UNINSTALL_PROTOCOL_INTERFACE = EFI_STATUS (*)(EFI_HANDLE Handle, EFI_GUID* Protocol,
                                                        VOID* Interface);
using EFI_HANDLE_PROTOCOL = EFI_STATUS (*)(EFI_HANDLE Handle, EFI_GUID* Protocol, VOID** Interface);
using EFI_REGISTER_PROTOCOL_NOTIFY = EFI_STATUS (*)(EFI_GUID* Protocol, EFI_EVENT Event,
                                                    VOID** Registration);
using EFI_LOCATE_HANDLE = EFI_STATUS (*)(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID* Protocol,
                                         VOID* SearchKey, UINTN* BufferSize, EFI_HANDLE* Buffer);
using EFI_LOCATE_DEVICE_PATH = EFI_STATUS (*)(EFI_GUID* Protocol,
                                              EFI_DEVICE_PATH_PROTOCOL** DevicePath,
                                              EFI_HANDLE* Device);
using EFI_INSTALL_CONFIGURATION_TABLE = EFI_STATUS (*)(EFI_GUID* Guid, VOID* Table);
using EFI_IMAGE_LOAD = EFI_STATUS (*)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                      EFI_DEVICE_PATH_PROTOCOL* DevicePath, VOID* SourceBuffer,
                                      UINTN SourceSize, EFI_HANDLE* ImageHandle);
using EFI_IMAGE_START = EFI_STATUS (*)(EFI_HANDLE ImageHandle, UINTN* ExitDataSize,
                                       CHAR16** ExitData);
using EFI_EXIT = EFI_STATUS (*)(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize,
                                CHAR16* ExitData);
using EFI_IMAGE_UNLOAD = EFI_STATUS (*)(EFI_HANDLE ImageHandle);
using EFI_EXIT_BOOT_SERVICES = EFI_STATUS (*)(EFI_HANDLE ImageHandle, UINTN MapKey);
using EFI_GET_NEXT_MONOTONIC_COUNT = EFI_STATUS (*)(UINT64* Count);
using EFI_STALL = EFI_STATUS (*)(UINTN Microseconds);
using EFI_SET_WATCHDOG_TIMER = EFI_STATUS (*)(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize,
                                              CHAR16* WatchdogData);
using EFI_CONNECT_CONTROLLER = EFI_STATUS (*)(EFI_HANDLE ControllerHandle,
                                              EFI_HANDLE* DriverImageHandle,
                                              EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath,
                                              BOOLEAN Recursive);
using EFI_DISCONNECT_CONTROLLER = EFI_STATUS (*)(EFI_HANDLE ControllerHandle,
                                                 EFI_HANDLE DriverImageHandle,
                                                 EFI_HANDLE ChildHandle);
using EFI_OPEN_PROTOCOL = EFI_STATUS (*)(EFI_HANDLE Handle, EFI_GUID* Protocol, VOID** Interface,
                                         EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle,
                                         UINT32 Attributes);
using EFI_CLOSE_PROTOCOL = EFI_STATUS (*)(EFI_HANDLE Handle, EFI_GUID* Protocol,
                                          EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle);
using EFI_OPEN_PROTOCOL_INFORMATION =
    EFI_STATUS (*)(EFI_HANDLE Handle, EFI_GUID* Protocol,
                   EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** EntryBuffer, UINTN* EntryCount);
using EFI_PROTOCOLS_PER_HANDLE = EFI_STATUS (*)(EFI_HANDLE Handle, EFI_GUID*** ProtocolBuffer,
                                                UINTN* ProtocolBufferCount);
using EFI_LOCATE_HANDLE_BUFFER = EFI_STATUS (*)(EFI_LOCATE_SEARCH_TYPE SearchType,
                                                EFI_GUID* Protocol, VOID* SearchKey,
                                                UINTN* NoHandles, EFI_HANDLE** Buffer);
using EFI_LOCATE_PROTOCOL = EFI_STATUS (*)(EFI_GUID* Protocol, VOID* Registration,
                                           VOID** Interface);
using EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES = EFI_STATUS (*)(EFI_HANDLE* Handle, ...);
using EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES = EFI_STATUS (*)(EFI_HANDLE Handle, ...);
using EFI_CALCULATE_CRC32 = EFI_STATUS (*)(VOID* Data, UINTN DataSize, UINT32* Crc32);
using EFI_COPY_MEM = VOID (*)(VOID* Destination, VOID* Source, UINTN Length);
using EFI_SET_MEM = VOID (*)(VOID* Buffer, UINTN Size, UINT8 Value);
using EFI_CREATE_EVENT_EX = EFI_STATUS (*)(UINT32 Type, EFI_TPL NotifyTpl,
                                           EFI_EVENT_NOTIFY NotifyFunction,
                                           const VOID* NotifyContext, const EFI_GUID* EventGroup,
                                           EFI_EVENT* Event);

struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;

  // Task priority
  EFI_RAISE_TPL RaiseTPL;
  EFI_RESTORE_TPL RestoreTPL;

  // Memory
  EFI_ALLOCATE_PAGES AllocatePages;
  EFI_FREE_PAGES FreePages;
  EFI_GET_MEMORY_MAP GetMemoryMap;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;

  // Events and timers
  EFI_CREATE_EVENT CreateEvent;
  EFI_SET_TIMER SetTimer;
  EFI_WAIT_FOR_EVENT WaitForEvent;
  EFI_SIGNAL_EVENT SignalEvent;
  EFI_CLOSE_EVENT CloseEvent;
  EFI_CHECK_EVENT CheckEvent;

  // Protocol handlers
  EFI_INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;
  EFI_REINSTALL_PROTOCOL_INTERFACE ReinstallProtocolInterface;
  EFI_UNINSTALL_PROTOCOL_INTERFACE UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL HandleProtocol;
  VOID* Reserved;
  EFI_REGISTER_PROTOCOL_NOTIFY RegisterProtocolNotify;
  EFI_LOCATE_HANDLE LocateHandle;
  EFI_LOCATE_DEVICE_PATH LocateDevicePath;
  EFI_INSTALL_CONFIGURATION_TABLE InstallConfigurationTable;

  // Images
  EFI_IMAGE_LOAD LoadImage;
  EFI_IMAGE_START StartImage;
  EFI_EXIT Exit;
  EFI_IMAGE_UNLOAD UnloadImage;
  EFI_EXIT_BOOT_SERVICES ExitBootServices;

  // Miscellaneous
  EFI_GET_NEXT_MONOTONIC_COUNT GetNextMonotonicCount;
  EFI_STALL Stall;
  EFI_SET_WATCHDOG_TIMER SetWatchdogTimer;

  // Driver support
  EFI_CONNECT_CONTROLLER ConnectController;
  EFI_DISCONNECT_CONTROLLER DisconnectController;

  // Open and close protocol
  EFI_OPEN_PROTOCOL OpenProtocol;
  EFI_CLOSE_PROTOCOL CloseProtocol;
  EFI_OPEN_PROTOCOL_INFORMATION OpenProtocolInformation;

  // Library
  EFI_PROTOCOLS_PER_HANDLE ProtocolsPerHandle;
  EFI_LOCATE_HANDLE_BUFFER LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES InstallMultipleProtocolInterfaces;
  EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES UninstallMultipleProtocolInterfaces;

  // CRC and memory
  EFI_CALCULATE_CRC32 CalculateCrc32;
  EFI_COPY_MEM CopyMem;
  EFI_SET_MEM SetMem;
  EFI_CREATE_EVENT_EX CreateEventEx;
};

// Offsets that the firmware core and the virtual board rely on.
FIRMWARE_OFFSET(EFI_BOOT_SERVICES, AllocatePool, 0x40, 0x2C);
FIRMWARE_OFFSET(EFI_BOOT_SERVICES, FreePool, 0x48, 0x30);
FIRMWARE_OFFSET(EFI_BOOT_SERVICES, CreateEvent, 0x50, 0x34);
FIRMWARE_OFFSET(EFI_BOOT_SERVICES, CloseEvent, 0x70, 0x44);
FIRMWARE_OFFSET(EFI_BOOT_SERVICES, InstallProtocolInterface, 0x80, 0x4C);
FIRMWARE_OFFSET(EFI_BOOT_SERVICES, HandleProtocol, 0x98, 0x58);
FIRMWARE_OFFSET(EFI_BOOT_SERVICES, RegisterProtocolNotify, 0xA8, 0x60);
FIRMWARE_OFFSET(EFI_BOOT_SERVICES, LocateHandle, 0xB0, 0x64);
FIRMWARE_OFFSET(EFI_BOOT_SERVICES, LocateProtocol, 0x140, 0xAC);
FIRMWARE_OFFSET(EFI_BOOT_SERVICES, CreateEventEx, 0x170, 0xC4);
FIRMWARE_SIZE(EFI_BOOT_SERVICES, 0x178, 0xC8);
