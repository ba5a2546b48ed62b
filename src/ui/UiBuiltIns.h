// The list of the built-in functions and variables implemented in ui/, for the binder at the top.
#pragma once
#include "objects/BuiltInTables.h"

namespace brm {

BuiltInList UiBuiltIns();

}  // namespace brm
