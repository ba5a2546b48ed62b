// The conversions between VARIANTs and script values in both directions, the COM error text, and the search
// for an object's coclass type information. Shared by the COM wrappers and by the COM face of script objects.
#pragma once
#include <oaidl.h>
#include "expr/ValueToken.h"
#include "objects/IObject.h"
#include "objects/VariantValue.h"

namespace brm {

struct Var;

// S_OK, or E_OUTOFMEMORY when a wrapper could not be made (the VARIANT is then left as it was).
HRESULT VariantToValue(VARIANT& v, VariantValue& out, VariantUse use);
// The value of a VARIANT it takes over as a call's result; raises "Out of memory.".
Status VariantToResult(VARIANT& v, CallResult& result);
// Stores a VARIANT's value in a variable; raises "Out of memory.".
Status VariantToVar(VARIANT& v, Var& var, VariantUse use);

// Fills out (initialised here) from a value; the caller clears it. A wrapper's owned BSTR or SAFEARRAY is
// copied; one it does not own is copied too unless `shared` is given, which then says whether out holds a
// value that is someone else's and must not be cleared. E_OUTOFMEMORY on failure.
HRESULT ValueToVariant(const ValueToken& value, VARIANT& out, bool* shared = nullptr);
// The value converted to the type vt (element and by-reference stores, ComValue); DISP_E_BADVARTYPE for a
// type the conversion cannot make.
HRESULT ValueToTypedVariant(const ValueToken& value, VARTYPE vt, VARIANT& out);

// Raises the COM error for hr as an Error: "(0x%X) " and the system's text, then the exception record's
// description and source for DISP_E_EXCEPTION (info may be null; its strings are freed).
Status RaiseComError(HRESULT hr, EXCEPINFO* info = nullptr, const Char* extra = nullptr);

// The coclass type information of an object (IProvideClassInfo, else the type library of its IDispatch
// type information searched for a coclass implementing that interface). Null when none is found.
ITypeInfo* GetClassTypeInfo(IUnknown* object);

// Owning pointer of a COM interface (Ref works for anything with AddRef and Release).
template <class T>
using ComPtr = Ref<T>;

}  // namespace brm
