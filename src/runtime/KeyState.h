// The script's key-state functions: GetKeyState and KeyWait, over the key names.
#pragma once
#include <windows.h>
#include <mmsystem.h>
#include "objects/MdFunc.h"

namespace brm {

// joyGetPosEx, through winmm loaded on first use; JOYERR_NOCANDO when winmm cannot be loaded.
MMRESULT QueryJoystick(UINT joystick, JOYINFOEX* info);

FResult BifGetKeyState(const Char* name, Opt<const Char*> mode, ValueRet ret);
FResult BifKeyWait(const Char* name, Opt<const Char*> options, ValueRet ret);

}  // namespace brm
