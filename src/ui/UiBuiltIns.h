// The list of the built-in functions and variables implemented in ui/, for the binder at the top.
#pragma once
#include "objects/BuiltInTables.h"

namespace brm {

// Routines of this folder whose concept has no header of its own to declare them in.
FResult BifGuiFromHwnd(int64_t hwnd, Opt<bool> recurseParent, ValueRet ret);  // ui/GuiWindow.cpp
FResult BifGuiCtrlFromHwnd(int64_t hwnd, ValueRet ret);                      // ui/GuiWindow.cpp

// The folder's list for the binder.
BuiltInList UiBuiltIns();

}  // namespace brm
