// The tree evaluator. Each node's routine mirrors what the postfix evaluator does for the same token: the
// same helpers, checks and messages in the same order, so that a script cannot tell which one ran. What an
// evaluation must give back goes into one temporary list, released by FinishEvaluation as the postfix
// evaluator's is; a node adds at most one entry, which bounds the list by the number of nodes.
#include "expr/ExprTree.h"
#include <cwchar>
#include <typeinfo>
#include <vector>
#include <cstdio>
#include <string>
#include "base/CopyChars.h"
#include "base/Pool.h"
#include "base/Regrow.h"
#include "exec/Call.h"
#include "exec/Raise.h"
#include "expr/EvalCore.h"
#include "loader/LoadError.h"
#include "objects/BuiltInFunctions.h"
#include "objects/MemberSite.h"
#include "objects/Object.h"
#include "objects/VarRef.h"
#include "base/ScriptHost.h"

namespace brm {

using namespace eval;

namespace {

// Larger expressions keep the postfix evaluator: the temporary list lives in the evaluation's frame.
constexpr int kTreeNodes = 32;
// A call with more arguments keeps the postfix evaluator: the arguments live in the call node's frame.
constexpr int kTreeArgs = 8;

// The node routines take their three arguments in registers on i686, whose usual convention passes them
// on the stack: a call through a node's routine is the commonest call of an evaluation.
#if defined(__i386__)
#define BRM_NODE __attribute__((regparm(3)))
#else
#define BRM_NODE
#endif

struct TreeRun {
    Temp* temps;
    int tempCount;
    Char* scratch;             // the callees' scratch buffer; a result left in it is copied out at once
    const ExprNode* discard;   // the root call of an expression evaluated for its effect: its result is not kept
    bool abandoned;            // an error the user chose to continue ended the evaluation: its value is ""
};

}  // namespace

struct ExprNode {
    BRM_NODE Status (*run)(const ExprNode& node, TreeRun& run, ValueToken& out);
    const ExprNode* left;          // the operand, the left operand, the condition or the call's target
    union {
        const ExprNode* right;     // the right operand, or the part taken when a condition is false
        UserFunc* callee;          // a call of a script function named in the source: that function
    };
    const ExprNode* const* args;   // a call's arguments (argc of them)
    ValueToken* token;             // the compiled token: a literal, a variable, an operator or a call (its site)
    uint32_t op;                   // the operator's symbol
    int16_t argc;
    uint8_t leaf;                  // Leaf: an operand its parent reads without calling run
    uint8_t usage;                 // a variable's usage word
    int32_t slot;                  // a local's place in the frame
};

namespace {

enum Leaf : uint8_t { LeafNone, LeafLocal, LeafGlobal, LeafConstant };

// Stops the evaluation with the status of an error that was raised; when the user chose to continue
// (Ok), the evaluation ends with the empty string, as the postfix evaluator's does.
inline Status Stop(TreeRun& run, Status s) {
    if (s != Status::Ok)
        return s;
    run.abandoned = true;
    return Status::Break;
}

inline Status Eval(const ExprNode* node, TreeRun& run, ValueToken& out) { return node->run(*node, run, out); }

// An operand of a node whose operands include a variable or a literal (the builder chooses that node's
// routine): those are read here, without the call through run, which the processor predicts poorly for
// leaves, every kind of node going through it.
inline Status Operand(const ExprNode* node, TreeRun& run, ValueToken& out) {
    const uint8_t leaf = node->leaf;
    if (leaf == LeafNone)
        return node->run(*node, run, out);
    if (leaf == LeafConstant) {
        out = *node->token;
        return Status::Ok;
    }
    const Var* var = leaf == LeafLocal ? g_frame + node->slot : node->token->var;
    // What RunVar does for a variable that is neither an alias nor virtual, set, and read for its value.
    const uint8_t type = var->m_type;
    if (node->usage == VarUsageRead && type != VarTypeAlias && type != VarTypeVirtual && !(var->m_attrib & VarAttribUnset)) {
        out.SetVar(const_cast<Var*>(var), VarUsageRead);
        return Status::Ok;
    }
    return node->run(*node, run, out);
}

// Temporary text, listed for release when it comes from the heap.
inline Status TempText(TreeRun& run, size_t chars, Char*& text) {
    const Status s = TakeTempText(chars, run.temps, run.tempCount, text);
    return text ? Status::Ok : Stop(run, s);
}

BRM_NODE Status RunConstant(const ExprNode& node, TreeRun&, ValueToken& out) {
    out = *node.token;
    return Status::Ok;
}

// Everything but a set variable's plain read: references, virtual variables and unset ones.
__attribute__((noinline)) Status ReadVarSlow(Var* var, uint32_t usage, TreeRun& run, ValueToken& out) {
    if (usage == VarUsageReference) {
        // `&x` outside a by-reference argument: the variable's VarRef.
        VarRef* ref = var->MakeRef();
        if (!ref)
            return Status::Fail;
        run.temps[run.tempCount++] = Temp{nullptr, ref};
        out.SetObject(ref);
        return Status::Ok;
    }
    if (usage >= VarUsageReference || usage == VarUsageIsSetArg) {
        out.SetVar(var, usage);
        return Status::Ok;
    }
    Var* target = var->Target();
    if (target->m_type == VarTypeVirtual) {
        CallResult getter(run.scratch);
        getter.value.extra = 0;
        BRM_TRY(target->m_virtual->getter(getter, var->m_name));
        return KeepOwnedCallResult(getter, &out, run.scratch, run.temps, run.tempCount);
    }
    if (!(target->m_attrib & VarAttribUnset)) {
        out.SetVar(var, usage);
        return Status::Ok;
    }
    if (usage == VarUsageMaybeUnset) {
        out.SetMissing();
        return Status::Ok;
    }
    return Stop(run, RaiseUnset(*var));
}

// A variable operand: the variable itself, read by the operator that takes it.
template <bool local>
BRM_NODE Status RunVar(const ExprNode& node, TreeRun& run, ValueToken& out) {
    Var* var = local ? g_frame + node.slot : node.token->var;
    const uint32_t usage = node.token->varUsage;
    if (usage == VarUsageRead) {
        const Var* target = var->Target();
        if (!(target->m_attrib & VarAttribUnset) && target->m_type != VarTypeVirtual) {
            out.SetVar(var, usage);
            return Status::Ok;
        }
    }
    return ReadVarSlow(var, usage, run, out);
}

template <bool leaves>
BRM_NODE Status RunBinary(const ExprNode& node, TreeRun& run, ValueToken& out) {
    ValueToken left, right;
    BRM_TRY(leaves ? Operand(node.left, run, left) : Eval(node.left, run, left));
    BRM_TRY(leaves ? Operand(node.right, run, right) : Eval(node.right, run, right));
    int64_t li, ri;
    if (node.op != SymDivide && PureInteger(&left, li) && PureInteger(&right, ri)) {
        BRM_TRY(IntegerOp(node.op, li, ri, out));
    } else {
        BRM_TRY(BinaryOp(node.op, &left, &right, out));
    }
    return WasRaised(out) ? Stop(run, Status::Ok) : Status::Ok;
}

// `n - 1`, `i < count`: a variable that holds an integer and an integer literal, at once. The commonest
// operators have a routine each (op), which cannot fail; any other takes IntegerOp (op 0).
template <uint32_t op>
inline int64_t FixedIntegerOp(int64_t a, int64_t b) {
    const uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
    switch (op) {
    case SymAdd: return static_cast<int64_t>(ua + ub);
    case SymSubtract: return static_cast<int64_t>(ua - ub);
    case SymEqual: case SymStrictEqual: return a == b;
    case SymNotEqual: case SymStrictNotEqual: return a != b;
    case SymLess: return a < b;
    case SymGreater: return a > b;
    case SymLessOrEqual: return a <= b;
    default: return a >= b;
    }
}

template <bool local, uint32_t op>
BRM_NODE Status RunVarInteger(const ExprNode& node, TreeRun& run, ValueToken& out) {
    const Var* var = local ? g_frame + node.slot : node.left->token->var;  // the builder copied the local's place
    if (var->m_type == VarTypeAlias)
        var = var->Target();
    if (var->m_type != VarTypeVirtual && (var->m_attrib & VarAttribInteger)) {
        if (op) {
            out.SetInteger(FixedIntegerOp<op>(var->m_valueInt64, node.right->token->valueInt64));
            return Status::Ok;
        }
        BRM_TRY(IntegerOp(node.op, var->m_valueInt64, node.right->token->valueInt64, out));
        return WasRaised(out) ? Stop(run, Status::Ok) : Status::Ok;
    }
    return RunBinary<false>(node, run, out);
}

using NodeRoutine = BRM_NODE Status (*)(const ExprNode&, TreeRun&, ValueToken&);

template <bool local>
NodeRoutine VarIntegerRoutine(uint32_t op) {
    switch (op) {
    case SymAdd: return RunVarInteger<local, SymAdd>;
    case SymSubtract: return RunVarInteger<local, SymSubtract>;
    case SymEqual: case SymStrictEqual: return RunVarInteger<local, SymEqual>;
    case SymNotEqual: case SymStrictNotEqual: return RunVarInteger<local, SymNotEqual>;
    case SymLess: return RunVarInteger<local, SymLess>;
    case SymGreater: return RunVarInteger<local, SymGreater>;
    case SymLessOrEqual: return RunVarInteger<local, SymLessOrEqual>;
    case SymGreaterOrEqual: return RunVarInteger<local, SymGreaterOrEqual>;
    default: return RunVarInteger<local, 0>;
    }
}

BRM_NODE Status RunConcat(const ExprNode& node, TreeRun& run, ValueToken& out) {
    ValueToken left, right;
    BRM_TRY(Eval(node.left, run, left));
    BRM_TRY(Eval(node.right, run, right));
    bool made;
    BRM_TRY(Concatenate(&left, &right, run.temps, run.tempCount, out, made));
    return made ? Status::Ok : Stop(run, Status::Ok);
}

BRM_NODE Status RunIs(const ExprNode& node, TreeRun& run, ValueToken& out) {
    ValueToken left, right;
    BRM_TRY(Eval(node.left, run, left));
    BRM_TRY(Eval(node.right, run, right));
    if (IsMissing(&left) || IsMissing(&right))
        return Stop(run, ErrorEvaluating());
    bool isInstance;
    BRM_TRY(ValueIs(left, right, isInstance));
    out.SetInteger(isInstance ? 1 : 0);
    return Status::Ok;
}

BRM_NODE Status RunAssign(const ExprNode& node, TreeRun& run, ValueToken& out) {
    ValueToken left, right;
    BRM_TRY(Eval(node.left, run, left));
    BRM_TRY(Eval(node.right, run, right));
    if (left.symbol != SymVariable)
        return Stop(run, ErrorEvaluating());
    Var* var = left.var;
    const uint32_t sym = node.op;
    if (sym == SymAssign) {
        if (!AdoptTempText(right, *var, run.temps, run.tempCount))
            BRM_TRY(var->Assign(right));
    } else if (sym == SymConcatAssign) {
        bool made;
        BRM_TRY(ConcatAssign(&left, &right, run.temps, run.tempCount, made));
        if (!made)
            return Stop(run, Status::Ok);
    } else {
        if (var->IsUnset())
            return Stop(run, RaiseUnset(*var));
        ValueToken value;
        const uint32_t op = BinaryOfCompound(sym);
        Var* target = var->Target();
        if ((target->m_attrib & VarAttribInteger) && right.symbol == SymInteger && op != SymDivide) {
            BRM_TRY(IntegerOp(op, target->m_valueInt64, right.valueInt64, value));
        } else {
            ValueToken current;
            var->ToToken(current);
            BRM_TRY(BinaryOp(op, &current, &right, value));
        }
        if (WasRaised(value))
            return Stop(run, Status::Ok);
        BRM_TRY(var->Assign(value));
    }
    if (var->Target()->m_type == VarTypeNormal)
        out.SetVar(var);
    else
        var->ToToken(out);
    return Status::Ok;
}

BRM_NODE Status RunPrefix(const ExprNode& node, TreeRun& run, ValueToken& out) {
    ValueToken operand;
    BRM_TRY(Eval(node.left, run, operand));
    const uint32_t sym = node.op;
    switch (sym) {
    case SymNot:
    case SymLogicalNot:
        if (IsMissing(&operand))
            return Stop(run, ErrorEvaluating());
        out.SetInteger(!TokenToBool(operand));
        return Status::Ok;
    case SymNegate:
    case SymUnaryPlus: {
        ValueToken n;
        if (IsMissing(&operand))
            return Stop(run, ErrorEvaluating());
        if (KindOf(&operand) == SymObject || !GetNumber(&operand, n))
            return Stop(run, RaiseTypeError(L"Number", operand));
        if (sym == SymNegate) {
            if (n.symbol == SymInteger)
                n.SetInteger(static_cast<int64_t>(0 - static_cast<uint64_t>(n.valueInt64)));
            else
                n.SetFloat(-n.valueDouble);
        }
        out = n;
        return Status::Ok;
    }
    case SymBitNot: {
        ValueToken n;
        if (IsMissing(&operand))
            return Stop(run, ErrorEvaluating());
        if (KindOf(&operand) == SymObject || !GetNumber(&operand, n) || n.symbol != SymInteger)
            return Stop(run, RaiseTypeError(L"Number", operand));
        out.SetInteger(~n.valueInt64);
        return Status::Ok;
    }
    default:
        break;
    }
    // ++ and --, prefix or postfix
    if (operand.symbol != SymVariable)
        return Stop(run, ErrorEvaluating());
    Var* var = operand.var;
    ValueToken old;
    if (!GetNumber(&operand, old))
        return Stop(run, RaiseTypeError(L"Number", operand));
    const int step = (sym == SymPreIncrement || sym == SymPostIncrement) ? 1 : -1;
    const bool integer = old.symbol == SymInteger;
    const int64_t next = static_cast<int64_t>(static_cast<uint64_t>(old.valueInt64) + static_cast<uint64_t>(step));
    if (integer)
        BRM_TRY(var->AssignInteger(next));
    else
        BRM_TRY(var->AssignFloat(old.valueDouble + step));
    if (sym == SymPostIncrement || sym == SymPostDecrement)
        out = old;
    else if (var->Target()->m_type == VarTypeNormal)
        out.SetVar(var);
    else if (integer)
        out.SetInteger(next);
    else
        out.SetFloat(old.valueDouble + step);
    return Status::Ok;
}

// `a && b`, `a || b`: the left value when it decides, else the right one.
template <bool isOr>
BRM_NODE Status RunLogical(const ExprNode& node, TreeRun& run, ValueToken& out) {
    BRM_TRY(Eval(node.left, run, out));
    if (IsMissing(&out))
        return Stop(run, ErrorEvaluating());
    if (TokenToBool(out) == isOr)
        return Status::Ok;
    return Eval(node.right, run, out);
}

BRM_NODE Status RunCoalesce(const ExprNode& node, TreeRun& run, ValueToken& out) {
    BRM_TRY(Eval(node.left, run, out));
    return IsMissing(&out) ? Eval(node.right, run, out) : Status::Ok;
}

// cond ? a : b (args[0] is a).
BRM_NODE Status RunChoice(const ExprNode& node, TreeRun& run, ValueToken& out) {
    ValueToken condition;
    BRM_TRY(Eval(node.left, run, condition));
    if (IsMissing(&condition))
        return Stop(run, ErrorEvaluating());
    return TokenToBool(condition) ? Eval(node.args[0], run, out) : Eval(node.right, run, out);
}

BRM_NODE Status RunComma(const ExprNode& node, TreeRun& run, ValueToken& out) {
    ValueToken ignored;
    BRM_TRY(Eval(node.left, run, ignored));
    return Eval(node.right, run, out);
}

// `x.name := value` where the object simply keeps the value as its own (see SetOwnValueAtSite); NotHandled
// leaves the assignment to the invoke protocol.
inline Status SetOwnAtSite(CallSite* site, ValueToken* target, const ValueToken& value, ValueToken& out) {
    IObject* object = ObjectOf(target);
    if (!object || value.symbol == SymMissing || (value.symbol == SymVariable && value.var->IsUnset()))
        return Status::NotHandled;
    const Status set = SetOwnValueAtSite(object, site->memberName, site->cache, value);
    if (set == Status::Ok)
        out = value;  // an assignment yields the assigned value
    return set;
}

// Calls a script function (f) or a closure straight, then keeps the result as the node's value.
inline Status CallStraight(const ExprNode& node, TreeRun& run, ValueToken& out, IObject* f, Closure* closure,
                           ValueToken** params, int count) {
    CallResult call(run.scratch);
    call.value.extra = 0;
    BRM_TRY(closure ? closure->Call(call, params, count) : static_cast<UserFunc*>(f)->CallWith(call, params, count, nullptr));
    if (&node == run.discard) {
        out.SetInteger(0);  // made for its effect: the result goes with the call's record
        return Status::Ok;
    }
    return KeepCallResult(call, &out, run.scratch, run.temps, run.tempCount);
}

// A call, a member's get or set, or a method call. The target (if the site has none of its own) and the
// arguments are evaluated first, in order, then the site is answered as the postfix evaluator answers it.
// The site's answer, once the target (null when the site has its own function) and the arguments are
// evaluated: items holds the target's place, then the n arguments.
Status AnswerCall(const ExprNode& node, TreeRun& run, ValueToken& out, ValueToken* target, ValueToken** items) {
    auto* site = static_cast<CallSite*>(node.token->extraPtr);
    const int n = node.argc;
    ValueToken** params = items + 1;
    const uint32_t flags = site->flags;
    if (flags == CallGet && !n && site->memberName && !site->func) {
        // A number or an object read from a plain object's own table needs none of the invoke protocol.
        IObject* object = ObjectOf(target);
        if (object && ReadOwnValueAtSite(object, site->memberName, site->cache, out)) {
            if (out.symbol == SymObject) {
                ObjectBase::TakeRef(out.object);  // owned: by the temporaries list, released at the end
                run.temps[run.tempCount++] = Temp{nullptr, out.object};
            }
            return Status::Ok;
        }
        if (IObject* getter = object ? FindGetterAtSite(object, site->memberName, site->cache) : nullptr) {
            CallHold hold(object);
            Ref<IObject> keep = Ref<IObject>::Borrow(getter);  // the call may redefine the property
            ValueToken* args[1] = {target};
            CallResult call(run.scratch);
            call.value.extra = 0;
            BRM_TRY(CallFunction(getter, call, args, 1));
            return KeepCallResult(call, &out, run.scratch, run.temps, run.tempCount);
        }
    } else if (flags == CallSet && n == 1 && site->memberName && !site->func) {
        const Status set = SetOwnAtSite(site, target, *params[0], out);
        if (set != Status::NotHandled)
            return set;
    } else if (flags == CallInvoke && site->memberName && !site->func && !site->builtIn) {
        IObject* object = ObjectOf(target);
        IObject* method = object ? FindMethodAtSite(object, site->memberName, site->cache) : nullptr;
        if (method) {
            CallHold hold(object);
            CallResult call(run.scratch);
            call.value.extra = 0;
            BRM_TRY(CallFunction(method, call, items, n + 1));
            return KeepCallResult(call, &out, run.scratch, run.temps, run.tempCount);
        }
    } else if (flags == CallInvoke && !site->memberName && !site->builtIn) {
        // f(args) of a script function or a closure: straight to it.
        IObject* f = site->func ? site->func : ObjectOf(target);
        Closure* closure;
        if (IsDirectCallee(site, f, closure))
            return CallStraight(node, run, out, f, closure, params, n);
        if (target && f && &typeid(*f) == &typeid(Object)) {
            // A class or other plain object called as a function: its Call method, the object as `this`.
            if (IObject* method = FindCallAtSite(f, site->cache)) {
                CallHold hold(f);
                CallResult call(run.scratch);
                call.value.extra = 0;
                BRM_TRY(CallFunction(method, call, items, n + 1));
                return KeepCallResult(call, &out, run.scratch, run.temps, run.tempCount);
            }
        }
    }
    const Char* name = site->memberName;
    IObject* func = site->func;
    if (!func && IsMissing(target))
        return Stop(run, ErrorEvaluating());
    BuiltInFunc* bif = site->builtIn;
    IObject* callee = nullptr;  // a function object, other than a classic built-in the compiler bound
    if (!bif && !name && (flags & CallKindMask) == CallInvoke)
        callee = func ? func : ObjectOf(target);  // a primitive's type is asked for Call below
    CallResult call(run.scratch);
    call.value.extra = 0;
    Status s;
    if (bif || callee) {
        s = bif ? bif->BuiltInFunc::Call(call, params, n) : CallFunction(callee, call, params, n);
    } else {
        // Properties, methods and indexing of any value; the target is held for the call.
        const int kind = static_cast<int>(flags & CallKindMask);
        Ref<IObject> hold = Ref<IObject>::Borrow(ObjectOf(target));
        s = InvokeValue(call, kind, name, *target, params, n);
        if (s == Status::NotHandled)
            s = MemberError(target, site, name);
        if (s == Status::Ok && kind == InvokeSet) {
            out = *params[n - 1];  // an assignment yields the assigned value
            return Status::Ok;
        }
    }
    if (s != Status::Ok)
        return Stop(run, s);
    return KeepCallResult(call, &out, run.scratch, run.temps, run.tempCount);
}

template <bool leaves>
BRM_NODE Status RunCall(const ExprNode& node, TreeRun& run, ValueToken& out) {
    ValueToken values[kTreeArgs + 1];
    ValueToken* items[kTreeArgs + 1];  // the target, then the arguments: a method takes them all, as `this` first
    ValueToken* target = nullptr;
    if (node.left) {
        BRM_TRY(leaves ? Operand(node.left, run, values[0]) : Eval(node.left, run, values[0]));
        target = &values[0];
    }
    items[0] = &values[0];
    for (int k = 0; k < node.argc; ++k) {
        BRM_TRY(leaves ? Operand(node.args[k], run, values[k + 1]) : Eval(node.args[k], run, values[k + 1]));
        items[k + 1] = &values[k + 1];
    }
    return AnswerCall(node, run, out, target, items);
}

// `x.name`: a number that a plain object keeps where the site found it last time is read at once, the
// commonest member access of all; anything else is answered as any call site is.
BRM_NODE Status RunGetMember(const ExprNode& node, TreeRun& run, ValueToken& out) {
    ValueToken target;
    BRM_TRY(Operand(node.left, run, target));
    auto* site = static_cast<CallSite*>(node.token->extraPtr);
    IObject* object = ObjectOf(&target);
    if (object && &typeid(*object) == &typeid(Object)) {
        auto* plain = static_cast<Object*>(object);
        const int32_t at = site->cache.ownIndex;
        if (at < plain->OwnPropCount()) {
            const Property& p = plain->OwnPropAt(at);
            if (p.name == site->memberName && (p.kind == PropKind::Integer || p.kind == PropKind::Float)) {
                static_assert(static_cast<uint32_t>(PropKind::Integer) == SymInteger &&
                              static_cast<uint32_t>(PropKind::Float) == SymFloat);
                out.valueInt64 = p.valueInt64;
                out.symbol = static_cast<uint32_t>(p.kind);
                out.extra = 0;
                return Status::Ok;
            }
        }
    }
    ValueToken* items[1] = {&target};
    return AnswerCall(node, run, out, &target, items);
}

// `x.name := value`, the commonest assignment to a member, without the general call node's loop.
BRM_NODE Status RunSetMember(const ExprNode& node, TreeRun& run, ValueToken& out) {
    ValueToken values[2];
    BRM_TRY(Operand(node.left, run, values[0]));
    BRM_TRY(Operand(node.args[0], run, values[1]));
    const Status set = SetOwnAtSite(static_cast<CallSite*>(node.token->extraPtr), &values[0], values[1], out);
    if (set != Status::NotHandled)
        return set;
    ValueToken* items[2] = {&values[0], &values[1]};
    return AnswerCall(node, run, out, &values[0], items);
}

// Where a call node's callee comes from: a script function named in the source (known since load, so only
// its own properties, which may give it another Call, are asked); whatever a variable or an expression
// gives; or the method the target's chain gives for the site's name, called with `this` first (the
// parameter that receives `this` keeps the object alive).
enum class Callee : uint8_t { Named, Value, Method };

// A call with argc arguments whose callee is most often a script function or a closure, called straight;
// anything else is answered as any call site is.
template <Callee kind, int argc>
BRM_NODE Status RunDirectCall(const ExprNode& node, TreeRun& run, ValueToken& out) {
    ValueToken values[argc + 1];
    ValueToken* items[argc + 1];
    if (kind != Callee::Named)
        BRM_TRY(Operand(node.left, run, values[0]));
    items[0] = &values[0];
    for (int k = 0; k < argc; ++k) {
        BRM_TRY(Operand(node.args[k], run, values[k + 1]));
        items[k + 1] = &values[k + 1];
    }
    if (kind == Callee::Named) {
        // The function is the node's own, so the target's token is read only when the function was given
        // properties of its own since (one may be another Call).
        UserFunc* f = node.callee;
        if (f->OwnPropCount() == 0)
            return CallStraight(node, run, out, f, nullptr, items + 1, argc);
        values[0] = *node.left->token;
        return AnswerCall(node, run, out, &values[0], items);
    }
    auto* site = static_cast<CallSite*>(node.token->extraPtr);
    IObject* f;
    if (kind == Callee::Method) {
        IObject* object = ObjectOf(&values[0]);
        f = object ? FindMethodAtSite(object, site->memberName, site->cache) : nullptr;
    } else {
        f = ObjectOf(&values[0]);
    }
    Closure* closure = nullptr;
    if (!IsDirectCallee(site, f, closure))
        return AnswerCall(node, run, out, &values[0], items);
    return CallStraight(node, run, out, f, closure, kind == Callee::Method ? items : items + 1,
                        kind == Callee::Method ? argc + 1 : argc);
}

template <Callee kind>
NodeRoutine DirectCallRoutine(int argc) {
    switch (argc) {
    case 0: return RunDirectCall<kind, 0>;
    case 1: return RunDirectCall<kind, 1>;
    case 2: return RunDirectCall<kind, 2>;
    default: return RunDirectCall<kind, 3>;
    }
}

// Builds the tree of one compiled expression from its postfix tokens, by the operand stack the postfix
// evaluator would keep: each operator takes its operands' nodes. Null when any token is of a kind the tree
// does not handle, or the expression is too large.
class TreeBuilder {
public:
    explicit TreeBuilder(CompiledExpr& expr) : m_tokens(expr.tokens), m_count(expr.count) {}

    const ExprNode* Build() {
        if (!Handled())
            return nullptr;
        m_nodes = static_cast<ExprNode*>(PoolAlloc(sizeof(ExprNode) * kTreeNodes));
        if (!m_nodes)
            return nullptr;
        return Range(0, m_count);
    }
    int32_t Nodes() const { return m_used; }

private:
    // A first look, so that most expressions the tree does not take cost no memory.
    bool Handled() const {
        if (m_count - 1 > kTreeNodes)
            return false;
        for (int32_t i = 0; i < m_count; ++i) {
            const ValueToken& t = m_tokens[i];
            switch (t.symbol) {
            case SymString: case SymInteger: case SymFloat: case SymMissing: case SymObject: case SymEnd:
                continue;
            case SymVariable:
                if (t.varUsage == VarUsageIsSetArg || !t.var)
                    return false;
                continue;
            case SymDynamic: case SymSuper: case SymIsSet: case SymReference: case SymDynamicConcat:
                return false;
            case SymCall: {
                const auto* site = static_cast<const CallSite*>(t.extraPtr);
                if (site->flags & (CallVariadic | CallDynamicName | CallKeepTarget | CallArrayLiteral | CallObjectLiteral) ||
                    site->paramCount > kTreeArgs || site->paramCount < 0)
                    return false;
                continue;
            }
            default:
                if (OperatorKind(t.symbol) == OpKind::Reserved || OperatorKind(t.symbol) == OpKind::Member ||
                    OperatorKind(t.symbol) == OpKind::Opener || OperatorKind(t.symbol) == OpKind::Closer)
                    return false;
                continue;
            }
        }
        return true;
    }

    ExprNode* New(NodeRoutine run, ValueToken* token) {
        if (m_used == kTreeNodes)
            return nullptr;
        ExprNode* node = &m_nodes[m_used++];
        *node = ExprNode{run, nullptr, nullptr, nullptr, token, token->symbol, 0, LeafNone, 0, 0};
        return node;
    }

    static bool IsVar(const ExprNode* n) { return n->run == RunVar<true> || n->run == RunVar<false>; }

    // The one node that tokens [from, to) leave on the operand stack.
    const ExprNode* Range(int32_t from, int32_t to) {
        std::vector<const ExprNode*> stack;
        const auto pop = [&stack]() -> const ExprNode* {
            if (stack.empty())
                return nullptr;
            const ExprNode* n = stack.back();
            stack.pop_back();
            return n;
        };
        for (int32_t i = from; i < to; ++i) {
            ValueToken* t = &m_tokens[i];
            const uint32_t sym = t->symbol;
            ExprNode* node = nullptr;
            switch (sym) {
            case SymEnd:
                i = to;
                continue;
            case SymString: case SymInteger: case SymFloat: case SymMissing: case SymObject:
                node = New(RunConstant, t);
                if (node)
                    node->leaf = LeafConstant;
                break;
            case SymVariable:
                node = New(t->extra ? RunVar<true> : RunVar<false>, t);
                if (node) {
                    node->slot = static_cast<int32_t>(t->extra) - 1;
                    node->leaf = t->extra ? LeafLocal : LeafGlobal;
                    node->usage = static_cast<uint8_t>(t->varUsage);
                }
                break;
            case SymCall: {
                const auto* site = static_cast<const CallSite*>(t->extraPtr);
                const int32_t n = site->paramCount;
                if (static_cast<int32_t>(stack.size()) < n + (site->func ? 0 : 1))
                    return nullptr;
                auto** args = n ? static_cast<const ExprNode**>(PoolAlloc(sizeof(ExprNode*) * n)) : nullptr;
                if (n && !args)
                    return nullptr;
                for (int32_t k = n; k-- > 0;)
                    args[k] = pop();
                const ExprNode* target = site->func ? nullptr : pop();
                bool leaves = target && target->leaf;
                for (int32_t k = 0; k < n && !leaves; ++k)
                    leaves = args[k] && args[k]->leaf;
                const bool getMember = site->flags == CallGet && !n && site->memberName && !site->func && !site->builtIn;
                const bool setMember = site->flags == CallSet && n == 1 && site->memberName && !site->func && !site->builtIn;
                // A script function named in the source, called with at most three arguments.
                const bool script = target && target->leaf == LeafConstant && target->token->symbol == SymObject &&
                                    &typeid(*target->token->object) == &typeid(UserFunc) && site->flags == CallInvoke &&
                                    !site->memberName && !site->builtIn && n <= 3;
                NodeRoutine run = getMember ? RunGetMember : setMember ? RunSetMember : leaves ? RunCall<true> : RunCall<false>;
                // Any other callee called by value (a variable holding a function, a closure, a call's result),
                // and a method called by its name, with at most three arguments.
                const bool direct = target && site->flags == CallInvoke && !site->func && !site->builtIn && n <= 3;
                if (script)
                    run = DirectCallRoutine<Callee::Named>(n);
                else if (direct)
                    run = site->memberName ? DirectCallRoutine<Callee::Method>(n) : DirectCallRoutine<Callee::Value>(n);
                node = New(run, t);
                if (node) {
                    node->left = target;
                    node->args = args;
                    node->argc = static_cast<int16_t>(n);
                    if (script)
                        node->callee = static_cast<UserFunc*>(target->token->object);
                }
                break;
            }
            default:
                switch (OperatorKind(sym)) {
                case OpKind::Jump: {
                    const ExprNode* left = pop();
                    const int32_t end = static_cast<int32_t>(t->extra);
                    if (!left || end <= i || end >= to)
                        return nullptr;
                    if (sym == SymQuestion) {
                        // cond ? a : b — the condition's jump lands after the `:`, whose own jump ends b.
                        if (m_tokens[end].symbol != SymColon)
                            return nullptr;
                        const int32_t last = static_cast<int32_t>(m_tokens[end].extra);
                        if (last <= end || last >= to)
                            return nullptr;
                        const ExprNode* yes = Range(i + 1, end);
                        const ExprNode* no = yes ? Range(end + 1, last + 1) : nullptr;
                        auto** parts = static_cast<const ExprNode**>(PoolAlloc(sizeof(ExprNode*)));
                        node = no && parts ? New(RunChoice, t) : nullptr;
                        if (!node)
                            return nullptr;
                        parts[0] = yes;
                        node->left = left;
                        node->args = parts;
                        node->right = no;
                        i = last;
                        break;
                    }
                    if (sym != SymAnd && sym != SymOr && sym != SymCoalesce)
                        return nullptr;
                    const ExprNode* right = Range(i + 1, end + 1);
                    node = right ? New(sym == SymCoalesce ? RunCoalesce : sym == SymOr ? RunLogical<true> : RunLogical<false>, t)
                                 : nullptr;
                    if (!node)
                        return nullptr;
                    node->left = left;
                    node->right = right;
                    i = end;
                    break;
                }
                case OpKind::Comma:
                case OpKind::Assign:
                case OpKind::Binary: {
                    const ExprNode* right = pop();
                    const ExprNode* left = pop();
                    if (!left || !right)
                        return nullptr;
                    const OpKind kind = OperatorKind(sym);
                    auto run = kind == OpKind::Comma ? RunComma : kind == OpKind::Assign ? RunAssign
                               : sym == SymConcat ? RunConcat : sym == SymIs ? RunIs
                               : left->leaf || right->leaf ? RunBinary<true> : RunBinary<false>;
                    if ((run == RunBinary<true> || run == RunBinary<false>) && sym != SymDivide && IsVar(left) && left->token->varUsage == VarUsageRead &&
                        right->run == RunConstant && right->token->symbol == SymInteger)
                        run = left->run == RunVar<true> ? VarIntegerRoutine<true>(sym) : VarIntegerRoutine<false>(sym);
                    if (kind == OpKind::Assign && !IsVar(left))
                        return nullptr;
                    node = New(run, t);
                    if (node) {
                        node->left = left;
                        node->right = right;
                        node->slot = left->slot;  // read by a variable-and-literal routine at once
                    }
                    break;
                }
                case OpKind::Prefix:
                case OpKind::Postfix: {
                    const ExprNode* operand = pop();
                    node = operand ? New(RunPrefix, t) : nullptr;
                    if (node)
                        node->left = operand;
                    break;
                }
                default:
                    return nullptr;
                }
            }
            if (!node)
                return nullptr;
            stack.push_back(node);
        }
        return stack.size() == 1 ? stack[0] : nullptr;
    }

    ValueToken* m_tokens;
    int32_t m_count;
    ExprNode* m_nodes = nullptr;
    int32_t m_used = 0;
};

}  // namespace

Status BuildExprTrees() {
    for (ScriptLine* line = g_script.firstLine; line; line = line->nextLine) {
        for (int a = 0; a < line->argCount; ++a) {
            ArgRecord& arg = line->args[a];
            if (!arg.isExpression || !arg.postfix || arg.kind == ArgKind::OutputVar)
                continue;
            try {
                TreeBuilder builder(*arg.postfix);
                arg.postfix->tree = builder.Build();
                arg.postfix->treeNodes = static_cast<uint8_t>(builder.Nodes());
            } catch (const std::bad_alloc&) {
                return ReportLoadErrorMsg(Msg::OutOfMemory);
            }
        }
    }
    return Status::Ok;
}

Status RunExprTree(ScriptLine& line, ArgRecord& arg, Want want, CallResult* out, bool* truth) {
    const CompiledExpr& expr = *arg.postfix;
    const ExprNode& root = *expr.tree;
    // The callees' scratch buffer and the temporary list come from the arena rather than this frame: script
    // calls nest these frames, and a deep recursion would otherwise spread over far more memory.
    const size_t arenaMark = g_arenaUsed;
    auto* scratch = static_cast<Char*>(ArenaTake(sizeof(Char) * kScratchChars));
    auto* temps = static_cast<Temp*>(ArenaTake(sizeof(Temp) * expr.treeNodes));
    if (!scratch || !temps) {
        g_arenaUsed = arenaMark;
        return RunPostfix(line, arg, want, out, truth);
    }
    TreeRun run{temps, 0, scratch, want == Want::Nothing ? &root : nullptr, false};
    ValueToken value;
    Status st = root.run(root, run, value);
    if (st == Status::Ok && !run.tempCount) {
        // Nothing to give back, and a number or nothing wanted: what FinishEvaluation would do, at once.
        if (want == Want::Nothing) {
            g_arenaUsed = arenaMark;
            return Status::Ok;
        }
        if (value.symbol == SymInteger && (want == Want::Truth || want == Want::Value)) {
            g_arenaUsed = arenaMark;
            if (want == Want::Truth)
                *truth = value.valueInt64 != 0;
            else
                out->value = value;
            return Status::Ok;
        }
        if (want == Want::Assign && (value.symbol == SymInteger || value.symbol == SymFloat)) {
            // `x := a + b`: a number needs none of the temporaries' hand-over.
            if (Var* target = ArgVar(line.args[0])) {
                g_arenaUsed = arenaMark;
                const Status assigned = target->Assign(value);
                return assigned == Status::Ok || assigned == Status::EarlyExit ? assigned : Status::Fail;
            }
        }
        const Var* var = value.symbol == SymVariable ? value.var->Target() : nullptr;
        if (want == Want::Value && var && var->m_type != VarTypeVirtual &&
            (var->m_attrib & (VarAttribInteger | VarAttribFloat | VarAttribObject))) {
            // `return n`, `return ++count`, `return obj`: a number is copied; an object gains the reference the
            // caller's result keeps.
            g_arenaUsed = arenaMark;
            if (var->m_attrib & VarAttribObject) {
                ObjectBase::TakeRef(var->m_object);  // owned: by the caller's result
                out->value.SetObject(var->m_object);
            } else if (var->m_attrib & VarAttribInteger) {
                out->value.SetInteger(var->m_valueInt64);
            } else {
                out->value.SetFloat(var->m_valueDouble);
            }
            return Status::Ok;
        }
    } else if (st == Status::Ok && want == Want::Value && run.tempCount == 1 && value.symbol == SymObject &&
               temps[0].object == value.object && !temps[0].memory) {
        // `return Make()`: the one reference this evaluation holds goes to the caller's result.
        g_arenaUsed = arenaMark;
        out->value.SetObject(value.object);
        return Status::Ok;
    }
    ValueToken* result = &value;
    if (st != Status::Ok) {
        result = nullptr;
        if (st == Status::Break && run.abandoned)
            st = Status::Ok;
    }
    return FinishEvaluation(line, want, result, st, out, truth, temps, run.tempCount, arenaMark);
}

}  // namespace brm
