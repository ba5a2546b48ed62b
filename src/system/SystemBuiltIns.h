// The list of the built-in functions and variables implemented in system/, for the binder at the top.
#pragma once
#include "objects/BuiltInTables.h"

namespace brm {

BuiltInList SystemBuiltIns();

}  // namespace brm
