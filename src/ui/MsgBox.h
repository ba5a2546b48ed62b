// MsgBox: the system's message box, its options and the name of the button pressed.
#pragma once
#include "objects/MdFunc.h"

namespace brm {

// MsgBox [Text, Title, Options]: "OK", "Cancel", ... or "Timeout".
FResult BifMsgBox(Opt<const Char*> text, Opt<const Char*> title, Opt<const Char*> options, StrRet ret);

}  // namespace brm
