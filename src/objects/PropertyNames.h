// Property names are shared: one counted copy of each spelling serves every entry that uses it, so that
// giving an instance the same properties as the last one costs no allocation. Case matters here (each object
// keeps the spelling it first saw); the table is only ever touched by the script thread.
#pragma once
#include "base/Status.h"

namespace brm {

// The shared copy of name with one more reference; null when out of memory.
Char* AcquireName(const Char* name);
// One more reference to a copy AcquireName returned: no search.
Char* AcquireSharedName(Char* shared);
// Drops a reference taken by AcquireName; the last one frees the copy.
void ReleaseName(Char* text);

}  // namespace brm
