// What the DXE side of the Framework SMM layer and the test that raises
// SMIs tell its SMM side, through the communication protocol. Every
// message starts with its request; the SMM side writes its status back.
#pragma once

#include "common/uefi/base_types.h"
#include "common/uefi/offset_check.h"
#include "common/uefi/smm.h"

// The SMI handler of the SMM side takes messages with this header GUID.
// {5C7B0E53-2F4A-4E84-9A3B-6D1E0C8F4B27}
inline constexpr EFI_GUID FrameworkSmmMessageGuid = {
    0x5C7B0E53, 0x2F4A, 0x4E84, {0x9A, 0x3B, 0x6D, 0x1E, 0x0C, 0x8F, 0x4B, 0x27}};

// Installed in the boot-service database by the SMM side once its dispatch
// protocols are there and its SMI handler listens. Its interface is the
// address of the Framework SMM system table, in SMRAM: the SMM base
// protocol hands it out in SMM and never reads it.
// {A3E9F1C4-7B62-4D05-8E1F-2C94B7D0A56E}
inline constexpr EFI_GUID FrameworkSmmReadyProtocolGuid = {
    0xA3E9F1C4, 0x7B62, 0x4D05, {0x8E, 0x1F, 0x2C, 0x94, 0xB7, 0xD0, 0xA5, 0x6E}};

enum class FrameworkSmmRequest : UINT64 {
  // Load the image that follows into SMRAM and run its entry in SMM.
  LoadImage = 1,
  // Run the handlers recorded for one event.
  RaiseEvent = 2,
};

struct FrameworkSmmLoadImage {
  FrameworkSmmRequest Request;
  EFI_STATUS Status;       // out: the entry's status, or why it never ran
  EFI_HANDLE ImageHandle;  // out: the copy's handle in SMM
  UINT64 ImageSize;
  UINT8 Image[1];
};

FIRMWARE_OFFSET(FrameworkSmmLoadImage, Image, 0x20, 0x18);

// The events of the board that the handlers serve.
enum class FrameworkSmmEvent : UINT32 {
  S3Entry = 3,
  S4Entry = 4,
  S5Entry = 5,
  PowerButton = 0x10,
};

struct FrameworkSmmRaiseEvent {
  FrameworkSmmRequest Request;
  EFI_STATUS Status;  // out
  FrameworkSmmEvent Event;
  UINT32 HandlersRun;  // out
};

FIRMWARE_SIZE(FrameworkSmmRaiseEvent, 0x18, 0x14);
