// The one call entry, beyond its inline fast path.
#include "exec/Call.h"
#include "expr/Var.h"
#include "objects/Object.h"

namespace brm {

Status CallFunctionSlow(IObject* func, CallResult& result, ValueToken** params, int paramCount) {
    // Every function kind without own properties answers a nameless call of itself by Call: a built-in
    // through its argument checks, a closure or bound function through its target.
    if (Func* f = func->AsFunc(); f && !f->OwnPropCount())
        return f->Call(result, params, paramCount);
    ValueToken callee;
    callee.SetObject(func);
    Status s = func->InvokeMember(result, InvokeCall | InvokeNoMeta, nullptr, callee, params, paramCount);
    if (s == Status::NotHandled)
        return RaiseNoMember(callee, InvokeCall, nullptr);
    return s;
}

Status CallValue(ValueToken& callee, CallResult& result, ValueToken** params, int paramCount) {
    IObject* o = callee.symbol == SymObject                                ? callee.object
                 : callee.symbol == SymVariable && callee.var->IsObject() ? callee.var->Object()
                                                                           : nullptr;
    if (o)
        return CallFunction(o, result, params, paramCount);
    return InvokeValueOrFail(result, InvokeCall, nullptr, callee, params, paramCount);
}

}  // namespace brm
