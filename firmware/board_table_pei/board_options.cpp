// The sixteen board options from "Setup" bytes 226 to 241, with the module's
// own defaults where the read does not deliver them, and the option hooks.

#include "board_table_pei/board_table_records.h"
#include "common/setup_config.h"

namespace {

// Without "Setup" every option is 0 except b[9], which keeps "$A17" as it is.
constexpr UINTN kA17KeepOption = 9;
constexpr UINT8 kA17KeepDefault = 1;
// The hooks are told that the block came from this module's read.
constexpr UINTN kHookFlag = 1;

}  // namespace

extern "C" {

// The board has no option hooks; the list holds only its terminator.
const BOARD_OPTION_HOOK BoardOptionHooks[] = {nullptr};

VOID RunBoardOptionHooks(const EFI_PEI_SERVICES** PeiServices, BoardOptionBlock* Block,
                         const UINT8* SetupCopy, UINTN Flag) {
  for (const BOARD_OPTION_HOOK* Hook = BoardOptionHooks; *Hook != nullptr; ++Hook) {
    (*Hook)(PeiServices, Block, SetupCopy, Flag);
  }
}

EFI_STATUS ReadBoardOptions(const EFI_PEI_SERVICES** PeiServices, BoardOptionBlock* Block) {
  UINT8 Setup[kSetupConfigSize];
  UINTN Size = 0;
  VOID* Ppi = nullptr;
  EFI_STATUS Status =
      (*PeiServices)->LocatePpi(PeiServices, &gEfiPeiReadOnlyVariable2PpiGuid, 0, nullptr, &Ppi);
  if (!EFI_ERROR(Status)) {
    auto* Variable = static_cast<const EFI_PEI_READ_ONLY_VARIABLE2_PPI*>(Ppi);
    Size = kSetupConfigSize;
    Status = Variable->GetVariable(Variable, kSetupVariableName, &SetupVariableGuid, nullptr, &Size,
                                   Setup);
  }
  // A record shorter than the block leaves the bytes it lacks at their
  // defaults, as an unread record leaves them all.
  for (UINTN n = 0; n < kBoardOptionCount; ++n) {
    UINTN Offset = SetupField::BoardOptionBlock + n;
    if (SetupReaches(Status, Size, Offset)) {
      Block->b[n] = Setup[Offset];
    } else {
      Block->b[n] = n == kA17KeepOption ? kA17KeepDefault : 0;
    }
  }
  RunBoardOptionHooks(PeiServices, Block, EFI_ERROR(Status) ? nullptr : Setup, kHookFlag);
  return EFI_SUCCESS;
}
}
