// The COM wrapper: its prototype by variant type, late-bound invocation through IDispatch, the members of
// ComValue, ComValueRef and ComObjArray, and the class calls that make wrappers.
#include "interop/ComObject.h"
#include <dispex.h>
#include <servprov.h>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>
#include "exec/Raise.h"
#include "expr/Conversions.h"
#include "expr/Evaluator.h"
#include "expr/Var.h"
#include "interop/ComEnum.h"
#include "interop/ComEvent.h"
#include "interop/ComVariant.h"
#include "interop/NativeMemory.h"
#include "lib/StringFunctions.h"
#include "objects/NativeClass.h"
#include "objects/Object.h"
#include "objects/VarRef.h"

namespace brm {

namespace {

// Arguments of a late-bound call up to this count live on the stack; longer lists take the heap.
constexpr int kStackArgs = 8;
// SAFEARRAYs of more dimensions are refused: index lists are built on the stack.
constexpr int kMaxArrayDims = 8;
// {A6EF9860-C720-11D0-9337-00A0C90DCAA9}: the import library lacks it.
const IID kIIDDispatchEx = {0xA6EF9860, 0xC720, 0x11D0, {0x93, 0x37, 0x00, 0xA0, 0xC9, 0x0D, 0xCA, 0xA9}};
// The longest coclass name a wrapper reports as its type.
constexpr size_t kMaxTypeNameChars = 63;

// Identities stored in the member tables below and passed back to Member, whose switch picks the
// behaviour by them.
enum ComMember : uint8_t { kPtr, kRefItem, kArrayItem, kArrayEnum, kClone, kMaxIndex, kMinIndex };

// A ComValue exposes only Ptr, read and write, with no parameters.
const ObjectMemberDef kComValueMembers[] = {
    {L"Ptr", MemberThunk<ComObject, &ComObject::Member>, kPtr, MemberKind::ReadWriteProperty, 0, 0},
};
// A ComValueRef exposes __Item with no parameters, reading or writing the value its stored pointer
// refers to.
const ObjectMemberDef kComValueRefMembers[] = {
    {L"__Item", MemberThunk<ComObject, &ComObject::Member>, kRefItem, MemberKind::ReadWriteProperty, 0, 0},
};
// __Item allows up to 255 index parameters here, but ArrayItem still requires exactly as many as
// the array has dimensions and refuses arrays of more than kMaxArrayDims dimensions.
const ObjectMemberDef kComObjArrayMembers[] = {
    {L"__Enum", MemberThunk<ComObject, &ComObject::Member>, kArrayEnum, MemberKind::Method, 0, 1},
    {L"__Item", MemberThunk<ComObject, &ComObject::Member>, kArrayItem, MemberKind::ReadWriteProperty, 0, 255},
    {L"Clone", MemberThunk<ComObject, &ComObject::Member>, kClone, MemberKind::Method, 0, 0},
    {L"MaxIndex", MemberThunk<ComObject, &ComObject::Member>, kMaxIndex, MemberKind::Method, 0, 1},
    {L"MinIndex", MemberThunk<ComObject, &ComObject::Member>, kMinIndex, MemberKind::Method, 0, 1},
};

// An optional parameter counts as absent when it lies beyond the count, is null, is SymMissing, or
// is a variable that is still unset.
bool IsGiven(ValueToken** params, int count, int i) {
    if (i >= count || !params[i]) return false;
    const ValueToken& t = *params[i];
    return !(t.symbol == SymMissing || (t.symbol == SymVariable && t.var->IsUnset()));
}

Status OutOfMemory() { return RaiseMsg(ClassId::MemoryError, Msg::OutOfMemory); }

// The bytes a by-reference value of type vt occupies; 0 for types a wrapper does not write through.
size_t ByRefSize(VARTYPE vt) {
    // The same sizes decide two things: which types __Item may write through (0 means refused with
    // DISP_E_BADVARTYPE) and how many bytes such a write copies. For example, VT_BOOL copies 2
    // bytes and VT_BSTR copies one pointer.
    switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_R4: case VT_INT: case VT_UINT: case VT_ERROR: return 4;
    case VT_R8: case VT_CY: case VT_DATE: case VT_I8: case VT_UI8: return 8;
    case VT_BSTR: case VT_DISPATCH: case VT_UNKNOWN: return sizeof(void*);
    default: return 0;
    }
}

// A null wrapper means the allocation failed. Callers that still own the value they meant to wrap
// must free it before calling this, as ComValueCall, ComObjArrayCall and Clone do.
Status ReturnWrapper(CallResult& result, ComObject* w) {
    if (!w) return OutOfMemory();
    result.value.SetObject(w);
    return Status::Ok;
}

// One argument of a late-bound call: its VARIANT and, for a VarRef, the temporary it points to.
struct ComArgs {
    // Each of these points either at the stack arrays or at the heap vectors, as Reserve chooses.
    // temps holds the value a VarRef argument refers to, and shared marks VARIANTs that
    // ValueToVariant reports as not owned by the call, which Finish must not clear.
    VARIANT* args;
    VARIANT* temps;
    VarRef** refs;
    bool* shared;
    VARIANT stackArgs[kStackArgs];
    VARIANT stackTemps[kStackArgs];
    VarRef* stackRefs[kStackArgs];
    bool stackShared[kStackArgs];
    // heapShared is a char vector because std::vector<bool> is bit-packed and has no data() to
    // hand out as bool*.
    std::vector<VARIANT> heapArgs, heapTemps;
    std::vector<VarRef*> heapRefs;
    std::vector<char> heapShared;
    int count = 0;  // converted so far, from the first script argument on
    // The full argument count, kept so Finish maps script index i to the COM slot total-1-i
    // exactly as Convert did.
    int total = 0;

    // Must run before Convert. A count up to kStackArgs, including 0, uses the stack arrays. The
    // vectors are never resized afterwards, so the pointers taken from them stay valid for the
    // whole call.
    bool Reserve(int n) {
        if (n <= kStackArgs) {
            args = stackArgs;
            temps = stackTemps;
            refs = stackRefs;
            shared = stackShared;
            return true;
        }
        try {
            heapArgs.resize(static_cast<size_t>(n));
            heapTemps.resize(static_cast<size_t>(n));
            heapRefs.resize(static_cast<size_t>(n));
            heapShared.resize(static_cast<size_t>(n));
        } catch (const std::bad_alloc&) {
            // Allocation failure is reported as false; InvokeDispatch turns it into a MemoryError.
            return false;
        }
        args = heapArgs.data();
        temps = heapTemps.data();
        refs = heapRefs.data();
        shared = reinterpret_cast<bool*>(heapShared.data());
        return true;
    }

    // Script order reversed into COM order. False: out of memory.
    bool Convert(ValueToken** params, int n) {
        // total is set before any conversion, and count only advances past slots that were
        // converted. If conversion stops early, Finish therefore touches just the converted slots.
        total = n;
        for (; count < n; ++count) {
            // IDispatch::Invoke expects arguments last to first. With n=3, script argument 0 lands
            // in args[2] and argument 2 in args[0].
            const int at = n - 1 - count;
            ValueToken& t = *params[count];
            // Slots are initialised first so a later clear of them is harmless.
            VariantInit(&args[at]);
            VariantInit(&temps[at]);
            refs[at] = nullptr;
            shared[at] = false;
            VarRef* ref = t.symbol == SymObject ? dynamic_cast<VarRef*>(t.object) : nullptr;
            // A VarRef is passed by reference: the server gets VT_BYREF|VT_VARIANT pointing at
            // temps[at], and anything it writes there is copied back to the variable by Finish. An
            // unset variable passes VT_EMPTY.
            if (ref) {
                Var& body = ref->Body();
                if (!body.IsUnset()) {
                    ValueToken value;
                    body.ToToken(value);
                    if (FAILED(ValueToVariant(value, temps[at]))) return false;
                }
                ref->AddRef();  // owned: released in Finish, as the call's VARIANTs are cleared there
                refs[at] = ref;
                V_VT(&args[at]) = VT_BYREF | VT_VARIANT;
                V_VARIANTREF(&args[at]) = &temps[at];
            } else if (FAILED(ValueToVariant(t, args[at], &shared[at]))) {
                return false;
            }
        }
        return true;
    }

    // By-reference values go back into their variables; everything made for the call is freed.
    Status Finish() {
        // Only the first failed write-back sets the status; later VarRefs are not written. Every
        // temp is still cleared and every reference taken in Convert is still released.
        Status st = Status::Ok;
        for (int i = 0; i < count; ++i) {
            const int at = total - 1 - i;
            if (VarRef* ref = refs[at]) {
                if (st == Status::Ok) st = VariantToVar(temps[at], ref->Body(), VariantUse::Take);
                VariantClear(&temps[at]);
                ref->Release();  // owned: taken in Convert
            } else if (!shared[at]) {
                VariantClear(&args[at]);
            }
        }
        // count is reset so a second Finish does nothing.
        count = 0;
        return st;
    }
};

}  // namespace

// Keeps the type and a 64-bit value. Pointer-like types store the pointer. VT_I1, VT_I2 and VT_I4
// are sign-extended, so a VT_I2 of -1 stores -1, while a VT_UI2 of 65535 is copied as 2 bytes and
// stays 65535. An interface held in the VARIANT becomes the wrapper's reference, which the
// destructor releases.
ComObject* ComObject::Create(const VARIANT& v, uint16_t flags) {
    // Only the type's own bytes are meaningful: a VARIANT's data beyond them is whatever was there before.
    const VARTYPE vt = V_VT(&v);
    int64_t value = 0;
    // BSTR, interface, array and by-reference values all sit in the VARIANT's pointer slot, so one
    // read covers them.
    if (vt == VT_DISPATCH || vt == VT_UNKNOWN || (vt & (VT_ARRAY | VT_BYREF)) || vt == VT_BSTR) {
        value = static_cast<int64_t>(reinterpret_cast<uintptr_t>(V_BYREF(&v)));
    } else {
        switch (vt) {
        case VT_I1: value = V_I1(&v); break;
        case VT_I2: case VT_BOOL: value = V_I2(&v); break;
        case VT_I4: case VT_INT: case VT_ERROR: value = V_I4(&v); break;
        default: {
            const size_t size = ByRefSize(vt);
            // A known size copies only that many bytes, so VT_R4 copies 4. A type of size 0 copies
            // all 8 bytes.
            memcpy(&value, &V_I8(&v), size && size < 8 ? size : 8);
        }
        }
    }
    // On allocation failure this returns null, and the caller still owns the VARIANT's contents.
    return new (std::nothrow) ComObject(vt, value, flags);
}

// The caller's reference is taken over in every outcome: the wrapper keeps it on success, and
// owned releases it if allocation fails.
ComObject* ComObject::Create(IUnknown* unknown, VARTYPE vt) {
    Ref<IUnknown> owned(unknown);  // the wrapper's, or released when there is none
    auto* w = new (std::nothrow) ComObject(vt, static_cast<int64_t>(reinterpret_cast<uintptr_t>(unknown)), 0);
    if (w) (void)owned.Detach();
    return w;
}

// Events are disconnected first, while the wrapper still holds its interface. A BSTR or array is
// freed only when kOwnsValue is set; by-reference pointers are never freed here. free accepts the
// null m_typeName that is left when TypeName never cached a name.
ComObject::~ComObject() {
    if (m_event) DisconnectEvents(this);
    if (IUnknown* u = Unknown()) {
        u->Release();  // owned: m_value holds the wrapper's reference
    } else if (m_flags & kOwnsValue) {
        if (m_vt == VT_BSTR) SysFreeString(reinterpret_cast<BSTR>(static_cast<uintptr_t>(m_value)));
        else if (SAFEARRAY* a = Array()) SafeArrayDestroy(a);
    }
    free(m_typeName);
}

// Returns non-null only for plain VT_DISPATCH or VT_UNKNOWN; VT_BYREF|VT_DISPATCH gives null. Even
// for those types, a wrapper holding a null pointer returns null.
IUnknown* ComObject::Unknown() const {
    if (m_vt != VT_DISPATCH && m_vt != VT_UNKNOWN) return nullptr;
    return reinterpret_cast<IUnknown*>(static_cast<uintptr_t>(m_value));
}

// The VARIANT only borrows the wrapper's value: callers must not clear it. It mirrors Create,
// putting pointers into the pointer slot and all 8 stored bytes back otherwise.
void ComObject::PeekVariant(VARIANT& v) const {
    VariantInit(&v);
    V_VT(&v) = m_vt;
    if (Unknown() || m_vt == VT_BSTR || (m_vt & (VT_ARRAY | VT_BYREF)))
        V_BYREF(&v) = reinterpret_cast<void*>(static_cast<uintptr_t>(m_value));
    else
        memcpy(&V_I8(&v), &m_value, sizeof m_value);
}

// The array bit is tested before the by-reference bit, so VT_ARRAY|VT_BYREF gets the ComObjArray
// prototype. A VT_DISPATCH holding null is a ComValue, which keeps its calls away from IDispatch.
IObject* ComObject::GetBase() {
    if (m_vt & VT_ARRAY) return BuiltInPrototype(ClassId::ComObjArray);
    if (m_vt & VT_BYREF) return BuiltInPrototype(ClassId::ComValueRef);
    if (m_vt == VT_DISPATCH && m_value) return BuiltInPrototype(ClassId::ComObject);
    return BuiltInPrototype(ClassId::ComValue);
}

// The first call on an interface caches the coclass name, cut to kMaxTypeNameChars characters. An
// empty cached name, for example when there is no type info, is not looked up again; it falls back
// to the prototype's __Class, then to "ComValue". If the malloc fails, nothing is cached and the
// lookup is retried on the next call.
const Char* ComObject::TypeName() {
    if (!m_typeName && Unknown()) {
        Ref<ITypeInfo> info(GetClassTypeInfo(Unknown()));
        BSTR name = nullptr;
        if (info) (void)info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
        size_t n = name ? SysStringLen(name) : 0;
        if (n > kMaxTypeNameChars) n = kMaxTypeNameChars;
        if ((m_typeName = static_cast<Char*>(malloc((n + 1) * sizeof(Char))))) {
            if (n) wmemcpy(m_typeName, name, n);
            m_typeName[n] = 0;
        }
        SysFreeString(name);
    }
    if (m_typeName && *m_typeName) return m_typeName;
    ValueToken className;
    Object* proto = static_cast<Object*>(GetBase());
    if (proto && proto->GetOwnProp(L"__Class", className) && className.symbol == SymString) return className.marker;
    return L"ComValue";
}

// Only a non-null VT_DISPATCH is late-bound. Every other wrapper resolves members through its
// prototype.
Status ComObject::InvokeMember(CallResult& result, int flags, const Char* name, ValueToken& thisToken,
                               ValueToken** params, int paramCount) {
    if (m_vt != VT_DISPATCH || !m_value)
        return IObject::InvokeMember(result, flags, name, thisToken, params, paramCount);
    // The call may pump messages, and a handler may drop the last other reference.
    Ref<ComObject> keepAlive = Ref<ComObject>::Borrow(this);
    return InvokeDispatch(result, flags, name, params, paramCount);
}

// Resolves a DISPID, converts the arguments, invokes with a first dispatch kind, and retries once
// with a second kind on DISP_E_MEMBERNOTFOUND. It then writes by-reference values back and
// converts the result. An unknown name or a missing member returns NotHandled instead of raising.
Status ComObject::InvokeDispatch(CallResult& result, int flags, const Char* name, ValueToken** params,
                                 int paramCount) {
    auto* dispatch = reinterpret_cast<IDispatch*>(static_cast<uintptr_t>(m_value));
    const int kind = flags & InvokeKindMask;
    DISPID id = DISPID_VALUE;
    // An enumeration with no parameter, or with a count of at most 2, becomes DISPID_NEWENUM with
    // no arguments. name is still set so an error text can show it.
    if ((flags & InvokeEnum) && (paramCount == 0 || (paramCount == 1 && TokenToInt64(*params[0]) <= 2))) {
        id = DISPID_NEWENUM;
        name = L"_NewEnum";
        paramCount = 0;
    } else if (name) {
        LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
        HRESULT hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
        // Assigning to an unknown name asks IDispatchEx to create it (fdexNameEnsure), which lets
        // expando objects gain new properties. ComPtr releases the interface obtained from
        // QueryInterface.
        if (FAILED(hr) && kind == InvokeSet) {
            IDispatchEx* expando = nullptr;
            if (SUCCEEDED(dispatch->QueryInterface(kIIDDispatchEx, reinterpret_cast<void**>(&expando))) && expando) {
                ComPtr<IDispatchEx> owner(expando);
                BSTR b = SysAllocString(name);
                if (!b) return OutOfMemory();
                hr = expando->GetDispID(b, fdexNameEnsure, &id);
                SysFreeString(b);
            }
        }
        if (FAILED(hr)) {
            if (hr == DISP_E_UNKNOWNNAME || hr == DISP_E_MEMBERNOTFOUND) return Status::NotHandled;
            return RaiseComError(hr, nullptr, name);
        }
    }

    ComArgs args;
    if (!args.Reserve(paramCount)) return OutOfMemory();
    // Finish frees whatever was converted before the failure.
    if (!args.Convert(params, paramCount)) {
        (void)args.Finish();
        return OutOfMemory();
    }
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS dp = {args.args, nullptr, static_cast<UINT>(paramCount), 0};
    WORD first, retry = 0;
    // COM requires a put to name its value argument DISPID_PROPERTYPUT. args[0] is the last script
    // argument, which is the assigned value. An object value tries PROPERTYPUTREF first and
    // PROPERTYPUT second.
    if (kind == InvokeSet) {
        dp.rgdispidNamedArgs = &putId;
        dp.cNamedArgs = 1;
        const VARTYPE valueType = V_VT(&args.args[0]);
        if (valueType == VT_DISPATCH || valueType == VT_UNKNOWN) {
            first = DISPATCH_PROPERTYPUTREF;
            retry = DISPATCH_PROPERTYPUT;
        } else {
            first = DISPATCH_PROPERTYPUT;
        }
    } else {
        // A call such as obj.Count() on a property-only member first fails DISPATCH_METHOD with
        // DISP_E_MEMBERNOTFOUND, then succeeds on the retry with METHOD|PROPERTYGET.
        first = kind == InvokeGet ? DISPATCH_PROPERTYGET : DISPATCH_METHOD;
        retry = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
    }
    VARIANT answer;
    VariantInit(&answer);
    EXCEPINFO exception;
    memset(&exception, 0, sizeof exception);
    UINT argError = 0;
    HRESULT hr = dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, first, &dp, &answer, &exception, &argError);
    if (hr == DISP_E_MEMBERNOTFOUND && retry)
        hr = dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, retry, &dp, &answer, &exception, &argError);
    // Finish runs before hr is checked, so by-reference values are written back and temps freed on
    // success and failure alike.
    Status written = args.Finish();
    if (FAILED(hr)) {
        VariantClear(&answer);
        if (hr == DISP_E_UNKNOWNNAME || hr == DISP_E_MEMBERNOTFOUND) return Status::NotHandled;
        return RaiseComError(hr, &exception, name);
    }
    // A put discards any answer; only a failed write-back is reported.
    if (kind == InvokeSet) {
        VariantClear(&answer);
        return written;
    }
    // A failed write-back is reported instead of the result.
    BRM_TRY(written);
    return VariantToResult(answer, result);
}

Status ComObject::Member(CallResult& result, int identity, int invokeKind, ValueToken** params, int paramCount) {
    switch (identity) {
    case kPtr: {
        // Pointer types for Ptr are interfaces, arrays and by-reference values. A VT_BSTR wrapper
        // is not among them, so reading its Ptr raises InvalidUsage.
        const bool pointerType = m_vt == VT_DISPATCH || m_vt == VT_UNKNOWN || (m_vt & (VT_ARRAY | VT_BYREF));
        if (invokeKind == InvokeGet) {
            if (!pointerType) return RaiseMsg(ClassId::Error, Msg::InvalidUsage);
            result.value.SetInteger(m_value);
            return Status::Ok;
        }
        // Ptr can be set only on an interface-typed wrapper that currently holds null, so no held
        // reference is overwritten. The destructor later releases whatever pointer Unknown() then
        // returns.
        if (!Unknown() && (m_vt == VT_DISPATCH || m_vt == VT_UNKNOWN)) {
            if (TokenIsNumeric(*params[0]) == NumericKind::None) return RaiseTypeError(L"Number", *params[0]);
            m_value = TokenToInt64(*params[0]);
            return Status::Ok;
        }
        return RaiseMsg(ClassId::Error, Msg::InvalidUsage);
    }
    // For a get, VariantCopyInd makes an owned copy of the referenced value: a BSTR is duplicated
    // and an interface referenced.
    case kRefItem: {
        VARIANT ref;
        PeekVariant(ref);
        const VARTYPE base = static_cast<VARTYPE>(m_vt & ~VT_BYREF);
        if (invokeKind == InvokeGet) {
            VARIANT value;
            VariantInit(&value);
            HRESULT hr = VariantCopyInd(&value, &ref);
            if (FAILED(hr)) return RaiseComError(hr);
            return VariantToResult(value, result);
        }
        VARIANT value;
        HRESULT hr = ValueToTypedVariant(*params[0], base, value);
        // After conversion, any type that ByRefSize cannot size, other than VT_VARIANT, is refused
        // and the converted value cleared.
        if (SUCCEEDED(hr) && base != VT_VARIANT && !ByRefSize(base)) hr = DISP_E_BADVARTYPE;
        if (FAILED(hr)) {
            VariantClear(&value);
            return RaiseComError(hr);
        }
        void* target = V_BYREF(&ref);
        // The referenced VARIANT's old contents are cleared before the new bytes move in, and
        // value is not cleared afterwards.
        if (base == VT_VARIANT) {
            VariantClear(static_cast<VARIANT*>(target));
            memcpy(target, &value, sizeof value);  // the referenced VARIANT owns the value now
            return Status::Ok;
        }
        // The old BSTR or interface in the slot is freed first. Then only ByRefSize(base) bytes
        // are copied, so a VT_I2 target receives 2 bytes.
        if (base == VT_BSTR) SysFreeString(*static_cast<BSTR*>(target));
        else if (base == VT_DISPATCH || base == VT_UNKNOWN) {
            if (IUnknown* old = *static_cast<IUnknown**>(target)) old->Release();  // owned by the referenced slot
        }
        memcpy(target, &V_I8(&value), ByRefSize(base));  // the BSTR or interface moves with the bytes
        return Status::Ok;
    }
    case kArrayItem: return ArrayItem(result, invokeKind, params, paramCount);
    case kArrayEnum: {
        // A null enumerator returns Fail; no error is raised here.
        IObject* e = CreateComArrayEnum(this);
        if (!e) return Status::Fail;
        result.value.SetObject(e);
        return Status::Ok;
    }
    // SafeArrayCopy makes a deep copy. The new wrapper, with the same type, owns it through
    // kOwnsValue. If the wrapper cannot be allocated, the copy is destroyed.
    case kClone: {
        SAFEARRAY* copy = nullptr;
        HRESULT hr = SafeArrayCopy(Array(), &copy);
        if (FAILED(hr)) return RaiseComError(hr);
        VARIANT v;
        VariantInit(&v);
        V_VT(&v) = m_vt;
        V_ARRAY(&v) = copy;
        ComObject* w = Create(v, kOwnsValue);
        if (!w) SafeArrayDestroy(copy);
        return ReturnWrapper(result, w);
    }
    // Dimensions are 1-based and default to 1. A number outside the array's dimensions, including
    // a negative one turned into a huge UINT, fails in the SafeArray call and is raised as a COM
    // error.
    case kMaxIndex:
    case kMinIndex: {
        UINT dim = 1;
        if (IsGiven(params, paramCount, 0)) {
            if (TokenIsNumeric(*params[0]) == NumericKind::None) return RaiseParamTypeError(0, L"Number", *params[0]);
            dim = static_cast<UINT>(TokenToInt64(*params[0]));
        }
        LONG bound = 0;
        HRESULT hr = identity == kMaxIndex ? SafeArrayGetUBound(Array(), dim, &bound)
                                           : SafeArrayGetLBound(Array(), dim, &bound);
        if (FAILED(hr)) return RaiseComError(hr);
        result.value.SetInteger(bound);
        return Status::Ok;
    }
    }
    // Reached only by an identity that no table uses.
    return Status::Ok;
}

// For a set, params[0] is the value and the indexes follow; for a get, every parameter is an
// index. For example, arr[1, 2] := x on a 2-D array has paramCount 3 and given 2.
Status ComObject::ArrayItem(CallResult& result, int invokeKind, ValueToken** params, int paramCount) {
    SAFEARRAY* array = Array();
    const bool set = invokeKind == InvokeSet;
    ValueToken** indexes = set ? params + 1 : params;
    const int given = set ? paramCount - 1 : paramCount;
    const UINT dims = SafeArrayGetDim(array);
    // This check comes before the loop because at holds only kMaxArrayDims indexes.
    if (static_cast<UINT>(given) != dims || dims > kMaxArrayDims)
        return RaiseMsg(ClassId::ValueError, Msg::InvalidParams);
    LONG at[kMaxArrayDims];
    for (int i = 0; i < given; ++i) {
        if (TokenIsNumeric(*indexes[i]) == NumericKind::None) return RaiseTypeError(L"Number", *indexes[i]);
        at[i] = static_cast<LONG>(TokenToInt64(*indexes[i]));
    }
    // An index outside the bounds is refused before any element address is formed.
    for (UINT d = 0; d < dims; ++d) {
        // The defaults make an empty range, so a dimension whose bounds cannot be read rejects
        // every index.
        LONG lower = 0, upper = -1;
        (void)SafeArrayGetLBound(array, d + 1, &lower);
        (void)SafeArrayGetUBound(array, d + 1, &upper);
        if (TokenToInt64(*indexes[d]) < lower || TokenToInt64(*indexes[d]) > upper)
            return RaiseMsg(ClassId::IndexError, Msg::InvalidIndex);
    }
    // The element type is the wrapper's type with its VT_ARRAY and VT_BYREF bits removed.
    const VARTYPE vt = static_cast<VARTYPE>(m_vt & VT_TYPEMASK);
    // The lock keeps the element address valid while it is used; every path after it reaches the
    // unlock.
    HRESULT hr = SafeArrayLock(array);
    if (FAILED(hr)) return RaiseComError(hr);
    void* element = nullptr;
    hr = SafeArrayPtrOfIndex(array, at, &element);
    VARIANT value;
    VariantInit(&value);
    if (SUCCEEDED(hr) && !set) {
        // A VT_VARIANT element is copied whole. Any other element is viewed through a by-reference
        // VARIANT, so VariantCopyInd yields an owned copy.
        if (vt == VT_VARIANT) {
            hr = VariantCopy(&value, static_cast<VARIANT*>(element));
        } else {
            VARIANT view;
            VariantInit(&view);
            V_VT(&view) = static_cast<VARTYPE>(vt | VT_BYREF);
            V_BYREF(&view) = element;
            hr = VariantCopyInd(&value, &view);
        }
    } else if (SUCCEEDED(hr)) {
        // The assigned value is params[0], converted to the element type.
        hr = ValueToTypedVariant(*params[0], vt, value);
        if (SUCCEEDED(hr) && vt != VT_VARIANT && !ByRefSize(vt)) hr = DISP_E_BADVARTYPE;
        if (SUCCEEDED(hr)) {
            if (vt == VT_VARIANT) {
                VariantClear(static_cast<VARIANT*>(element));
                memcpy(element, &value, sizeof value);
            } else {
                // The element's old BSTR or interface is freed first. Then cbElements bytes, the
                // array's own element size, are copied.
                if (vt == VT_BSTR) SysFreeString(*static_cast<BSTR*>(element));
                else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
                    if (IUnknown* old = *static_cast<IUnknown**>(element)) old->Release();  // owned by the element
                }
                memcpy(element, &V_I8(&value), array->cbElements);
            }
            V_VT(&value) = VT_EMPTY;  // the element owns it now
        }
    }
    (void)SafeArrayUnlock(array);
    // Reached after the unlock, so a failure here leaves the array unlocked.
    if (FAILED(hr)) {
        VariantClear(&value);
        return RaiseComError(hr);
    }
    if (set) return Status::Ok;
    return VariantToResult(value, result);
}

// Accepts an object token or a variable holding an object; any other value gives null, as does an
// object that is not a wrapper.
ComObject* AsComObject(const ValueToken& value) {
    IObject* o = value.symbol == SymObject                           ? value.object
                 : value.symbol == SymVariable && value.var->IsObject() ? value.var->Object()
                                                                       : nullptr;
    return dynamic_cast<ComObject*>(o);
}

namespace {

// ComValue(VarType, Value [, Flags])
Status ComValueCall(CallResult& result, ValueToken** params, int count) {
    // params[0] is not read: VarType, Value and Flags are params[1] to params[3], so error
    // positions are reported one lower.
    if (TokenIsNumeric(*params[1]) == NumericKind::None) return RaiseParamTypeError(0, L"Number", *params[1]);
    int64_t flags = 0;
    if (IsGiven(params, count, 3)) {
        if (TokenIsNumeric(*params[3]) == NumericKind::None) return RaiseParamTypeError(2, L"Number", *params[3]);
        flags = TokenToInt64(*params[3]);
    }
    const auto vt = static_cast<VARTYPE>(TokenToInt64(*params[1]));
    ValueToken value = *params[2];
    // A variable is replaced by its value, so the tests below see the real type.
    if (value.symbol == SymVariable && !value.var->IsUnset()) params[2]->var->ToToken(value);
    VARIANT v;
    VariantInit(&v);
    // An Integer given for a pointer type is the pointer itself, which the script keeps owning; an
    // interface gets a reference of the wrapper's own, which the wrapper releases.
    if (value.symbol == SymInteger && (vt == VT_BSTR || vt == VT_DISPATCH || vt == VT_UNKNOWN || (vt & (VT_ARRAY | VT_BYREF)))) {
        // An address below 64 KB is never a valid one: the wrapper would read through it later. A null
        // interface stays possible (its Ptr may be set afterwards), and so does a null BSTR (an empty text).
        const bool nullAllowed = vt == VT_BSTR || vt == VT_DISPATCH || vt == VT_UNKNOWN;
        const auto address = static_cast<uintptr_t>(value.valueInt64);
        if (address < kLowestValidAddress && !(nullAllowed && address == 0)) return RaiseParamError(1, value);
        V_VT(&v) = vt;
        V_BYREF(&v) = reinterpret_cast<void*>(address);
        // owned: by the wrapper made below
        if ((vt == VT_DISPATCH || vt == VT_UNKNOWN) && address) V_UNKNOWN(&v)->AddRef();
    } else {
        // A BSTR produced by conversion belongs to the wrapper, so kOwnsValue is added and the
        // destructor frees it. A BSTR passed as an Integer pointer stays the script's unless Flags
        // says otherwise.
        HRESULT hr = ValueToTypedVariant(value, vt, v);
        if (FAILED(hr)) {
            VariantClear(&v);
            return RaiseComError(hr);
        }
        if (V_VT(&v) == VT_BSTR) flags |= ComObject::kOwnsValue;
    }
    ComObject* w = ComObject::Create(v, static_cast<uint16_t>(flags));
    // A failed wrapper allocation clears v, releasing the AddRef above or freeing a converted
    // BSTR.
    if (!w) VariantClear(&v);
    return ReturnWrapper(result, w);
}

// Text of a parameter as a GUID or ProgID. False: the text does not fit.
bool ParamText(const ValueToken& t, Char* buffer, size_t capacity) {
    // A negative length means the length is unknown, so it is measured. The check against capacity
    // leaves room for the terminator.
    Char scratch[kScratchChars];
    int32_t length = 0;
    const Char* text = TokenToString(t, scratch, &length);
    if (length < 0) length = static_cast<int32_t>(wcslen(text));
    if (static_cast<size_t>(length) >= capacity) return false;
    wmemcpy(buffer, text, static_cast<size_t>(length));
    buffer[length] = 0;
    return true;
}

// ComObject(CLSID [, IID])
Status ComObjectCall(CallResult& result, ValueToken** params, int count) {
    // Text starting with '{' is parsed as a CLSID; anything else is taken as a ProgID. The IID
    // defaults to IDispatch. The instance may be in-process, local or remote, and the wrapper
    // takes over the reference CoCreateInstance returns.
    Char text[kScratchChars];
    CLSID clsid;
    // A name of any length goes to the system, which answers for it (an unknown class, whatever its length).
    const Char* name = TokenToString(*params[1], text);
    HRESULT hr = name[0] == L'{' ? CLSIDFromString(name, &clsid) : CLSIDFromProgID(name, &clsid);
    if (FAILED(hr)) return RaiseComError(hr);
    IID iid = IID_IDispatch;
    if (IsGiven(params, count, 2)) {
        if (!ParamText(*params[2], text, kScratchChars)) return RaiseParamError(1, *params[2]);
        if (FAILED(hr = IIDFromString(text, &iid))) return RaiseComError(hr);
    }
    IUnknown* object = nullptr;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER, iid,
                          reinterpret_cast<void**>(&object));
    if (FAILED(hr)) return RaiseComError(hr);
    return ReturnWrapper(result, ComObject::Create(object, IsEqualIID(iid, IID_IDispatch) ? VT_DISPATCH : VT_UNKNOWN));
}

// ComObjArray(VarType, Count1 [, Count2, ...])
Status ComObjArrayCall(CallResult& result, ValueToken** params, int count) {
    // Every given parameter must be numeric. callMaxParams keeps dims at or below kMaxArrayDims,
    // so bounds cannot overflow. Each dimension's lower bound is 0.
    for (int i = 1; i < count; ++i)
        if (TokenIsNumeric(*params[i]) == NumericKind::None) return RaiseParamTypeError(i - 1, L"Number", *params[i]);
    const auto vt = static_cast<VARTYPE>(TokenToInt64(*params[1]));
    SAFEARRAYBOUND bounds[kMaxArrayDims];
    const int dims = count - 2;
    for (int d = 0; d < dims; ++d) {
        bounds[d].cElements = static_cast<ULONG>(TokenToInt64(*params[d + 2]));
        bounds[d].lLbound = 0;
    }
    SAFEARRAY* array = SafeArrayCreate(vt, static_cast<UINT>(dims), bounds);
    if (array) {
        // The system computes the block's size in 32 bits: counts whose product overflows there would get
        // a block far smaller than the bounds say, and element access would reach memory beyond it.
        uint64_t bytes = array->cbElements;
        // The loop stops once the product is past 32 bits. For example, VARIANT elements of 16
        // bytes times 65536 times 65536 make 2^36 and are refused.
        for (int d = 0; d < dims && bytes <= UINT32_MAX; ++d) bytes *= bounds[d].cElements;
        if (bytes > UINT32_MAX) {
            SafeArrayDestroy(array);
            array = nullptr;
        }
    }
    if (!array) {
        // A null array for a type SafeArrayCreate accepts, VT_I2 through VT_DECIMAL or VT_I1
        // through VT_UINT, is taken as lack of memory. Any other type is reported as a bad
        // VarType.
        if ((vt >= 2 && vt <= 14) || (vt >= 16 && vt <= 23)) return OutOfMemory();
        return RaiseParamError(0, *params[1]);
    }
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = static_cast<VARTYPE>(vt | VT_ARRAY);
    V_ARRAY(&v) = array;
    ComObject* w = ComObject::Create(v, ComObject::kOwnsValue);
    if (!w) SafeArrayDestroy(array);
    return ReturnWrapper(result, w);
}

}  // namespace

void RegisterComClasses() {
    // These conversion hooks are installed before any class is registered.
    g_variantConversions = {VariantToValue, VariantToVar, ValueToVariant};
    constexpr int valueCount = static_cast<int>(sizeof(kComValueMembers) / sizeof(kComValueMembers[0]));
    constexpr int refCount = static_cast<int>(sizeof(kComValueRefMembers) / sizeof(kComValueRefMembers[0]));
    constexpr int arrayCount = static_cast<int>(sizeof(kComObjArrayMembers) / sizeof(kComObjArrayMembers[0]));
    NativeClassDef value{kComValueMembers, valueCount, nullptr};
    value.call = ComValueCall;
    value.callMinParams = 3;
    value.callMaxParams = 4;
    RegisterNativeClass(ClassId::ComValue, value);
    // ComObject has no member table: its members go through InvokeMember and IDispatch.
    NativeClassDef object{nullptr, 0, nullptr};
    object.call = ComObjectCall;
    object.callMinParams = 2;
    object.callMaxParams = 3;
    RegisterNativeClass(ClassId::ComObject, object);
    NativeClassDef array{kComObjArrayMembers, arrayCount, nullptr};
    array.call = ComObjArrayCall;
    array.callMinParams = 3;
    // The limit counts the two leading parameters plus one count per dimension, which caps
    // dimensions at kMaxArrayDims.
    array.callMaxParams = 2 + kMaxArrayDims;
    RegisterNativeClass(ClassId::ComObjArray, array);
    // ComValueRef has members but no call, so it has no constructor of its own.
    RegisterNativeClass(ClassId::ComValueRef, {kComValueRefMembers, refCount, nullptr});
}

// --- The global functions ---

namespace {

// The wrapper a parameter must be: the type error requiring "ComValue" otherwise.
Status RequireWrapper(ValueToken** params, int i, ComObject*& w) {
    // On failure w is null and a type error naming ComValue is raised.
    w = AsComObject(*params[i]);
    return w ? Status::Ok : RaiseParamTypeError(i, L"ComValue", *params[i]);
}

// Text of the type information: its name, or its GUID as text.
Status TypeInfoText(CallResult& result, ITypeInfo* info, bool guid) {
    // Takes over the reference to info in every outcome. StringFromGUID2 counts the terminator,
    // hence n-1. A failed lookup leaves the result unchanged and returns Ok.
    ComPtr<ITypeInfo> owner(info);
    if (guid) {
        TYPEATTR* attr = nullptr;
        if (FAILED(info->GetTypeAttr(&attr))) return Status::Ok;
        int n = StringFromGUID2(attr->guid, result.buffer, kScratchChars);
        info->ReleaseTypeAttr(attr);
        if (n > 0) result.value.SetString(result.buffer, n - 1);
        return Status::Ok;
    }
    BSTR name = nullptr;
    if (FAILED(info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr)) || !name) return Status::Ok;
    Status st = result.SetText(name, SysStringLen(name));
    SysFreeString(name);
    return st;
}

// A wrapper for an interface found for a script (VT_DISPATCH when the IID asked for was IID_IDispatch).
Status ReturnInterface(CallResult& result, IUnknown* object, const IID& iid) {
    // Takes over the caller's reference to object; Create releases it if the wrapper cannot be
    // made.
    return ReturnWrapper(result, ComObject::Create(object, IsEqualIID(iid, IID_IDispatch) ? VT_DISPATCH : VT_UNKNOWN));
}

}  // namespace

// ComObjActive(CLSID)
Status BifComObjActive(CallResult& result, ValueToken** params, int) {
    // Only a CLSID in GUID text is accepted here, not a ProgID. The running object's IUnknown is
    // released by owner once its IDispatch reference has been obtained; the wrapper keeps that
    // IDispatch reference.
    Char text[kScratchChars];
    if (!ParamText(*params[0], text, kScratchChars)) return RaiseParamError(0, *params[0]);
    CLSID clsid;
    HRESULT hr = CLSIDFromString(text, &clsid);
    IUnknown* active = nullptr;
    if (SUCCEEDED(hr)) hr = GetActiveObject(clsid, nullptr, &active);
    if (FAILED(hr)) return RaiseComError(hr);
    ComPtr<IUnknown> owner(active);
    IDispatch* dispatch = nullptr;
    if (FAILED(hr = active->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)))) return RaiseComError(hr);
    return ReturnInterface(result, dispatch, IID_IDispatch);
}

// ComObjFlags(ComObj [, NewFlags, Mask])
Status BifComObjFlags(CallResult& result, ValueToken** params, int count) {
    // With no NewFlags the flags are only read. With a Mask, the flags become (NewFlags & Mask) |
    // (old & ~Mask); flags 3, NewFlags 0 and Mask 1 give 2. Without a Mask, a negative NewFlags
    // clears the bits of its negation, so -2 clears bit value 2, and a positive one sets its bits.
    // The result is always the new flags.
    ComObject* w;
    BRM_TRY(RequireWrapper(params, 0, w));
    for (int i = 1; i < count; ++i)
        if (IsGiven(params, count, i) && TokenIsNumeric(*params[i]) == NumericKind::None)
            return RaiseParamTypeError(i, L"Number", *params[i]);
    uint16_t flags = w->Flags();
    if (IsGiven(params, count, 1)) {
        const int64_t given = TokenToInt64(*params[1]);
        if (IsGiven(params, count, 2)) {
            const auto mask = static_cast<uint16_t>(TokenToInt64(*params[2]));
            flags = static_cast<uint16_t>((static_cast<uint16_t>(given) & mask) | (flags & ~mask));
        } else if (given < 0) {
            flags = static_cast<uint16_t>(flags & ~static_cast<uint16_t>(-given));
        } else {
            flags = static_cast<uint16_t>(flags | static_cast<uint16_t>(given));
        }
        w->SetFlags(flags);
    }
    result.value.SetInteger(flags);
    return Status::Ok;
}

// ComObjFromPtr(Ptr): the wrapper takes over the reference.
Status BifComObjFromPtr(CallResult& result, ValueToken** params, int) {
    if (TokenIsNumeric(*params[0]) == NumericKind::None) return RaiseParamTypeError(0, L"Number", *params[0]);
    auto* unknown = reinterpret_cast<IUnknown*>(static_cast<uintptr_t>(TokenToInt64(*params[0])));
    // Zero, and any other address in the never-mapped first 64 KB: a call through it would crash.
    if (reinterpret_cast<uintptr_t>(unknown) < kLowestValidAddress) return RaiseParamError(0, *params[0]);
    // When IDispatch is available the wrapper holds that reference instead. Otherwise it keeps the
    // given one as VT_UNKNOWN.
    IDispatch* dispatch = nullptr;
    if (SUCCEEDED(unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))) && dispatch) {
        unknown->Release();  // the caller's reference, given up for the IDispatch one
        return ReturnInterface(result, dispatch, IID_IDispatch);
    }
    return ReturnInterface(result, unknown, IID_IUnknown);
}

// ComObjGet(Name)
Status BifComObjGet(CallResult& result, ValueToken** params, int) {
    Char scratch[kScratchChars];
    int32_t length = 0;
    const Char* text = TokenToString(*params[0], scratch, &length);
    // The text is copied into a terminated string and resolved by CoGetObject as a display name,
    // asking for IDispatch.
    std::wstring name(text, length < 0 ? wcslen(text) : static_cast<size_t>(length));
    IDispatch* dispatch = nullptr;
    HRESULT hr = CoGetObject(name.c_str(), nullptr, IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    if (FAILED(hr)) return RaiseComError(hr);
    return ReturnInterface(result, dispatch, IID_IDispatch);
}

// ComObjQuery(ComObj, [SID,] IID)
Status BifComObjQuery(CallResult& result, ValueToken** params, int count) {
    IUnknown* object = nullptr;
    // The object may be a wrapper, another object whose buffer pointer is used, or an Integer
    // address. A wrapper of a non-interface type gives null and is refused below.
    if (ComObject* w = AsComObject(*params[0])) {
        object = w->Unknown();
    } else if (TokenKind(*params[0]) == SymObject) {
        uintptr_t ptr = 0;
        IObject* o = params[0]->symbol == SymObject ? params[0]->object : params[0]->var->Object();
        BRM_TRY(GetBufferPtr(o, ptr));
        object = reinterpret_cast<IUnknown*>(ptr);
    } else {
        object = reinterpret_cast<IUnknown*>(static_cast<uintptr_t>(TokenToInt64(*params[0])));
    }
    if (reinterpret_cast<uintptr_t>(object) < kLowestValidAddress) return RaiseParamError(0, *params[0]);
    Char text[kScratchChars];
    IID ids[2];
    // With three parameters, the first text is a service ID and the second an IID, resolved
    // through IServiceProvider::QueryService. With two, the only text is an IID for
    // QueryInterface.
    const int given = count >= 3 ? 2 : 1;
    for (int i = 0; i < given; ++i) {
        if (!ParamText(*params[i + 1], text, kScratchChars)) return RaiseParamError(i + 1, *params[i + 1]);
        HRESULT hr = IIDFromString(text, &ids[i]);
        if (FAILED(hr)) return RaiseComError(hr);
    }
    const IID& iid = ids[given - 1];
    IUnknown* found = nullptr;
    HRESULT hr;
    if (given == 1) {
        hr = object->QueryInterface(iid, reinterpret_cast<void**>(&found));
    } else {
        Ref<IServiceProvider> provider;
        hr = object->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(provider.Receive()));
        if (SUCCEEDED(hr)) hr = provider->QueryService(ids[0], iid, reinterpret_cast<void**>(&found));
    }
    // A success without a pointer is reported as E_NOINTERFACE. On success the wrapper takes over
    // the new reference.
    if (FAILED(hr) || !found) return RaiseComError(FAILED(hr) ? hr : E_NOINTERFACE);
    return ReturnInterface(result, found, iid);
}

// ComObjType(ComObj [, InfoType])
Status BifComObjType(CallResult& result, ValueToken** params, int count) {
    // Without InfoType the result is the wrapper's VarType, or an empty string when the parameter
    // is not a wrapper.
    ComObject* w = AsComObject(*params[0]);
    result.value.SetString(L"", 0);
    if (!IsGiven(params, count, 1)) {
        if (w) result.value.SetInteger(w->Type());
        return Status::Ok;
    }
    Char scratch[kScratchChars];
    const Char* infoType = TokenToString(*params[1], scratch);
    // The first letter, lowercased by |0x20, chooses class type info for "Class" and "CLSID".
    // "Name" and "IID" use the interface's own type info, which only VT_DISPATCH provides.
    const bool ofClass = (*infoType | 0x20) == L'c';
    bool guid;
    if (!_wcsicmp(infoType, L"Name") || !_wcsicmp(infoType, L"Class")) guid = false;
    else if (!_wcsicmp(infoType, L"IID") || !_wcsicmp(infoType, L"CLSID")) guid = true;
    else return RaiseParamError(1, *params[1]);
    if (!w || !w->Unknown()) return Status::Ok;
    ITypeInfo* info = nullptr;
    if (ofClass) {
        info = GetClassTypeInfo(w->Unknown());
    } else if (w->Type() == VT_DISPATCH) {
        if (FAILED(static_cast<IDispatch*>(w->Unknown())->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info))) info = nullptr;
    }
    if (!info) return Status::Ok;
    return TypeInfoText(result, info, guid);
}

// ComObjValue(ComObj)
Status BifComObjValue(CallResult& result, ValueToken** params, int) {
    // Returns the raw stored 64 bits whatever the type: a pointer, or the value bytes Create kept.
    ComObject* w;
    BRM_TRY(RequireWrapper(params, 0, w));
    result.value.SetInteger(w->Value());
    return Status::Ok;
}

}  // namespace brm
