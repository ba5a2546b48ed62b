// The list of the built-in functions and variables implemented in interop/, for the binder at the top.
#pragma once
#include "objects/BuiltInTables.h"

namespace brm {

BuiltInList InteropBuiltIns();

}  // namespace brm
