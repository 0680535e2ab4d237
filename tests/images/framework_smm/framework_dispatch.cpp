// Handlers are recorded in this image's SMRAM data, with a copy of the
// context they were registered for: the caller's context is its temporary.

#include "framework_dispatch.h"

namespace {

enum class DispatchKind : UINT8 { Free, Sx, PowerButton };

struct DispatchRecord {
  DispatchKind Kind;
  EFI_SMM_SX_DISPATCH_CONTEXT SxContext;
  EFI_SMM_POWER_BUTTON_DISPATCH_CONTEXT PowerButtonContext;
  EFI_SMM_SX_DISPATCH SxFunction;
  EFI_SMM_POWER_BUTTON_DISPATCH PowerButtonFunction;
};

constexpr UINTN kRecordCount = 16;
DispatchRecord gRecords[kRecordCount];

DispatchRecord* FreeRecord() {
  for (DispatchRecord& Record : gRecords) {
    if (Record.Kind == DispatchKind::Free) return &Record;
  }
  return nullptr;
}

EFI_STATUS UnRegister(DispatchRecord* Record) {
  for (DispatchRecord& Known : gRecords) {
    if (&Known == Record && Known.Kind != DispatchKind::Free) {
      Known.Kind = DispatchKind::Free;
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS SxRegister(EFI_SMM_SX_DISPATCH_PROTOCOL* /*This*/, EFI_SMM_SX_DISPATCH DispatchFunction,
                      EFI_SMM_SX_DISPATCH_CONTEXT* DispatchContext, EFI_HANDLE* DispatchHandle) {
  if (DispatchFunction == nullptr || DispatchContext == nullptr || DispatchHandle == nullptr ||
      DispatchContext->Type >= EfiMaximumSleepType || DispatchContext->Phase >= EfiMaximumPhase) {
    return EFI_INVALID_PARAMETER;
  }
  DispatchRecord* Record = FreeRecord();
  if (Record == nullptr) return EFI_OUT_OF_RESOURCES;
  Record->Kind = DispatchKind::Sx;
  Record->SxContext = *DispatchContext;
  Record->SxFunction = DispatchFunction;
  *DispatchHandle = Record;
  return EFI_SUCCESS;
}

EFI_STATUS SxUnRegister(EFI_SMM_SX_DISPATCH_PROTOCOL* /*This*/, EFI_HANDLE DispatchHandle) {
  return UnRegister(static_cast<DispatchRecord*>(DispatchHandle));
}

EFI_STATUS PowerButtonRegister(EFI_SMM_POWER_BUTTON_DISPATCH_PROTOCOL* /*This*/,
                               EFI_SMM_POWER_BUTTON_DISPATCH DispatchFunction,
                               EFI_SMM_POWER_BUTTON_DISPATCH_CONTEXT* DispatchContext,
                               EFI_HANDLE* DispatchHandle) {
  if (DispatchFunction == nullptr || DispatchContext == nullptr || DispatchHandle == nullptr ||
      DispatchContext->Phase > PowerButtonExit) {
    return EFI_INVALID_PARAMETER;
  }
  DispatchRecord* Record = FreeRecord();
  if (Record == nullptr) return EFI_OUT_OF_RESOURCES;
  Record->Kind = DispatchKind::PowerButton;
  Record->PowerButtonContext = *DispatchContext;
  Record->PowerButtonFunction = DispatchFunction;
  *DispatchHandle = Record;
  return EFI_SUCCESS;
}

EFI_STATUS PowerButtonUnRegister(EFI_SMM_POWER_BUTTON_DISPATCH_PROTOCOL* /*This*/,
                                 EFI_HANDLE DispatchHandle) {
  return UnRegister(static_cast<DispatchRecord*>(DispatchHandle));
}

bool Matches(const DispatchRecord& Record, FrameworkSmmEvent Event) {
  switch (Event) {
    case FrameworkSmmEvent::S3Entry:
    case FrameworkSmmEvent::S4Entry:
    case FrameworkSmmEvent::S5Entry:
      return Record.Kind == DispatchKind::Sx && Record.SxContext.Phase == SxEntry &&
             static_cast<UINT32>(Record.SxContext.Type) == static_cast<UINT32>(Event);
    case FrameworkSmmEvent::PowerButton:
      return Record.Kind == DispatchKind::PowerButton &&
             Record.PowerButtonContext.Phase == PowerButtonEntry;
  }
  return false;
}

}  // namespace

EFI_SMM_SX_DISPATCH_PROTOCOL gFrameworkSxDispatch = {SxRegister, SxUnRegister};
EFI_SMM_POWER_BUTTON_DISPATCH_PROTOCOL gFrameworkPowerButtonDispatch = {PowerButtonRegister,
                                                                        PowerButtonUnRegister};

UINT32 RunRecordedHandlers(FrameworkSmmEvent Event) {
  UINT32 Run = 0;
  for (DispatchRecord& Record : gRecords) {
    if (!Matches(Record, Event)) continue;
    // Each handler gets a context of its own, as the dispatcher describes
    // the event, never the record itself.
    if (Record.Kind == DispatchKind::Sx) {
      EFI_SMM_SX_DISPATCH_CONTEXT Context = Record.SxContext;
      Record.SxFunction(&Record, &Context);
    } else {
      EFI_SMM_POWER_BUTTON_DISPATCH_CONTEXT Context = Record.PowerButtonContext;
      Record.PowerButtonFunction(&Record, &Context);
    }
    ++Run;
  }
  return Run;
}
