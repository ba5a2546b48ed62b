// The classic built-in function table and the value routines that are cheap enough to live with it.
// Rows are sorted by name with the A-to-Z fold; a static_assert keeps them that way.
#include "objects/BuiltInFunctions.h"
#include "objects/BuiltInTables.h"
#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <new>
#include "base/Pool.h"
#include "exec/Call.h"
#include "exec/Raise.h"
#include "expr/Conversions.h"
#include "expr/Evaluator.h"
#include "expr/Var.h"
#include "objects/Func.h"
#include "objects/Object.h"
#include "objects/VarRef.h"

namespace brm {

namespace {

// --- Values ---

Status Type(CallResult& result, ValueToken** params, int) {
    // Only an unset variable is refused, with a type error naming the expected "value". Any other
    // token goes to TokenTypeName, including a variable that holds a value, so the type reported
    // is that of its contents.
    if (params[0]->symbol == SymVariable && params[0]->var->IsUnset())
        return RaiseParamTypeError(0, L"value", *params[0]);
    result.value.SetString(TokenTypeName(*params[0]));
    return Status::Ok;
}

// IsSet(var) and IsSetRef(&ref): 0 only for a normal variable that is unset.
Status IsSetRef(CallResult& result, ValueToken** params, int) {
    const ValueToken& t = *params[0];
    Var* var = nullptr;
    // A Variable token whose usage is neither Read nor MaybeUnset names the variable itself. That
    // is how IsSet(var) reaches its argument directly.
    if (t.symbol == SymVariable && t.varUsage != VarUsageRead && t.varUsage != VarUsageMaybeUnset) {
        var = t.var;
    } else {
        // A reference made earlier with &, passed by value or in a variable.
        IObject* o = t.symbol == SymObject                           ? t.object
                     : t.symbol == SymVariable && t.var->IsObject() ? t.var->Object()
                                                                     : nullptr;
        // Here the argument is a VarRef object, passed directly or held in a variable. The
        // variable to test is the reference's body.
        if (auto* ref = o ? o->AsVarRef() : nullptr)
            var = &ref->Body();
    }
    if (!var)
        return RaiseParamTypeError(0, L"variable reference", t);
    // The test uses the variable that Target() returns. Only a normal-type target that is unset
    // gives 0. A target of any other type counts as set.
    Var* target = var->Target();
    result.value.SetInteger(target->m_type == VarTypeNormal && target->IsUnset() ? 0 : 1);
    return Status::Ok;
}

// name, routine, min, max, identity, output parameters
constexpr BuiltInFuncDef kFunctions[] = {
    {L"GetMethod", BifGetMethod, 1, 3, 0, {}},
    {L"HasBase", BifHasBase, 2, 2, 0, {}},
    {L"HasMethod", BifGetMethod, 1, 3, 1, {}},
    {L"HasProp", BifHasProp, 2, 2, 0, {}},
    {L"IsObject", BifIsObject, 1, 1, 0, {}},
    {L"IsSetRef", IsSetRef, 1, 1, 0, {1}},
    {L"ObjAddRef", BifObjAddRef, 1, 1, 0, {}},
    {L"ObjBindMethod", BifObjBindMethod, 1, kVariadic, 0, {}},
    {L"ObjFromPtr", BifObjPtr, 1, 1, 2, {}},
    {L"ObjFromPtrAddRef", BifObjPtr, 1, 1, 3, {}},
    {L"ObjGetBase", BifObjBase, 1, 1, 0, {}},
    {L"ObjGetCapacity", BifObjOwn, 1, 1, 2, {}},
    {L"ObjHasOwnProp", BifObjOwn, 2, 2, 0, {}},
    {L"ObjOwnPropCount", BifObjOwn, 1, 1, 1, {}},
    {L"ObjOwnProps", BifObjOwn, 1, 1, 4, {}},
    {L"ObjPtr", BifObjPtr, 1, 1, 0, {}},
    {L"ObjPtrAddRef", BifObjPtr, 1, 1, 1, {}},
    {L"ObjRelease", BifObjAddRef, 1, 1, 1, {}},
    {L"ObjSetBase", BifObjBase, 2, 2, 1, {}},
    {L"ObjSetCapacity", BifObjOwn, 2, 2, 3, {}},
    {L"Type", Type, 1, 1, 0, {}},
};
// The compiler rejects a row placed out of order. The identity column lets one routine serve
// several rows: BifObjPtr gets 0 for ObjPtr, 1 for ObjPtrAddRef, 2 for ObjFromPtr and 3 for
// ObjFromPtrAddRef.
static_assert(IsSortedByName(kFunctions), "built-in functions must be sorted in A-to-Z-folded order for binary search");

// This row is kept outside kFunctions, so it is not merged into the bound table from this list.
// IsSetFunc builds its object from it directly.
constexpr BuiltInFuncDef kIsSetDef = {L"IsSet", IsSetRef, 1, 1, 0, {1}};

// Slots are indexed by a row's position in g_builtIns.functions. The array is allocated with
// calloc, so rows never asked for stay null.
BuiltInFunc** s_funcObjects;  // one per row of the bound table, made on first use

}  // namespace

// For a variadic row the stored maximum is replaced by the minimum and the variadic flag is set.
// ObjBindMethod (1, kVariadic) becomes MinParams 1, MaxParams 1, variadic.
BuiltInFunc::BuiltInFunc(const BuiltInFuncDef* d)
    : NativeFunc(d->name, d->minParams, d->maxParams == kVariadic ? d->minParams : d->maxParams,
                 d->maxParams == kVariadic),
      def(d) {}

// The checks every classic built-in function's arguments pass before its routine runs.
Status BuiltInFunc::Call(CallResult& result, ValueToken** params, int count) {
    // Trimming stops at MinParams, so an omitted required argument stays in the count and the loop
    // below reports it. GetMethod (1 to 3) called as (x, , ) becomes count 1. HasBase (2 to 2)
    // called as (a, ) keeps count 2 and raises MissingRequiredParam.
    while (count > MinParams() && count > 0 && params[count - 1]->symbol == SymMissing)
        --count;  // trailing omitted arguments are simply not passed
    // Variadic functions skip this check, because their MaxParams equals MinParams.
    if (count > MaxParams() && !IsVariadic())
        return RaiseMsg(ClassId::Error, Msg::TooManyParams, Name());
    if (count < MinParams())
        return RaiseMsg(ClassId::Error, Msg::TooFewParams, Name());
    // A nonzero first entry means the list of output parameters is not empty. This lets most rows
    // skip the IsOutputParam scan.
    const bool anyOutput = def->outputParams[0] != 0;
    for (int i = 0; i < count; ++i) {
        const ValueToken* p = params[i];
        if (i < MinParams() && p->symbol == SymMissing)
            return RaiseMsg(ClassId::Error, Msg::MissingRequiredParam);
        // An output argument must name a variable directly or be a VarRef, passed itself or held
        // in a variable. This is the same test IsSetRef applies. Omitted output arguments pass.
        if (anyOutput && IsOutputParam(i) && p->symbol != SymMissing) {
            const bool directVar = p->symbol == SymVariable && p->varUsage != VarUsageRead && p->varUsage != VarUsageMaybeUnset;
            IObject* o = p->symbol == SymObject                            ? p->object
                         : p->symbol == SymVariable && p->var->IsObject() ? p->var->Object()
                                                                           : nullptr;
            if (!directVar && !(o && o->AsVarRef()))
                return RaiseParamTypeError(i, L"variable reference", *p);
        }
    }
    // The result is preset as the routine contract requires. It is the Integer 0, with func naming
    // this object so that shared routines can read def->identity.
    result.func = this;
    result.value.SetInteger(0);
    // If the counter changes while the routine runs and the routine still returns Ok, the result
    // is cleared. Whatever value the routine had written is then not returned.
    const uint32_t continued = g_continuedErrors;
    Status st = def->routine(result, params, count);
    if (g_continuedErrors != continued && st == Status::Ok) result.Clear();
    return st;
}

bool BuiltInFunc::IsOutputParam(int zeroBasedIndex) const {
    // The entries are 1-based and the list ends at 0 or after kMaxOutputParams entries. For
    // IsSetRef's {1}, IsOutputParam(0) is true.
    for (int i = 0; i < kMaxOutputParams && def->outputParams[i]; ++i)
        if (def->outputParams[i] == zeroBasedIndex + 1)
            return true;
    return false;
}

std::span<const BuiltInFuncDef> CoreClassicRows() { return kFunctions; }

const BuiltInFuncDef* FindBuiltInFunc(const Char* name, size_t length) {
    // This searches the merged table, which is empty before BindBuiltInTables, so every name gives
    // null until binding.
    return FindByName(g_builtIns.functions, name, length);
}

BuiltInFunc* GetBuiltInFunc(const BuiltInFuncDef* def) {
    const std::span<const BuiltInFuncDef> rows = g_builtIns.functions;
    // The object slot is found from the row's position in the bound table. An index past the end
    // gives null.
    size_t index = static_cast<size_t>(def - rows.data());
    if (index >= rows.size())
        return nullptr;
    // The slot array is made on the first call and sized to the bound table, so this must run
    // after binding. If allocation fails, null is returned and the next call tries again.
    if (!s_funcObjects && !(s_funcObjects = static_cast<BuiltInFunc**>(calloc(rows.size(), sizeof(BuiltInFunc*)))))
        return nullptr;
    if (!s_funcObjects[index]) {
        // Each row's object is built once in pool memory with placement new and never destroyed.
        // Later calls return the same pointer.
        void* memory = PoolAlloc(sizeof(BuiltInFunc));
        if (!memory)
            return nullptr;
        s_funcObjects[index] = new (memory) BuiltInFunc(def);
    }
    return s_funcObjects[index];
}

BuiltInFunc* IsSetFunc() {
    // A function-local static is constructed on the first call only.
    static BuiltInFunc* s_isSet = new (PoolAlloc(sizeof(BuiltInFunc))) BuiltInFunc(&kIsSetDef);
    return s_isSet;
}

BuiltInFunc* RegExMatchFunc() {
    // The row is found once by name and cached; 10 is the length of "RegExMatch". The object comes
    // from GetBuiltInFunc, which gives null when memory runs out.
    static const BuiltInFuncDef* const s_def = FindBuiltInFunc(L"RegExMatch", 10);
    return GetBuiltInFunc(s_def);
}


}  // namespace brm
