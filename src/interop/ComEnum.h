// Enumerators over COM: ComEnum steps an IEnumVARIANT (a COM collection's _NewEnum), ComArrayEnum the
// elements of a one-dimensional SAFEARRAY. Both are functions For calls with variable references.
#pragma once
#include <oaidl.h>
#include "objects/IObject.h"

namespace brm {

class ComObject;

// Takes over the reference to items. Null when out of memory (the reference is then released).
IObject* CreateComEnum(IEnumVARIANT* items);
// An enumerator of a one-dimensional array wrapper (a reference is added; its data stays accessed until the
// enumerator dies). Raises the COM error (E_NOTIMPL for other dimensions) and returns null on failure.
IObject* CreateComArrayEnum(ComObject* array);

}  // namespace brm
