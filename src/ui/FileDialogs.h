// FileSelect and DirSelect: the system's file dialog and its folder browser.
#pragma once
#include "objects/MdFunc.h"

namespace brm {

// FileSelect [Options, RootDir\Filename, Title, Filter]: the path chosen, an Array of them in multi-select
// mode, empty (an empty Array) when cancelled.
FResult BifFileSelect(Opt<const Char*> options, Opt<const Char*> rootOrFile, Opt<const Char*> title,
                      Opt<const Char*> filter, ValueRet ret);
// DirSelect [StartingFolder, Options, Prompt]: the folder chosen, "" when cancelled.
FResult BifDirSelect(Opt<const Char*> startingFolder, Opt<int32_t> options, Opt<const Char*> prompt, StrRet ret);

}  // namespace brm
