// The expression evaluator. One pass over the postfix tokens; every operand is a pointer into either the
// compiled tokens (literals, variables) or a result slot on the machine stack, so plain numbers and short
// strings never touch the heap. Whatever must be given back (heap text, object references) is listed in
// the temporary list and released on every exit path.
#include "exec/Call.h"
#include "base/CopyChars.h"
#include "base/Regrow.h"
#include "expr/Evaluator.h"
#include "expr/EvalCore.h"
#include "expr/ExprTree.h"
#include <malloc.h>
#include <memory>
#include <cmath>
#include <cwchar>
#include <typeinfo>
#include "exec/GlobalVars.h"
#include "exec/Raise.h"
#include "exec/Scope.h"
#include "expr/Compiler.h"
#include "expr/Conversions.h"
#include "expr/Var.h"
#include "objects/Array.h"
#include "objects/BuiltInFunctions.h"
#include "objects/Enumerator.h"
#include "objects/Func.h"
#include "objects/MdFunc.h"
#include "objects/MemberSite.h"
#include "objects/Object.h"
#include "objects/VarRef.h"
#include "base/ScriptHost.h"

namespace brm {

namespace eval {

alignas(16) char g_arena[kArenaBytes];
size_t g_arenaUsed = 0;

Status ErrorEvaluating() { return RaiseMsg(ClassId::Error, Msg::ErrorEvaluating); }
Status DivideByZero() { return RaiseMsg(ClassId::ZeroDivisionError, Msg::DivideByZero); }


int64_t IntPower(int64_t base, int64_t exp) {
    uint64_t result = 1, b = static_cast<uint64_t>(base);
    for (uint64_t e = static_cast<uint64_t>(exp); e; e >>= 1) {
        if (e & 1)
            result *= b;
        b *= b;
    }
    return static_cast<int64_t>(result);
}

}  // namespace eval

namespace {

using namespace eval;

// Case-insensitive for A-Z only, stopping at the first NUL as the C library's comparison does.
bool EqualFoldAZ(const Char* a, const Char* b) {
    for (;; ++a, ++b) {
        Char ca = *a, cb = *b;
        if (ca >= L'A' && ca <= L'Z') ca = static_cast<Char>(ca + 32);
        if (cb >= L'A' && cb <= L'Z') cb = static_cast<Char>(cb + 32);
        if (ca != cb)
            return false;
        if (!ca)
            return true;
    }
}


Status FloatOp(uint32_t op, double a, double b, ValueToken& r) {
    switch (op) {
    case SymAdd: r.SetFloat(a + b); break;
    case SymSubtract: r.SetFloat(a - b); break;
    case SymMultiply: r.SetFloat(a * b); break;
    case SymDivide:
        if (b == 0.0)
            return Raised(r, DivideByZero());
        r.SetFloat(a / b);
        break;
    case SymPower:
        if (a == 0.0 && b < 0)
            return Raised(r, DivideByZero());
        if (a == 0.0 && b == 0.0)
            return Raised(r, ErrorEvaluating());
        if (a < 0) {
            if (std::floor(b) != b)
                return Raised(r, ErrorEvaluating());
            double m = std::pow(-a, b);
            r.SetFloat(std::fmod(b, 2.0) != 0.0 ? -m : m);
        } else {
            r.SetFloat(std::pow(a, b));
        }
        break;
    default: return Compare(op, a, b, r);
    }
    return Status::Ok;
}

inline bool IsEquality(uint32_t op) { return op >= SymEqual && op <= SymStrictNotEqual; }
inline bool IsIntegerOnly(uint32_t op) {
    return op == SymFloorDivide || op == SymBitAnd || op == SymBitOr || op == SymBitXor || op == SymShiftLeft ||
           op == SymShiftRight || op == SymShiftRightLogical;
}

}  // namespace

namespace eval {

// Every binary operator but concatenation, `is` and the assignments' own work.
Status BinaryOp(uint32_t op, const ValueToken* left, const ValueToken* right, ValueToken& r) {
    if (IsMissing(left) || IsMissing(right))
        return Raised(r, ErrorEvaluating());
    if (IsEquality(op)) {
        IObject* lo = ObjectOf(left);
        IObject* ro = ObjectOf(right);
        if (lo || ro) {
            bool same = lo == ro;
            r.SetInteger((op == SymEqual || op == SymStrictEqual) ? same : !same);
            return Status::Ok;
        }
    }
    ValueToken ln, rn;
    bool lnum, rnum;
    if (IsEquality(op) && TokenIsPureNumeric(*left) == NumericKind::None &&
        TokenIsPureNumeric(*right) == NumericKind::None) {
        lnum = rnum = false;  // two strings compare as text even when they look like numbers
    } else {
        lnum = KindOf(left) != SymObject && GetNumber(left, ln);
        rnum = KindOf(right) != SymObject && GetNumber(right, rn);
    }
    if (lnum && rnum) {
        if (ln.symbol == SymInteger && rn.symbol == SymInteger && op != SymDivide)
            return IntegerOp(op, ln.valueInt64, rn.valueInt64, r);
        if (IsIntegerOnly(op))
            return Raised(r, RaiseTypeError(L"Integer", ln.symbol == SymFloat ? *left : *right));
        return FloatOp(op, AsDouble(ln), AsDouble(rn), r);
    }
    if (IsEquality(op)) {
        Char lb[kNumberTextChars], rb[kNumberTextChars];
        int32_t ll, rl;
        const Char* ls = TokenToString(*left, lb, &ll);
        const Char* rs = TokenToString(*right, rb, &rl);
        bool equal;
        if (op == SymEqual || op == SymNotEqual) {
            equal = EqualFoldAZ(ls, rs);
        } else {
            if (ll < 0) ll = static_cast<int32_t>(wcslen(ls));
            if (rl < 0) rl = static_cast<int32_t>(wcslen(rs));
            equal = ll == rl && wmemcmp(ls, rs, static_cast<size_t>(ll)) == 0;
        }
        r.SetInteger((op == SymEqual || op == SymStrictEqual) ? equal : !equal);
        return Status::Ok;
    }
    // Relational, arithmetic and bitwise operators need numbers. Marked as raised, so that an error the user
    // continues ends the expression rather than leaving r unset for the operators that follow.
    return Raised(r, RaiseTypeError(L"Number", rnum ? *left : *right));
}

Status MemberError(const ValueToken* target, const CallSite* site, const Char* name) {
    uint32_t kind = site->flags & CallKindMask;
    bool method = kind == CallInvoke;
    const Char* member = name ? name : (method ? L"Call" : L"__Item");
    return RaiseFormatted(method ? ClassId::MethodError : ClassId::PropertyError, nullptr, Msg::NoSuchMember,
                          TokenTypeName(*target), method ? L"method" : L"property", member);
}

// Takes over what a call's result owns, so that the value can stay on the stack: heap text and objects
// join the temporary list; text in the caller's scratch buffer is copied out of the way of the next call.
__attribute__((noinline)) Status KeepOwnedCallResult(CallResult& call, ValueToken* slot, const Char* scratch,
                                                     Temp* temps, int& tempCount) {
    *slot = call.value;
    if (slot->symbol == SymString) {
        if (call.memToFree) {
            temps[tempCount++] = Temp{call.memToFree, nullptr};
            call.memToFree = nullptr;
        } else if (slot->marker >= scratch && slot->marker < scratch + kScratchChars) {
            int32_t length = slot->markerLength < 0 ? static_cast<int32_t>(wcslen(slot->marker)) : slot->markerLength;
            const size_t bytes = (static_cast<size_t>(length) + 1) * sizeof(Char);
            auto* copy = static_cast<Char*>(ArenaTake(bytes));
            if (!copy) {
                copy = static_cast<Char*>(malloc(bytes));
                if (!copy)
                    return RaiseMsg(ClassId::MemoryError, Msg::OutOfMemory);
                temps[tempCount++] = Temp{copy, nullptr};
            }
            wmemcpy(copy, slot->marker, static_cast<size_t>(length));
            copy[length] = L'\0';
            slot->SetString(copy, length);
        }
    } else if (slot->symbol == SymObject) {
        temps[tempCount++] = Temp{nullptr, slot->object};
        call.value.SetInteger(0);
    }
    return Status::Ok;
}

Status TakeTempText(size_t chars, Temp* temps, int& tempCount, Char*& text) {
    const size_t bytes = chars * sizeof(Char);
    text = bytes <= kArenaPiece ? static_cast<Char*>(ArenaTake(bytes)) : nullptr;
    if (text)
        return Status::Ok;
    text = static_cast<Char*>(malloc(bytes));
    if (!text)
        return RaiseMsg(ClassId::MemoryError, Msg::OutOfMemory);
    temps[tempCount++] = Temp{text, nullptr};
    return Status::Ok;
}

Status ConcatAssign(const ValueToken* left, const ValueToken* right, Temp* temps, int& tempCount, bool& made) {
    made = false;
    Var* var = left->var;
    const Char* text;
    int32_t length;
    Char buffer[kNumberTextChars];
    BRM_TRY(ConcatText(right, buffer, text, length));
    if (!text)
        return Status::Ok;
    if (var->IsUnset())
        return RaiseUnset(*var);
    if (var->IsObject())
        return RaiseTypeError(L"String", *left);
    if (var->Target()->m_type != VarTypeNormal || (!var->Append(text, length) && !var->AppendGrowing(text, length))) {
        Char lb[kNumberTextChars];
        const Char* ltext;
        int32_t llength;
        BRM_TRY(ConcatText(left, lb, ltext, llength));
        if (!ltext)
            return Status::Ok;
        const size_t total = static_cast<size_t>(llength) + static_cast<size_t>(length);
        Char* joined;
        const Status taken = TakeTempText(total + 1, temps, tempCount, joined);
        if (!joined)
            return taken;
        CopyChars(joined, ltext, static_cast<size_t>(llength));
        CopyChars(joined + llength, text, static_cast<size_t>(length));
        joined[total] = L'\0';
        BRM_TRY(var->AssignString(joined, static_cast<int32_t>(total)));
    }
    made = true;
    return Status::Ok;
}

Status Concatenate(const ValueToken* left, const ValueToken* right, Temp* temps, int& tempCount, ValueToken& out,
                   bool& made) {
    made = false;
    Char lb[kNumberTextChars], rb[kNumberTextChars];
    const Char *ltext, *rtext;
    int32_t llength, rlength;
    BRM_TRY(ConcatText(left, lb, ltext, llength));
    if (!ltext)
        return Status::Ok;
    BRM_TRY(ConcatText(right, rb, rtext, rlength));
    if (!rtext)
        return Status::Ok;
    size_t total = static_cast<size_t>(llength) + static_cast<size_t>(rlength);
    Char* joined;
    if (tempCount && temps[tempCount - 1].memory == ltext && left->symbol == SymString) {
        // A chain a . b . c ...: the left operand is the previous link's own heap text, which nothing else
        // refers to. It grows in place (doubling), so a long chain costs linear time and memory instead of
        // keeping every intermediate string until the expression ends.
        joined = temps[tempCount - 1].memory;
        const size_t capacity = _msize(joined) / sizeof(Char);
        if (total + 1 > capacity) {
            const size_t grown = total + 1 > capacity * 2 ? total + 1 : capacity * 2;
            auto* bigger = static_cast<Char*>(Regrow(joined, static_cast<size_t>(llength) * sizeof(Char), grown * sizeof(Char)));
            if (!bigger)
                return RaiseMsg(ClassId::MemoryError, Msg::OutOfMemory);
            joined = temps[tempCount - 1].memory = bigger;
        }
    } else {
        BRM_TRY(TakeTempText(total + 1, temps, tempCount, joined));
        if (!joined)
            return Status::Ok;  // out of memory, and the user chose to continue
        CopyChars(joined, ltext, static_cast<size_t>(llength));
    }
    CopyChars(joined + llength, rtext, static_cast<size_t>(rlength));
    joined[total] = L'\0';
    out.SetString(joined, static_cast<int32_t>(total));
    made = true;
    return Status::Ok;
}

}  // namespace eval

namespace {

// The general evaluation of a compiled expression. A plain function rather than a method of a stack
// object, so that the wrappers that end by calling it jump to it instead of adding a frame: script calls
// nest these frames deeply, and every frame costs a return the processor must predict.
Status RunExpression(ScriptLine& exprLine, ArgRecord& exprArg, Want want, CallResult* out, bool* truth);

// var is null when an error was raised, also when the script's OnError chose to continue (status Ok).
Status ResolveDynamic(const ValueToken* name, uint32_t usage, Var*& var, bool& notFound) {
    notFound = false;
    var = nullptr;
    IObject* object = ObjectOf(name);
    if (object) {
        if (auto* ref = object->AsVarRef()) {
            var = &ref->Body();
            return Status::Ok;
        }
        return RaiseTypeError(L"String or VarRef", *name);
    }
    Char buffer[kScratchChars];
    int32_t length;
    const Char* text = TokenToString(*name, buffer, &length);
    if (length < 0)
        length = static_cast<int32_t>(wcslen(text));
    if (!length)
        return RaiseMsg(ClassId::Error, Msg::DynamicVarBlank);
    bool globalOnly = false, notInClosure = false;
    if (usage >= VarUsageReference) {
        bool raised = false;
        var = FindVarRunTime(text, static_cast<size_t>(length), true, &globalOnly, &notInClosure, &raised);
        if (!var) {
            if (raised)
                return Status::Fail;
            if (notInClosure)
                return RaiseMsg(ClassId::Error, Msg::DynamicNotInClosure, text);
            return globalOnly ? RaiseMsg(ClassId::Error, Msg::DynamicNeedsGlobal, text)
                              : RaiseMsg(ClassId::Error, Msg::VariableNotFound, text);
        }
        Var* found = var;
        var = nullptr;
        if (usage == VarUsageReference && found->Target()->m_type != VarTypeNormal)
            return found->RaiseReadOnly(VarAction::TakeReference);
        if (found->IsReadOnly())
            return found->RaiseReadOnly(usage == VarUsageOutputOnly ? VarAction::Output : VarAction::Assign);
        var = found;
        return Status::Ok;
    }
    var = FindVarRunTime(text, static_cast<size_t>(length), false, &globalOnly, &notInClosure);
    if (!var) {
        if (notInClosure)
            return RaiseMsg(ClassId::Error, Msg::DynamicNotInClosure, text);
        if (usage == VarUsageIsSetArg || usage == VarUsageMaybeUnset) {
            notFound = true;
            return Status::Ok;
        }
        return RaiseMsg(ClassId::Error, Msg::VariableNotFound, text);
    }
    return Status::Ok;
}


Status IncDecValue(const ValueToken* operand, ValueToken& old) {
    if (!GetNumber(operand, old))
        return Raised(old, RaiseTypeError(L"Number", *operand));
    return Status::Ok;
}

// Temporary text (TakeTempText); without it the evaluation stops.
#define BRM_TEMP_TEXT(ptr, chars)                                  \
    do {                                                           \
        status = TakeTempText((chars), temps, tempCount, (ptr));   \
        if (!(ptr))                                                \
            goto stop;                                             \
    } while (0)

#define BRM_STOP(expr)                       \
    do {                                     \
        status = (expr);                     \
        if (status != Status::Ok)            \
            goto stop;                       \
    } while (0)

#define BRM_FAIL(expr)  \
    do {                \
        status = (expr); \
        goto stop;      \
    } while (0)


Status RunExpression(ScriptLine& exprLine, ArgRecord& exprArg, Want want, CallResult* out, bool* truth) {
    CompiledExpr& expr = *exprArg.postfix;
    const int32_t count = expr.count;
    ValueToken* const tokens = expr.tokens;
    // The working arrays of a short expression live in the frame; a longer one takes them from the arena.
    constexpr int32_t kInlineTokens = 16;
    ValueToken inlineSlots[kInlineTokens];
    ValueToken* inlineStack[kInlineTokens + 1];
    Temp inlineTemps[kInlineTokens + 1];
    ValueToken** stack = inlineStack;
    ValueToken* slots = inlineSlots;
    Temp* temps = inlineTemps;
    const size_t arenaMark = g_arenaUsed;
    // Heap arrays of a very long expression when the arena is full; given back on every exit path.
    char* heapArrays = nullptr;
    if (count > kInlineTokens) {
        const size_t bytes =
            sizeof(ValueToken) * count + sizeof(ValueToken*) * (count + 1) + sizeof(Temp) * (count + 1);
        auto* block = static_cast<char*>(ArenaTake(bytes));
        if (!block) {
            heapArrays = static_cast<char*>(malloc(bytes));
            block = heapArrays;
            if (!block)
                return RaiseMsg(ClassId::MemoryError, Msg::OutOfMemory);
        }
        slots = reinterpret_cast<ValueToken*>(block);
        stack = reinterpret_cast<ValueToken**>(block + sizeof(ValueToken) * count);
        temps = reinterpret_cast<Temp*>(block + sizeof(ValueToken) * count + sizeof(ValueToken*) * (count + 1));
    }
    int sp = 0;
    int tempCount = 0;
    Status status = Status::Ok;
    Char scratch[kScratchChars];
    ValueToken* result = nullptr;

    for (int32_t i = 0; i < count; ++i) {
        ValueToken* t = &tokens[i];
        ValueToken* slot = &slots[i];
        uint32_t sym = t->symbol;
        switch (sym) {
        case SymString:
        case SymInteger:
        case SymFloat:
        case SymMissing:
        case SymObject:
            stack[sp++] = t;
            continue;
        case SymDynamic:
        case SymVariable: {
            if (sym == SymVariable && tokens[i + 1].symbol == SymInteger) {
                // `n - 1`, `i < 10`: an integer variable and a literal met by an operator at once take one
                // step instead of three. (A variable token is never the last: the end marker follows.)
                const uint32_t op = tokens[i + 2].symbol;
                int64_t a;
                if (op != SymDivide && op != SymConcat && op != SymIs && OperatorKind(op) == OpKind::Binary &&
                    PureInteger<true>(t, a)) {
                    ValueToken* r = &slots[i + 2];
                    BRM_STOP(IntegerOp(op, a, tokens[i + 1].valueInt64, *r));
                    if (WasRaised(*r))
                        BRM_FAIL(Status::Ok);
                    stack[sp++] = r;
                    i += 2;
                    continue;
                }
            }
            Var* var;
            uint32_t usage = t->varUsage;
            if (sym == SymDynamic) {
                bool notFound;
                BRM_STOP(ResolveDynamic(stack[--sp], usage, var, notFound));
                if (!var && !notFound)
                    BRM_FAIL(Status::Ok);  // the error was shown and the script continues: the value is ""
                if (notFound) {
                    if (usage == VarUsageIsSetArg) {
                        slot->SetInteger(0);
                        stack[sp++] = slot;
                        ++i;  // the IsSet call that follows has its answer
                    } else {
                        slot->SetMissing();
                        stack[sp++] = slot;
                    }
                    continue;
                }
                slot->SetVar(var, usage);
                slot->extraPtr = nullptr;
                t = slot;
            } else {
                var = t->var;
                if (uint32_t place = t->extra) {
                    // A local: the operand is the Var of the running call's frame.
                    var = g_frame + (place - 1);
                    slot->var = var;
                    slot->varUsage = usage;
                    slot->symbol = SymVariable;
                    t = slot;
                }
            }
            if (usage == VarUsageReference) {
                // `&x` outside a by-reference argument: the variable's VarRef.
                VarRef* ref = var->MakeRef();
                if (!ref)
                    BRM_FAIL(Status::Fail);
                temps[tempCount++] = Temp{nullptr, ref};
                slot->SetObject(ref);
                stack[sp++] = slot;
                continue;
            }
            if (usage >= VarUsageReference || usage == VarUsageIsSetArg) {
                stack[sp++] = t;
                continue;
            }
            Var* target = var->Target();
            if (target->m_type == VarTypeVirtual) {
                CallResult getter(scratch);
                getter.value.extra = 0;
                Status s = target->m_virtual->getter(getter, var->m_name);
                if (s != Status::Ok)
                    BRM_FAIL(s);
                BRM_STOP(KeepOwnedCallResult(getter, slot, scratch, temps, tempCount));
                stack[sp++] = slot;
                continue;
            }
            if (!(target->m_attrib & VarAttribUnset)) {
                stack[sp++] = t;
                continue;
            }
            if (usage == VarUsageMaybeUnset) {
                slot->SetMissing();
                stack[sp++] = slot;
                continue;
            }
            BRM_FAIL(RaiseUnset(*var));
        }
        case SymSuper:
            stack[sp++] = t;  // only ever the target of a member access or call
            continue;
        case SymEnd:
            goto done;
        default:
            break;
        }

        switch (OperatorKind(sym)) {
        case OpKind::Jump: {
            ValueToken* top = stack[sp - 1];
            switch (sym) {
            case SymCoalesce:
                if (IsMissing(top))
                    --sp;
                else
                    i = static_cast<int32_t>(t->extra);
                continue;
            case SymOr:
            case SymAnd: {
                if (IsMissing(top))
                    BRM_FAIL(ErrorEvaluating());
                bool truthValue = TokenToBool(*top);
                if (truthValue == (sym == SymOr))
                    i = static_cast<int32_t>(t->extra);
                else
                    --sp;
                continue;
            }
            case SymQuestion:
                --sp;
                if (IsMissing(top))
                    BRM_FAIL(ErrorEvaluating());
                if (!TokenToBool(*top))
                    i = static_cast<int32_t>(t->extra);
                continue;
            default:  // `:` at the end of the true branch
                i = static_cast<int32_t>(t->extra);
                continue;
            }
        }
        case OpKind::Comma:
            // The left part was evaluated for its effects; the right part is the value.
            stack[sp - 2] = stack[sp - 1];
            --sp;
            continue;
        case OpKind::Prefix:
        case OpKind::Postfix: {
            ValueToken* operand = stack[sp - 1];
            switch (sym) {
            case SymNot:
            case SymLogicalNot:
                if (IsMissing(operand))
                    BRM_FAIL(ErrorEvaluating());
                slot->SetInteger(!TokenToBool(*operand));
                break;
            case SymNegate:
            case SymUnaryPlus: {
                ValueToken n;
                if (IsMissing(operand))
                    BRM_FAIL(ErrorEvaluating());
                if (KindOf(operand) == SymObject || !GetNumber(operand, n))
                    BRM_FAIL(RaiseTypeError(L"Number", *operand));
                if (sym == SymNegate) {
                    if (n.symbol == SymInteger)
                        n.SetInteger(static_cast<int64_t>(0 - static_cast<uint64_t>(n.valueInt64)));
                    else
                        n.SetFloat(-n.valueDouble);
                }
                *slot = n;
                break;
            }
            case SymBitNot: {
                ValueToken n;
                if (IsMissing(operand))
                    BRM_FAIL(ErrorEvaluating());
                if (KindOf(operand) == SymObject || !GetNumber(operand, n) || n.symbol != SymInteger)
                    BRM_FAIL(RaiseTypeError(L"Number", *operand));
                slot->SetInteger(~n.valueInt64);
                break;
            }
            case SymReference: {
                if (operand->symbol != SymVariable)
                    BRM_FAIL(ErrorEvaluating());
                VarRef* ref = operand->var->MakeRef();
                if (!ref)
                    BRM_FAIL(Status::Fail);
                temps[tempCount++] = Temp{nullptr, ref};
                slot->SetObject(ref);
                break;
            }
            default: {  // ++ and --, prefix or postfix
                if (operand->symbol != SymVariable)
                    BRM_FAIL(ErrorEvaluating());
                Var* var = operand->var;
                ValueToken old;
                BRM_STOP(IncDecValue(operand, old));
                if (WasRaised(old))
                    BRM_FAIL(Status::Ok);
                int step = (sym == SymPreIncrement || sym == SymPostIncrement) ? 1 : -1;
                if (old.symbol == SymInteger)
                    BRM_STOP(var->AssignInteger(static_cast<int64_t>(static_cast<uint64_t>(old.valueInt64) + static_cast<uint64_t>(step))));
                else
                    BRM_STOP(var->AssignFloat(old.valueDouble + step));
                if (sym == SymPostIncrement || sym == SymPostDecrement) {
                    *slot = old;
                } else if (var->Target()->m_type == VarTypeNormal) {
                    slot->SetVar(var);
                } else {
                    if (old.symbol == SymInteger)
                        slot->SetInteger(static_cast<int64_t>(static_cast<uint64_t>(old.valueInt64) + static_cast<uint64_t>(step)));
                    else
                        slot->SetFloat(old.valueDouble + step);
                }
                break;
            }
            }
            stack[sp - 1] = slot;
            continue;
        }
        case OpKind::Assign:
        case OpKind::Binary: {
            ValueToken* right = stack[--sp];
            ValueToken* left = stack[sp - 1];
            if (OperatorKind(sym) == OpKind::Assign) {
                if (left->symbol != SymVariable)
                    BRM_FAIL(ErrorEvaluating());
                Var* var = left->var;
                if (sym == SymAssign) {
                    if (!AdoptTempText(*right, *var, temps, tempCount))
                        BRM_STOP(var->Assign(*right));
                } else if (sym == SymConcatAssign) {
                    bool made;
                    BRM_STOP(ConcatAssign(left, right, temps, tempCount, made));
                    if (!made)
                        BRM_FAIL(Status::Ok);
                } else {
                    if (var->IsUnset())
                        BRM_FAIL(RaiseUnset(*var));
                    ValueToken value;
                    const uint32_t op = BinaryOfCompound(sym);
                    Var* target = var->Target();
                    if ((target->m_attrib & VarAttribInteger) && right->symbol == SymInteger && op != SymDivide) {
                        BRM_STOP(IntegerOp(op, target->m_valueInt64, right->valueInt64, value));
                    } else {
                        ValueToken current;
                        var->ToToken(current);
                        BRM_STOP(BinaryOp(op, &current, right, value));
                    }
                    if (WasRaised(value))
                        BRM_FAIL(Status::Ok);
                    BRM_STOP(var->Assign(value));
                }
                if (var->Target()->m_type == VarTypeNormal) {
                    slot->SetVar(var);
                } else {
                    var->ToToken(*slot);
                }
                stack[sp - 1] = slot;
                continue;
            }
            if (sym == SymConcat) {
                bool made;
                BRM_STOP(Concatenate(left, right, temps, tempCount, *slot, made));
                if (!made)
                    BRM_FAIL(Status::Ok);
                stack[sp - 1] = slot;
                continue;
            }
            if (sym == SymIs) {
                if (IsMissing(left) || IsMissing(right))
                    BRM_FAIL(ErrorEvaluating());
                bool isInstance;
                BRM_STOP(ValueIs(*left, *right, isInstance));
                slot->SetInteger(isInstance ? 1 : 0);
                stack[sp - 1] = slot;
                continue;
            }
            int64_t li, ri;
            if (sym != SymDivide && PureInteger(left, li) && PureInteger(right, ri)) {
                BRM_STOP(IntegerOp(sym, li, ri, *slot));
            } else {
                BRM_STOP(BinaryOp(sym, left, right, *slot));
            }
            if (WasRaised(*slot))
                BRM_FAIL(Status::Ok);
            stack[sp - 1] = slot;
            continue;
        }
        case OpKind::Call: {
            auto* site = static_cast<CallSite*>(t->extraPtr);
            int n = site->paramCount;
            if ((site->flags & ~CallKeepTarget) == CallGet && !n && site->memberName && !site->func) {
                // A number or an object read from a plain object's own table needs none of the invoke
                // protocol: no code can run, so the value is simply taken (an object with a reference).
                IObject* object = ObjectOf(stack[sp - 1]);
                if (object && ReadOwnValueAtSite(object, site->memberName, site->cache, *slot)) {
                    if (slot->symbol == SymObject) {
                        ObjectBase::TakeRef(slot->object);  // owned: by the temporaries list, released at stop
                        temps[tempCount++] = Temp{nullptr, slot->object};
                    }
                    if (site->flags & CallKeepTarget)
                        stack[sp++] = slot;  // the target stays below for the assignment that follows
                    else
                        stack[sp - 1] = slot;
                    continue;
                }
                if (IObject* getter = object ? FindGetterAtSite(object, site->memberName, site->cache) : nullptr) {
                    // A property with a getter: the getter is called with the target as `this`, as the
                    // invoke protocol would after the same search.
                    Ref<IObject> hold = Ref<IObject>::Borrow(object);
                    Ref<IObject> keep = Ref<IObject>::Borrow(getter);  // the call may redefine the property
                    ValueToken* args[1] = {stack[sp - 1]};
                    CallResult call(scratch);
                    call.value.extra = 0;
                    BRM_STOP(CallFunction(getter, call, args, 1));
                    BRM_STOP(KeepCallResult(call, slot, scratch, temps, tempCount));
                    if (site->flags & CallKeepTarget)
                        stack[sp++] = slot;
                    else
                        stack[sp - 1] = slot;
                    continue;
                }
            } else if (site->flags == CallSet && n == 1 && site->memberName && !site->func) {
                // Likewise a new value for a plain object's own value entry (the search would stop there).
                ValueToken* value = stack[sp - 1];
                IObject* object = ObjectOf(stack[sp - 2]);
                if (object && value->symbol != SymMissing && !(value->symbol == SymVariable && value->var->IsUnset())) {
                    Status set = SetOwnValueAtSite(object, site->memberName, site->cache, *value);
                    if (set != Status::NotHandled) {
                        BRM_STOP(set);
                        stack[sp - 2] = value;  // an assignment yields the assigned value
                        --sp;
                        continue;
                    }
                }
            } else if (site->flags == CallInvoke && site->memberName && !site->func && !site->builtIn) {
                // obj.name(args) answered by a method found along the chain of an Object (plain or of a
                // built-in class): the target stands right before the arguments on the stack and becomes
                // `this` in place. (Anything else takes the invoke protocol below.)
                IObject* object = ObjectOf(stack[sp - n - 1]);
                IObject* method = object ? FindMethodAtSite(object, site->memberName, site->cache) : nullptr;
                if (method) {
                    sp -= n + 1;
                    Ref<IObject> hold = Ref<IObject>::Borrow(object);
                    CallResult call(scratch);
                    call.value.extra = 0;
                    BRM_STOP(CallFunction(method, call, stack + sp, n + 1));
                    BRM_STOP(KeepCallResult(call, slot, scratch, temps, tempCount));
                    stack[sp++] = slot;
                    continue;
                }
            } else if (site->flags == CallInvoke && !site->memberName && !site->builtIn) {
                // The commonest calls, f(args) of a script function or a closure: straight to it.
                ValueToken* below = site->func ? nullptr : stack[sp - n - 1];
                IObject* f = below ? ObjectOf(below) : site->func;
                Closure* closure;
                if (IsDirectCallee(site, f, closure)) {
                    sp -= n;
                    ValueToken** args = stack + sp;
                    if (below)
                        --sp;
                    CallResult call(scratch);
                    call.value.extra = 0;
                    BRM_STOP(closure ? closure->Call(call, args, n)
                                     : static_cast<UserFunc*>(f)->CallWith(call, args, n, nullptr));
                    if (want == Want::Nothing && tokens[i + 1].symbol == SymEnd) {
                        // A call made for its effect: its result is never read, and goes with the call's record.
                        slot->SetInteger(0);
                    } else {
                        BRM_STOP(KeepCallResult(call, slot, scratch, temps, tempCount));
                    }
                    stack[sp++] = slot;
                    continue;
                }
                if (below && f && &typeid(*f) == &typeid(Object)) {
                    // A class or other plain object called as a function: its Call method, with the object
                    // standing before the arguments as `this`.
                    IObject* method = FindCallAtSite(f, site->cache);
                    if (method) {
                        sp -= n + 1;
                        Ref<IObject> hold = Ref<IObject>::Borrow(f);
                        CallResult call(scratch);
                        call.value.extra = 0;
                        BRM_STOP(CallFunction(method, call, stack + sp, n + 1));
                        BRM_STOP(KeepCallResult(call, slot, scratch, temps, tempCount));
                        stack[sp++] = slot;
                        continue;
                    }
                }
            }
            sp -= n;
            ValueToken** params = stack + sp;
            const bool literalSite = site->flags & (CallObjectLiteral | CallArrayLiteral);
            const Char* name = site->memberName;
            ValueToken* nameToken = nullptr;
            if (site->flags & CallDynamicName) {
                nameToken = stack[--sp];
                const Char* text;
                int32_t length;
                if (ObjectOf(nameToken))
                    BRM_FAIL(RaiseTypeError(L"String", *nameToken));
                Char* nameBuffer;  // a number's text; from the arena, as the frame is kept small for recursion
                BRM_TEMP_TEXT(nameBuffer, kScratchChars);
                BRM_STOP(ConcatText(nameToken, nameBuffer, text, length));
                if (!text)
                    BRM_FAIL(Status::Ok);
                name = text;
            }
            IObject* func = site->func;
            ValueToken* target = nullptr;
            if (!func && !literalSite) {
                target = stack[--sp];
                if (IsMissing(target))
                    BRM_FAIL(ErrorEvaluating());
                if (site->flags & CallKeepTarget) {
                    // The set that follows needs the same target, name and index arguments: they stay where
                    // they are, under the result.
                    stack[sp++] = target;
                    if (nameToken)
                        stack[sp++] = nameToken;
                    sp += n;
                }
            }
            Ref<IObject> spreadHold;  // f(args*): the Array whose items replace the last argument, held for the call
            std::unique_ptr<char, decltype(&free)> spreadHeap(nullptr, &free);
            if (site->flags & CallVariadic) {
                // The spread argument is the last one, before the assigned value of a set.
                const bool isSet = (site->flags & CallKindMask) == CallSet;
                const int at = isSet ? n - 2 : n - 1;
                if (at < 0)
                    BRM_FAIL(ErrorEvaluating());
                auto* spread = dynamic_cast<Array*>(ObjectOf(params[at]));
                if (!spread) {
                    // Any other enumerable value: its items, collected first.
                    Array* collected = nullptr;
                    BRM_STOP(EnumerateToArray(*params[at], collected));
                    spreadHold = Ref<IObject>(collected);
                    spread = collected;
                } else {
                    spreadHold = Ref<IObject>::Borrow(spread);
                }
                uint32_t items = spread->Length();
                const size_t pointerBytes = (sizeof(ValueToken*) * (n + items) + 15) & ~static_cast<size_t>(15);
                const size_t bytes = pointerBytes + sizeof(ValueToken) * (items + 1);
                auto* block = static_cast<char*>(ArenaTake(bytes));
                if (!block) {
                    spreadHeap.reset(static_cast<char*>(malloc(bytes)));
                    block = spreadHeap.get();
                    if (!block)
                        BRM_FAIL(RaiseMsg(ClassId::MemoryError, Msg::OutOfMemory));
                }
                auto** expanded = reinterpret_cast<ValueToken**>(block);
                auto* values = reinterpret_cast<ValueToken*>(block + pointerBytes);
                for (int k = 0; k < at; ++k)
                    expanded[k] = params[k];
                for (uint32_t k = 0; k < items; ++k) {
                    spread->ItemAt(k).ToToken(values[k]);
                    expanded[at + static_cast<int>(k)] = &values[k];
                }
                if (isSet)
                    expanded[at + static_cast<int>(items)] = params[n - 1];
                params = expanded;
                n = at + static_cast<int>(items) + (isSet ? 1 : 0);
            }
            if (literalSite) {
                CallResult literal(scratch);
                if (site->flags & CallArrayLiteral)
                    BRM_STOP(CreateArrayLiteral(literal, params, n));
                else
                    BRM_STOP(CreateObjectLiteral(literal, params, n));
                *slot = literal.value;
                temps[tempCount++] = Temp{nullptr, slot->object};
                literal.value.SetInteger(0);
                stack[sp++] = slot;
                continue;
            }
            BuiltInFunc* bif = site->builtIn;
            IObject* callee = nullptr;  // a function object, other than a classic built-in the compiler bound
            if (!bif && !name && (site->flags & CallKindMask) == CallInvoke && !(target && target->symbol == SymSuper)) {
                // A primitive has no function of its own: its type's prototype is asked for Call below.
                callee = func ? func : ObjectOf(target);
            }
            CallResult call(scratch);
            call.value.extra = 0;
            Status s;
            // (A method found along a plain object's chain was called before this general part.)
            if (target && target->symbol == SymSuper) {
                // The search starts above the prototype (or class) that defines the running method, with the
                // method's own `this`.
                auto* method = static_cast<UserFunc*>(target->pointer);
                IObject* base = method->owner->GetBase();
                ValueToken self;
                // `super` is written in the method's own body: its `this` is in the running call's frame.
                (g_runningFunc == method ? g_frame + method->paramList[0].slot : method->paramList[0].var)->ToToken(self);
                Ref<IObject> hold = Ref<IObject>::Borrow(ObjectOf(&self));
                const int kind = static_cast<int>(site->flags & CallKindMask);
                s = base ? base->InvokeMember(call, kind | InvokeSuper | (name ? 0 : InvokeNoMeta), name, self, params, n)
                         : Status::NotHandled;
                if (s == Status::NotHandled)
                    s = RaiseNoMember(self, kind, name);
                if (s == Status::Ok && kind == InvokeSet) {
                    stack[sp++] = params[n - 1];
                    continue;
                }
            } else if (bif || callee) {
                // Every function object answers its own call (a classic built-in checks its arguments there),
                // so no type test is needed here.
                s = bif ? bif->BuiltInFunc::Call(call, params, n) : CallFunction(callee, call, params, n);
            } else {
                // Properties, methods and indexing of any value. The target is held for the call, which may
                // reassign the variable that holds it.
                const int kind = static_cast<int>(site->flags & CallKindMask);
                Ref<IObject> hold = Ref<IObject>::Borrow(ObjectOf(target));
                s = InvokeValue(call, kind, name, *target, params, n);
                if (s == Status::NotHandled)
                    s = MemberError(target, site, name);
                if (s == Status::Ok && kind == InvokeSet) {
                    stack[sp++] = params[n - 1];  // an assignment yields the assigned value
                    continue;
                }
            }
            if (s != Status::Ok)
                BRM_FAIL(s);
            BRM_STOP(KeepCallResult(call, slot, scratch, temps, tempCount));
            stack[sp++] = slot;
            continue;
        }
        default:
            BRM_FAIL(ErrorEvaluating());
        }
    }
done:
    if (sp != 1)
        BRM_FAIL(ErrorEvaluating());
    result = stack[0];
stop:
    status = FinishEvaluation(exprLine, want, result, status, out, truth, temps, tempCount, arenaMark);
    if (heapArrays)
        free(heapArrays);  // the temporary list may live in it; the C library's free is a call away even for null
    return status;
}

#undef BRM_TEMP_TEXT

}  // namespace

namespace eval {

Status FinishEvaluation(ScriptLine& exprLine, Want want, ValueToken* result, Status status, CallResult* out,
                        bool* truth, Temp* temps, int tempCount, size_t arenaMark) {
    if (status != Status::Ok || !result)
        goto stop;
    if (IsMissing(result) && want != Want::Assign && want != Want::ValueOrMissing && want != Want::Nothing)
        BRM_FAIL(ErrorEvaluating());
    switch (want) {
    case Want::Nothing:
        break;
    case Want::Truth:
        *truth = result->symbol == SymInteger ? result->valueInt64 != 0 : TokenToBool(*result);
        break;
    case Want::Assign: {
        Var* target = ArgVar(exprLine.args[0]);
        if (!target)
            BRM_FAIL(ErrorEvaluating());
        if (result->symbol == SymObject && TakeTempObject(result->object, temps, tempCount))
            BRM_STOP(target->AssignObject(result->object));
        else if (!AdoptTempText(*result, *target, temps, tempCount))
            BRM_STOP(target->Assign(*result));
        break;
    }
    case Want::Value:
    case Want::ValueOrMissing: {
        ValueToken value = *result;
        if (value.symbol == SymVariable)
            value.var->ToToken(value);
        if (value.symbol == SymString) {
            int32_t length = value.markerLength < 0 ? static_cast<int32_t>(wcslen(value.marker)) : value.markerLength;
            // Hand over heap text that this evaluation owns; copy anything else.
            Char* owned = nullptr;
            for (int k = 0; k < tempCount; ++k)
                if (temps[k].memory && temps[k].memory == value.marker) {
                    owned = temps[k].memory;
                    temps[k].memory = nullptr;
                }
            if (owned) {
                out->memToFree = owned;
                out->value.SetString(owned, length);
            } else if (length < kScratchChars) {
                wmemcpy(out->buffer, value.marker, static_cast<size_t>(length));
                out->buffer[length] = L'\0';
                out->value.SetString(out->buffer, length);
            } else {
                Char* copy = static_cast<Char*>(malloc((static_cast<size_t>(length) + 1) * sizeof(Char)));
                if (!copy)
                    BRM_FAIL(RaiseMsg(ClassId::MemoryError, Msg::OutOfMemory));
                wmemcpy(copy, value.marker, static_cast<size_t>(length));
                copy[length] = L'\0';
                out->memToFree = copy;
                out->value.SetString(copy, length);
            }
        } else if (value.symbol == SymObject) {
            if (!TakeTempObject(value.object, temps, tempCount))
                ObjectBase::TakeRef(value.object);  // owned: by the caller's result
            out->value.SetObject(value.object);
        } else {
            out->value = value;
        }
        break;
    }
    }
stop:
    g_arenaUsed = arenaMark;
    for (int k = 0; k < tempCount; ++k) {
        if (temps[k].memory)
            free(temps[k].memory);
        if (temps[k].object)
            ObjectBase::DropRef(temps[k].object);  // owned: borrowed by the stack, raw for the evaluator's speed
    }
    if (status != Status::Ok && status != Status::Fail && status != Status::EarlyExit)
        status = Status::Fail;
    if (status == Status::Ok && !result) {
        // The error was shown and the user chose to continue: the value is the empty string.
        if (out)
            out->value.SetString(L"", 0);
        if (truth)
            *truth = false;
        if (want == Want::Assign) {
            if (Var* target = ArgVar(exprLine.args[0])) {
                ValueToken empty;
                empty.SetString(L"", 0);
                status = target->Assign(empty);
            }
        }
    }
    return status;
}

#undef BRM_STOP
#undef BRM_FAIL

}  // namespace eval

namespace {


__attribute__((always_inline)) inline Status Evaluate(ScriptLine& line, ArgRecord& arg, Want want, CallResult* out, bool* truth) {
    if (!arg.isExpression || !arg.postfix) {
        // Plain text (a literal the compiler simplified, or a non-expression argument).
        switch (want) {
        case Want::Truth: {
            ValueToken t;
            t.SetString(arg.text, static_cast<int32_t>(arg.length));
            *truth = TokenToBool(t);
            return Status::Ok;
        }
        case Want::Assign: {
            Var* target = ArgVar(line.args[0]);
            if (!target)
                return ErrorEvaluating();
            return target->AssignString(arg.text, static_cast<int32_t>(arg.length));
        }
        case Want::Value:
        case Want::ValueOrMissing:
            out->value.SetString(arg.text, static_cast<int32_t>(arg.length));
            return Status::Ok;
        default:
            return Status::Ok;
        }
    }
    // The commonest shapes skip the general machinery: a lone variable holding a number (`return n`) and
    // an integer comparison or arithmetic of two such operands (`if n < 2`).
    const CompiledExpr& e = *arg.postfix;
    int64_t a, b;
    if (e.shape == ExprShape::Operand && (want == Want::Value || want == Want::Truth) && PureInteger<true>(&e.tokens[0], a)) {
        if (want == Want::Truth)
            *truth = a != 0;
        else
            out->value.SetInteger(a);
        return Status::Ok;
    }
    if (e.shape == ExprShape::IntegerBinary && (want == Want::Value || want == Want::Truth) &&
        PureInteger<true>(&e.tokens[0], a) && PureInteger<true>(&e.tokens[1], b)) {
        ValueToken r;
        Status st = IntegerOp(e.tokens[2].symbol, a, b, r);
        if (st != Status::Ok)
            return st;
        const bool continued = WasRaised(r);  // the error was shown and continued: the value is ""
        if (want == Want::Truth)
            *truth = !continued && r.valueInt64 != 0;
        else if (continued)
            out->value.SetString(L"", 0);
        else
            out->value = r;
        return Status::Ok;
    }
    if (e.tree)
        return RunExprTree(line, arg, want, out, truth);
    return RunExpression(line, arg, want, out, truth);
}

}  // namespace

namespace eval {

Status RunPostfix(ScriptLine& line, ArgRecord& arg, Want want, CallResult* out, bool* truth) {
    return RunExpression(line, arg, want, out, truth);
}

}  // namespace eval

const Char* ArticleSuffix(const Char* word) {
    switch (word[0]) {
    case L'A': case L'E': case L'I': case L'O': case L'U':
    case L'a': case L'e': case L'i': case L'o': case L'u':
        return L"n";
    default:
        return L"";
    }
}

// How the type builders describe a value: "empty string" for "", else its type name; the value's text
// (an object's type name) is the error's extra text.
static const Char* DescribeValue(const ValueToken& value, Char* scratch, const Char*& text) {
    const Char* type = TokenTypeName(value);
    if (TokenKind(value) == SymObject) {
        text = type;
        return type;
    }
    text = TokenToString(value, scratch);
    return *text || TokenKind(value) != SymString ? type : L"empty string";
}

Status RaiseUnset(const Var& var) {
    // An undeclared local that shadows a global is most often a missing `global` line.
    const bool undeclaredLocal = (var.m_scope & (VarScopeLocal | VarScopeStatic | VarScopeParam | VarScopeDeclared |
                                                 VarScopeInVarRef)) == VarScopeLocal;
    const bool hint = undeclaredLocal && FindGlobal(var.m_name, wcslen(var.m_name), BuiltIns::Skip);
    return RaiseFormatted(ClassId::UnsetError, var.m_name, Msg::UnsetVariable, VarKindName(*var.Target()),
                          hint ? MessageText(Msg::GlobalMayBeRequired) : L"");
}

Status RaiseTypeError(const Char* expected, const ValueToken& value) {
    if (value.symbol == SymVariable && value.var->IsUnset())
        return RaiseUnset(*value.var);
    Char scratch[kScratchChars];
    const Char* text;
    const Char* got = DescribeValue(value, scratch, text);
    return RaiseFormatted(ClassId::TypeError, text, Msg::TypeMismatch, ArticleSuffix(expected), expected,
                          ArticleSuffix(got), got);
}

Status RaiseParamTypeError(int paramIndex, const Char* expected, const ValueToken& value) {
    if (value.symbol == SymVariable && value.var->IsUnset() && value.varUsage != VarUsageRead &&
        wcscmp(expected, L"variable reference") != 0)
        return RaiseUnset(*value.var);
    Char scratch[kScratchChars];
    const Char* text = nullptr;
    const Char* got = value.symbol == SymVariable && value.var->IsUnset() ? L"unset variable" : DescribeValue(value, scratch, text);
    if (value.symbol == SymVariable && value.var->IsUnset()) text = value.var->m_name;
    return RaiseFormatted(ClassId::TypeError, text, Msg::ParamTypeMismatch, paramIndex + 1,
                          ArticleSuffix(expected), expected, ArticleSuffix(got), got);
}

Status EvaluateExpr(ScriptLine& line, ArgRecord& arg, CallResult& result) {
    return Evaluate(line, arg, Want::Value, &result, nullptr);
}

Status EvaluateExprAllowMissing(ScriptLine& line, ArgRecord& arg, CallResult& result) {
    return Evaluate(line, arg, Want::ValueOrMissing, &result, nullptr);
}

Status EvaluateCondition(ScriptLine& line, ArgRecord& arg, bool& truth) {
    truth = false;
    return Evaluate(line, arg, Want::Truth, nullptr, &truth);
}

Status EvaluateForEffect(ScriptLine& line, ArgRecord& arg) {
    return Evaluate(line, arg, Want::Nothing, nullptr, nullptr);
}

Status EvaluateAssign(ScriptLine& line) {
    if (line.argCount < 2)
        return ErrorEvaluating();
    return Evaluate(line, line.args[1], Want::Assign, nullptr, nullptr);
}

}  // namespace brm
