// Event sinks of COM wrappers (ComObjConnect): a ComEvent receives a server's events through a connection
// point and calls the script's handlers, each in a new pseudo-thread.
#pragma once
#include "expr/ValueToken.h"

namespace brm {

class ComObject;

// Unadvises and detaches the wrapper's sink (the wrapper is dying).
void DisconnectEvents(ComObject* wrapper);

// ComObjConnect(ComObj [, PrefixOrSink]) (objects/BuiltInFunctions.cpp binds it).
Status BifComObjConnect(CallResult& result, ValueToken** params, int paramCount);

}  // namespace brm
