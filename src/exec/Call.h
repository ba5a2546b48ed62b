// The one entry by which anything is called: script functions, closures, bound functions, built-in
// functions and methods, classes, and any object with a Call method. The "not callable" error is raised
// here and nowhere else; a built-in function checks its own arguments (BuiltInFunc::Call).
#pragma once
#include <typeinfo>
#include "objects/Func.h"

namespace brm {

// Every kind but a plain script function; an object that answers no call raises the no-member error for
// "Call".
Status CallFunctionSlow(IObject* func, CallResult& result, ValueToken** params, int paramCount);

// Calls a function object (its default member, kind call, no name). A script function without own
// properties, the common case, goes straight to its body: script recursion nests this on the machine stack
// at every level. Types are compared by address: a script function is always this one record; a function
// given an own Call property takes the invoke protocol, which finds it.
__attribute__((always_inline)) inline Status CallFunction(IObject* func, CallResult& result, ValueToken** params,
                                                        int paramCount) {
    if (&typeid(*func) == &typeid(UserFunc) && !static_cast<UserFunc*>(func)->OwnPropCount())
        return static_cast<UserFunc*>(func)->CallWith(result, params, paramCount, nullptr);
    return CallFunctionSlow(func, result, params, paramCount);
}

// The same for any value: a Variable or primitive callee is searched through its prototype.
Status CallValue(ValueToken& callee, CallResult& result, ValueToken** params, int paramCount);

}  // namespace brm
