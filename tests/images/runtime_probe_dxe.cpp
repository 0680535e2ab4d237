// RuntimeProbeDxe: carries the 64-bit driver runtime so that tests can call
// its functions by symbol on the board, plus a notification function that
// records its runs.
#include "common/driver_runtime.h"

extern "C" {

UINT32 gProbeNotifyCount;
VOID* gProbeNotifyContext;
EFI_TPL gProbeNotifyTpl;

VOID ProbeNotify(EFI_EVENT /*Event*/, VOID* Context) {
  ++gProbeNotifyCount;
  gProbeNotifyContext = Context;
  // Raising hands back the level the notification was called at.
  gProbeNotifyTpl = gBootServices->RaiseTPL(TPL_NOTIFY);
  gBootServices->RestoreTPL(gProbeNotifyTpl);
}

}  // extern "C"

namespace {

// Nothing in the entry calls these, and the link drops whatever is not
// reachable from it; the entry reaches this table instead.
struct KeptFunctions {
  decltype(&InitServiceGlobals) Init;
  decltype(&AllocBootPool) Alloc;
  decltype(&ReadVariableGrow) ReadGrow;
  decltype(&WatchProtocol) Watch;
  EFI_EVENT_NOTIFY Notify;
};

constexpr KeptFunctions kKeptFunctions = {InitServiceGlobals, AllocBootPool, ReadVariableGrow,
                                          WatchProtocol, ProbeNotify};

}  // namespace

extern "C" EFI_STATUS RuntimeProbeDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  InitServiceGlobals(ImageHandle, SystemTable);
  asm volatile("" : : "r"(&kKeptFunctions));
  return EFI_SUCCESS;
}
