// The one place that knows every folder's built-ins: it binds their lists and classes before a script loads.
#pragma once
#include "base/Status.h"

namespace brm {

// Registers the native classes' members, merges every folder's function and variable lists into the tables
// the loader searches, and builds the class tree. Fail (raised) when out of memory or when two folders name
// the same built-in. Calling it again does nothing.
Status BindBuiltIns();

}  // namespace brm
