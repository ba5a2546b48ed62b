// The registry functions and the A_LoopReg... variables.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include "base/RegKeyName.h"
#include "expr/ValueToken.h"

namespace brm {

// The thread's registry view as the access bits every open, create and view-aware delete adds.
REGSAM RegistryView();

// RegRead (identity 0), RegWrite (1), RegCreateKey (2), RegDelete (3), RegDeleteKey (4).
Status BifRegistry(CallResult& result, ValueToken** params, int count);
// A_LoopRegName, A_LoopRegType, A_LoopRegKey, A_LoopRegTimeModified.
Status GetLoopRegVar(CallResult& result, const Char* name);

}  // namespace brm
