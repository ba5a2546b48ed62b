// The script's key-state functions: GetKeyState and KeyWait, over the key names.
#pragma once
#include "objects/MdFunc.h"

namespace brm {

FResult BifGetKeyState(const Char* name, Opt<const Char*> mode, ValueRet ret);
FResult BifKeyWait(const Char* name, Opt<const Char*> options, ValueRet ret);

}  // namespace brm
