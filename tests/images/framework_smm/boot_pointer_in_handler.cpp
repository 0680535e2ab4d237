// A mutant of SleepHandlerSmm for the tests of real SMM: linked with
// --wrap=SioEnterConfig, so that its S4, S5 and power-button handler follows
// the boot-time boot-services pointer before it opens the Super I/O window.
// Once SMM is locked that table lies outside anything SMM may touch.

#include "common/driver_runtime.h"
#include "common/super_io.h"

extern "C" {

VOID __real_SioEnterConfig();

VOID __wrap_SioEnterConfig() {
  const volatile UINT64* Signature = &gBootServices->Hdr.Signature;
  // The window opens only while the table still reads as boot services.
  if (*Signature == 0) return;
  __real_SioEnterConfig();
}
}
