// The list of the built-in functions and variables implemented in startup/, for the binder at the top.
#pragma once
#include "objects/BuiltInTables.h"

namespace brm {

// Routines of this folder whose concept has no header of its own to declare them in.
FResult BifReload();                                       // startup/Reload.cpp
FResult BifEdit();                                         // startup/MainWindow.cpp
bool BifListLines(Opt<bool> mode);                         // startup/MainViews.cpp
void BifListVars();                                        // startup/MainViews.cpp
void BifListHotkeys();                                     // startup/MainViews.cpp
FResult BifKeyHistory(Opt<int64_t> maxEvents);             // startup/MainViews.cpp
FResult BifMenuFromHandle(int64_t handle, ValueRet ret);    // startup/UserMenu.cpp
FResult BifTraySetIcon(Opt<const Char*> fileName, Opt<int32_t> iconNumber, Opt<bool> freeze);  // startup/TrayIcon.cpp
FResult BifTrayTip(Opt<const Char*> text, Opt<const Char*> title, Opt<const Char*> options);    // startup/TrayIcon.cpp

// The folder's list for the binder.
BuiltInList StartupBuiltIns();

}  // namespace brm
