// ComEvent: the IDispatch sink of a wrapper's events, and ComObjConnect.
#include "interop/ComEvent.h"
#include "interop/ComObject.h"

namespace brm {

void DisconnectEvents(ComObject*) {}

Status BifComObjConnect(CallResult&, ValueToken**, int) { return Status::Ok; }

}  // namespace brm
