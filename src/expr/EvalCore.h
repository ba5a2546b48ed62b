// The parts of expression evaluation that both evaluators share: the postfix evaluator and the tree
// evaluator of expressions compiled further (ExprTree). Operands are ValueTokens that point into the
// compiled tokens, into variables or into result slots; whatever an evaluation must give back (heap text,
// object references) is listed in its temporary list and released when the evaluation ends.
#pragma once
#include <cmath>
#include <cstddef>
#include <cwchar>
#include <typeinfo>
#include "expr/Compiler.h"
#include "expr/Conversions.h"
#include "expr/Evaluator.h"
#include "expr/Var.h"
#include "exec/Raise.h"
#include "objects/Func.h"
#include "objects/ObjectBase.h"

namespace brm {

struct IObject;

namespace eval {

// Working memory that an evaluation needs beyond its frame (temporary text, the arrays of a long
// expression, spread arguments) is taken from one arena and given back, in reverse order, when the
// evaluation ends: evaluations nest strictly (calls, pseudo-threads), so a mark is all it takes. Not
// alloca: a frame with a variable size keeps a register for its base, and this loop needs every one.
// Pieces that do not fit come from the heap.
constexpr size_t kArenaPiece = 8194;        // bytes; larger text always comes from the heap
constexpr size_t kArenaBytes = 1u << 20;
extern char g_arena[kArenaBytes];
extern size_t g_arenaUsed;

inline void* ArenaTake(size_t bytes) {
    bytes = (bytes + 15) & ~static_cast<size_t>(15);
    if (bytes > kArenaBytes - g_arenaUsed)
        return nullptr;
    void* p = g_arena + g_arenaUsed;
    g_arenaUsed += bytes;
    return p;
}

enum class Want { Nothing, Truth, Value, ValueOrMissing, Assign };

struct Temp {
    Char* memory;
    IObject* object;
};

inline bool IsMissing(const ValueToken* t) { return t->symbol == SymMissing; }

// An Integer operand, literal or held by a variable, read without making a token first: the common case of
// arithmetic and comparisons. compiled: t is a token of the compiled expression, which names a local by its
// place in the frame; the operand stack holds Vars themselves.
template <bool compiled = false>
inline bool PureInteger(const ValueToken* t, int64_t& out) {
    if (t->symbol == SymInteger) {
        out = t->valueInt64;
        return true;
    }
    // A variable token that wants the variable itself (`&x`, an assignment target) is not its value.
    if (t->symbol != SymVariable || (t->varUsage != VarUsageRead && t->varUsage != VarUsageMaybeUnset))
        return false;
    const Var* v = compiled ? CompiledVar(*t) : t->var;
    if (v->m_type == VarTypeAlias)
        v = v->Target();
    if (v->m_type == VarTypeVirtual || !(v->m_attrib & VarAttribInteger))
        return false;
    out = v->m_valueInt64;
    return true;
}

inline uint32_t KindOf(const ValueToken* t) {
    if (t->symbol <= SymFloat || t->symbol == SymObject || t->symbol == SymMissing)
        return t->symbol;
    return TokenKind(*t);
}

inline IObject* ObjectOf(const ValueToken* t) {
    if (t->symbol == SymObject)
        return t->object;
    if (t->symbol == SymVariable && t->var->IsObject())
        return t->var->Object();
    return nullptr;
}

// Reads a number without converting text where the variable already holds one.
inline bool GetNumber(const ValueToken* t, ValueToken& out) {
    switch (t->symbol) {
    case SymInteger:
    case SymFloat:
        out = *t;
        return true;
    case SymVariable: {
        Var* v = t->var->Target();
        if (v->m_attrib & VarAttribInteger) {
            out.SetInteger(v->m_valueInt64);
            return true;
        }
        if (v->m_attrib & VarAttribFloat) {
            out.SetFloat(v->m_valueDouble);
            return true;
        }
        break;
    }
    default:
        break;
    }
    return TokenToNumber(*t, out);
}

inline double AsDouble(const ValueToken& n) {
    return n.symbol == SymInteger ? static_cast<double>(n.valueInt64) : n.valueDouble;
}

Status ErrorEvaluating();
Status DivideByZero();

// An operator that raised marks its result, so that an error the user chose to continue still ends the
// evaluation: the whole expression's value is then the empty string.
inline Status Raised(ValueToken& r, Status s) {
    r.symbol = SymEnd;
    return s;
}
inline bool WasRaised(const ValueToken& r) { return r.symbol == SymEnd; }

int64_t IntPower(int64_t base, int64_t exp);

template <class T>
inline Status Compare(uint32_t op, T a, T b, ValueToken& r) {
    switch (op) {
    case SymEqual: case SymStrictEqual: r.SetInteger(a == b); break;
    case SymNotEqual: case SymStrictNotEqual: r.SetInteger(a != b); break;
    case SymLess: r.SetInteger(a < b); break;
    case SymGreater: r.SetInteger(a > b); break;
    case SymLessOrEqual: r.SetInteger(a <= b); break;
    case SymGreaterOrEqual: r.SetInteger(a >= b); break;
    default: return Raised(r, ErrorEvaluating());
    }
    return Status::Ok;
}

// Integer arithmetic and comparison; wraps through unsigned casts.
inline __attribute__((always_inline)) Status IntegerOp(uint32_t op, int64_t a, int64_t b, ValueToken& r) {
    uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
    switch (op) {
    case SymAdd: r.SetInteger(static_cast<int64_t>(ua + ub)); break;
    case SymSubtract: r.SetInteger(static_cast<int64_t>(ua - ub)); break;
    case SymMultiply: r.SetInteger(static_cast<int64_t>(ua * ub)); break;
    case SymFloorDivide:
        if (b == 0)
            return Raised(r, DivideByZero());
        // INT64_MIN / -1 traps on x86: negate through unsigned instead.
        r.SetInteger(b == -1 ? static_cast<int64_t>(0 - ua) : a / b);
        break;
    case SymPower:
        if (b < 0) {
            if (a == 0)
                return Raised(r, DivideByZero());
            double m = std::pow(std::fabs(static_cast<double>(a)), static_cast<double>(b));
            r.SetFloat(a < 0 && (b & 1) ? -m : m);
        } else if (b == 0) {
            if (a == 0)
                return Raised(r, ErrorEvaluating());
            r.SetInteger(1);
        } else {
            r.SetInteger(IntPower(a, b));
        }
        break;
    case SymBitAnd: r.SetInteger(a & b); break;
    case SymBitOr: r.SetInteger(a | b); break;
    case SymBitXor: r.SetInteger(a ^ b); break;
    case SymShiftLeft:
    case SymShiftRight:
    case SymShiftRightLogical:
        if (b < 0 || b > 63)
            return Raised(r, ErrorEvaluating());
        if (op == SymShiftLeft)
            r.SetInteger(static_cast<int64_t>(ua << b));
        else if (op == SymShiftRight)
            r.SetInteger(a >> b);
        else
            r.SetInteger(static_cast<int64_t>(ua >> b));
        break;
    default: return Compare(op, a, b, r);
    }
    return Status::Ok;
}

// Every binary operator but concatenation, `is` and the assignments' own work.
Status BinaryOp(uint32_t op, const ValueToken* left, const ValueToken* right, ValueToken& r);
Status MemberError(const ValueToken* target, const CallSite* site, const Char* name);

// Text of an operand for concatenation; objects cannot be concatenated. text is null after an error, also
// when the script's OnError chose to continue (status Ok): the expression then ends with "".
inline Status ConcatText(const ValueToken* t, Char* buffer, const Char*& text, int32_t& length) {
    text = nullptr;
    if (IsMissing(t))
        return ErrorEvaluating();
    if (ObjectOf(t))
        return RaiseTypeError(L"String", *t);
    text = TokenToString(*t, buffer, &length);
    if (length < 0)
        length = static_cast<int32_t>(wcslen(text));
    return Status::Ok;
}

// A long text that this evaluation made on the heap (a call's result, a concatenation) becomes the
// variable's own block instead of being copied into it: reading a file of megabytes into a variable
// would otherwise make and fill a second block of that size. Short texts are copied, into a block the
// variable may already have.
constexpr int32_t kAdoptChars = 4096;
inline bool AdoptTempText(const ValueToken& value, Var& var, Temp* temps, int tempCount) {
    // A text that ends before its block's terminator is part of a longer one (SubStr of a result).
    if (value.symbol != SymString || value.markerLength < kAdoptChars || value.marker[value.markerLength] ||
        var.Target()->m_type != VarTypeNormal)
        return false;
    for (int k = tempCount; k-- > 0;) {
        if (temps[k].memory == value.marker) {
            temps[k].memory = nullptr;
            var.AdoptString(const_cast<Char*>(value.marker), value.markerLength);
            return true;
        }
    }
    return false;
}

// An object this evaluation holds a reference to (a call's result) gives that reference to the variable
// or result that keeps it, rather than the keeper adding one and the evaluation's end dropping its own.
inline bool TakeTempObject(IObject* object, Temp* temps, int tempCount) {
    for (int k = tempCount; k-- > 0;) {
        if (temps[k].object == object) {
            temps[k].object = nullptr;
            return true;
        }
    }
    return false;
}

// A reference kept across a call that may drop the last other one (a method's target), counted inline.
class CallHold {
public:
    explicit CallHold(IObject* object) : m_object(object) {
        if (object)
            ObjectBase::TakeRef(object);
    }
    ~CallHold() {
        if (m_object)
            ObjectBase::DropRef(m_object);
    }
    CallHold(const CallHold&) = delete;
    CallHold& operator=(const CallHold&) = delete;

private:
    IObject* m_object;
};

// Takes over what a call's result owns, so that the value can stay on the stack: heap text and objects
// join the temporary list; text in the caller's scratch buffer is copied out of the way of the next call.
Status KeepOwnedCallResult(CallResult& call, ValueToken* slot, const Char* scratch, Temp* temps, int& tempCount);

// A number, the commonest result, is simply copied; an object's reference joins the temporary list.
inline Status KeepCallResult(CallResult& call, ValueToken* slot, const Char* scratch, Temp* temps, int& tempCount) {
    if (call.value.symbol == SymInteger || call.value.symbol == SymFloat) {
        slot->valueInt64 = call.value.valueInt64;
        slot->symbol = call.value.symbol;
        return Status::Ok;
    }
    if (call.value.symbol == SymObject) {
        IObject* object = call.value.object;
        slot->SetObject(object);
        temps[tempCount++] = Temp{nullptr, object};
        call.value.SetInteger(0);
        return Status::Ok;
    }
    return KeepOwnedCallResult(call, slot, scratch, temps, tempCount);
}

// Temporary text of `chars` characters: from the arena when short, else from the heap and listed for release.
// Out of memory, text is null and the status that of the error raised (Ok when the user chose to continue).
Status TakeTempText(size_t chars, Temp* temps, int& tempCount, Char*& text);

// The concatenation of two operands into out (temporary text; the left text grows in place when it is the
// evaluation's newest temporary, as in a chain a . b . c). made is false when an error was raised and the
// user chose to continue (status Ok): the expression then ends with "".
Status Concatenate(const ValueToken* left, const ValueToken* right, Temp* temps, int& tempCount, ValueToken& out,
                   bool& made);

// `var .= right`, left being the variable's token: appended in place where the variable's buffer allows,
// else the joined text is assigned. made is false when an error was raised and the user chose to continue
// (status Ok): the expression then ends with "".
Status ConcatAssign(const ValueToken* left, const ValueToken* right, Temp* temps, int& tempCount, bool& made);

// Whether f, called at the site, is a script function or a closure without own properties, which the
// evaluators call straight (closure is then set for a closure). The site remembers the script function.
inline bool IsDirectCallee(CallSite* site, IObject* f, Closure*& closure) {
    closure = nullptr;
    if (!f)
        return false;
    if (f != site->lastScriptFunc) {
        const std::type_info* type = &typeid(*f);
        if (type == &typeid(UserFunc))
            site->lastScriptFunc = f;
        else if (type == &typeid(Closure))
            closure = static_cast<Closure*>(f);
    }
    return (f == site->lastScriptFunc || closure) && !static_cast<Func*>(f)->OwnPropCount();
}

// Ends an evaluation: gives the result (null when an error the user continued ended it early) to what the
// caller wants, then the temporaries and the arena back. Any status but Ok, Fail and EarlyExit becomes Fail.
Status FinishEvaluation(ScriptLine& exprLine, Want want, ValueToken* result, Status status, CallResult* out,
                        bool* truth, Temp* temps, int tempCount, size_t arenaMark);

// The postfix evaluation of an argument (when its tree cannot run).
Status RunPostfix(ScriptLine& line, ArgRecord& arg, Want want, CallResult* out, bool* truth);

}  // namespace eval
}  // namespace brm
