// VARIANT to value and value to VARIANT, the COM error text and the coclass search.
#include "interop/ComVariant.h"
#include <ocidl.h>
#include <string>
#include "base/UniqueHandle.h"
#include "exec/Raise.h"
#include "expr/Conversions.h"
#include "expr/Var.h"
#include "interop/ComEnum.h"
#include "interop/ComObject.h"
#include "lib/StringFunctions.h"

namespace brm {

namespace {

// {65074F7F-63C0-304E-AF0A-D51741CB4A8D}: an object that offers it is wrapped through it, as a dispatch.
const IID kIIDManagedDispatch = {0x65074F7F, 0x63C0, 0x304E, {0xAF, 0x0A, 0xD5, 0x17, 0x41, 0xCB, 0x4A, 0x8D}};

// The types the value conversion makes directly; anything else is changed to text.
bool IsIntegerType(VARTYPE vt) {
    switch (vt) {
    case VT_I2: case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
        return true;
    default: return false;
    }
}

// Wraps the VARIANT's value as it stands; with Take it marks a BSTR or SAFEARRAY as the wrapper's
// to free, and with Borrow it only adds an interface reference, so the wrapper and the VARIANT
// each release their own.
HRESULT Wrap(VARIANT& v, VariantValue& out, VariantUse use) {
    uint16_t flags = 0;
    if (use == VariantUse::Take && ((V_VT(&v) & VT_ARRAY) || V_VT(&v) == VT_BSTR)) flags = ComObject::kOwnsValue;
    ComObject* w = ComObject::Create(v, flags);
    if (!w) return E_OUTOFMEMORY;
    if (use == VariantUse::Borrow) {
        if (IUnknown* u = w->Unknown()) u->AddRef();  // owned: the wrapper's; the VARIANT keeps its own
    } else {
        // Emptying the VARIANT after taking it keeps a later VariantClear from freeing what the
        // wrapper now holds.
        V_VT(&v) = VT_EMPTY;
    }
    out.object = Ref<IObject>(w);
    out.token.SetObject(w);
    return S_OK;
}

// An interface as a value: the program's own object itself, an enumerator, or a wrapper.
HRESULT InterfaceToValue(VARIANT& v, VariantValue& out, VariantUse use) {
    // Both interface types share the same data member, so either accessor reads the same pointer.
    IUnknown* unknown = V_VT(&v) == VT_DISPATCH ? V_DISPATCH(&v) : V_UNKNOWN(&v);
    // The value found for the interface (a new reference, or null when out of memory) replaces it.
    const auto become = [&](IObject* value) -> HRESULT {
        if (!value) return E_OUTOFMEMORY;
        if (use == VariantUse::Take) {
            if (unknown) unknown->Release();  // the VARIANT's reference, which the value replaces
            V_VT(&v) = VT_EMPTY;
        }
        out.object = Ref<IObject>(value);
        out.token.SetObject(value);
        return S_OK;
    };
    if (!unknown) {
        // A null interface becomes an empty value; with Take the VARIANT is still emptied so its
        // owner's clear has nothing to release.
        if (use == VariantUse::Take) V_VT(&v) = VT_EMPTY;
        return S_OK;
    }
    IObject* own = nullptr;
    // An interface of the program's own object is unwrapped back to that object, using the
    // reference QueryInterface added; become then drops the VARIANT's reference under Take.
    if (SUCCEEDED(unknown->QueryInterface(IID_IObject, reinterpret_cast<void**>(&own))) && own) return become(own);
    // The enumerator and the managed dispatch checks are made only for VT_UNKNOWN; a VT_DISPATCH
    // that is not the program's own object is wrapped as it is.
    if (V_VT(&v) == VT_UNKNOWN) {
        IEnumVARIANT* items = nullptr;
        if (SUCCEEDED(unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&items))) && items)
            return become(CreateComEnum(items));
        IUnknown* managed = nullptr;
        // The pointer QueryInterface returned, already referenced once, becomes a VT_DISPATCH
        // wrapper in place of the original VT_UNKNOWN.
        if (SUCCEEDED(unknown->QueryInterface(kIIDManagedDispatch, reinterpret_cast<void**>(&managed))) && managed)
            return become(ComObject::Create(managed, VT_DISPATCH));
    }
    return Wrap(v, out, use);
}

HRESULT ToText(VARIANT& v, VariantValue& out, VariantUse use) {
    VARIANT text;
    VariantInit(&text);
    // A type the system cannot turn into text is kept as a wrapper instead of failing.
    if (FAILED(VariantChangeType(&text, &v, 0, VT_BSTR))) return Wrap(v, out, use);
    if (use == VariantUse::Take) VariantClear(&v);
    out.text = V_BSTR(&text);
    // A null BSTR has length 0 and is given as empty text.
    out.token.SetString(out.text ? out.text : L"", static_cast<int32_t>(SysStringLen(out.text)));
    return S_OK;
}

// One reference or one owned BSTR that a VARIANT made for a value holds.
HRESULT WrapperToVariant(ComObject* w, VARIANT& out, bool* shared) {
    // PeekVariant only shares the wrapper's value, so whatever the VARIANT must own is added
    // below.
    w->PeekVariant(out);
    if (IUnknown* u = w->Unknown()) {
        u->AddRef();  // owned: by the VARIANT, cleared by whoever receives it
        return S_OK;
    }
    // A copy is made when the wrapper owns its value, or when the caller gave no shared flag and
    // so will clear the VARIANT as its own.
    const bool copy = (w->Flags() & ComObject::kOwnsValue) || !shared;
    if (V_VT(&out) == VT_BSTR && copy) {
        BSTR b = V_BSTR(&out);
        // The copy replaces the shared pointer in place; a null BSTR stays null and needs no copy.
        if (b && !(V_BSTR(&out) = SysAllocStringLen(b, SysStringLen(b)))) {
            V_VT(&out) = VT_EMPTY;
            return E_OUTOFMEMORY;
        }
    } else if ((V_VT(&out) & VT_ARRAY) && copy) {
        SAFEARRAY* a = V_ARRAY(&out);
        // SafeArrayCopy writes the new array straight into the VARIANT, over the shared one.
        if (a && FAILED(SafeArrayCopy(a, &V_ARRAY(&out)))) {
            V_VT(&out) = VT_EMPTY;
            return E_OUTOFMEMORY;
        }
    } else if (shared && (V_VT(&out) == VT_BSTR || (V_VT(&out) & VT_ARRAY))) {
        *shared = true;
    }
    return S_OK;
}

// Appends the system's text for a code, without its line end.
void AppendSystemText(std::wstring& text, DWORD code) {
    LocalMem<wchar_t> buffer;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(buffer.Receive()), 0, nullptr);
    if (!buffer.Valid()) return;
    while (n && (buffer.Get()[n - 1] == L'\n' || buffer.Get()[n - 1] == L'\r')) --n;
    text.append(buffer.Get(), n);
}

}  // namespace

HRESULT VariantToValue(VARIANT& v, VariantValue& out, VariantUse use) {
    const VARTYPE vt = V_VT(&v);
    switch (vt) {
    case VT_EMPTY:
    // Empty and null both read as empty text.
    case VT_NULL: out.token.SetString(L"", 0); return S_OK;
    case VT_I4: out.token.SetInteger(V_I4(&v)); return S_OK;
    case VT_R4: out.token.SetFloat(V_R4(&v)); return S_OK;
    case VT_R8: out.token.SetFloat(V_R8(&v)); return S_OK;
    // VARIANT_TRUE is -1 and is read as 1, so any nonzero value gives 1.
    case VT_BOOL: out.token.SetInteger(V_BOOL(&v) ? 1 : 0); return S_OK;
    case VT_BSTR: {
        BSTR b = V_BSTR(&v);
        UINT n = SysStringLen(b);
        if (use == VariantUse::Take) {
            // With Borrow the token points into the VARIANT's own BSTR and is good only as long as
            // that VARIANT keeps it.
            out.text = b;  // taken over rather than copied: the VARIANT no longer holds it
            V_VT(&v) = VT_EMPTY;
        }
        out.token.SetString(n ? b : L"", static_cast<int32_t>(n));
        return S_OK;
    }
    case VT_ERROR:
        // An omitted argument becomes the missing value, the reverse of what ValueToVariant makes
        // for SymMissing.
        if (V_ERROR(&v) == DISP_E_PARAMNOTFOUND) {
            out.token.SetMissing();
            return S_OK;
        }
        return ToText(v, out, use);
    case VT_DISPATCH:
    case VT_UNKNOWN: return InterfaceToValue(v, out, use);
    default: break;
    }
    if (IsIntegerType(vt)) {
        VARIANT n;
        VariantInit(&n);
        // Every integer type is widened to 64 bits; a VT_UI8 above the signed maximum cannot be
        // converted and is wrapped instead.
        if (SUCCEEDED(VariantChangeType(&n, &v, 0, VT_I8))) {
            out.token.SetInteger(V_I8(&n));
            return S_OK;
        }
        return Wrap(v, out, use);
    }
    // Other scalar types below VT_ARRAY, such as VT_DATE or VT_CY, become text; arrays,
    // by-reference values, VT_VARIANT and VT_RECORD are wrapped.
    if (vt < VT_ARRAY && vt != VT_VARIANT && vt != VT_RECORD) return ToText(v, out, use);
    return Wrap(v, out, use);
}

Status VariantToResult(VARIANT& v, CallResult& result) {
    VariantValue value;
    // A failed conversion leaves the VARIANT untouched, so it is cleared here to release what the
    // result was to take over.
    if (FAILED(VariantToValue(v, value, VariantUse::Take))) {
        VariantClear(&v);
        return RaiseMsg(ClassId::MemoryError, Msg::OutOfMemory);
    }
    if (value.token.symbol == SymString)
        return result.SetText(value.token.marker, static_cast<size_t>(value.token.markerLength));
    if (value.token.symbol == SymObject) {
        (void)value.object.Detach();  // the result's reference now
        result.value = value.token;
        return Status::Ok;
    }
    result.value = value.token;
    return Status::Ok;
}

Status VariantToVar(VARIANT& v, Var& var, VariantUse use) {
    VariantValue value;
    if (FAILED(VariantToValue(v, value, use))) return RaiseMsg(ClassId::MemoryError, Msg::OutOfMemory);
    return var.Assign(value.token);
}

HRESULT ValueToVariant(const ValueToken& value, VARIANT& out, bool* shared) {
    // Working on a copy keeps the caller's token unchanged while a variable is read into it; an
    // unset variable is sent as an omitted argument.
    ValueToken t = value;
    if (t.symbol == SymVariable) {
        if (t.var->IsUnset()) t.SetMissing();
        else t.var->ToToken(t);
    }
    VariantInit(&out);
    if (shared) *shared = false;
    switch (t.symbol) {
    case SymInteger:
        // Values that fit 32 bits go as VT_I4 and larger ones as VT_I8; 3000000000, for example,
        // becomes VT_I8.
        if (t.valueInt64 >= INT32_MIN && t.valueInt64 <= INT32_MAX) {
            V_VT(&out) = VT_I4;
            V_I4(&out) = static_cast<LONG>(t.valueInt64);
        } else {
            V_VT(&out) = VT_I8;
            V_I8(&out) = t.valueInt64;
        }
        return S_OK;
    case SymFloat:
        V_VT(&out) = VT_R8;
        V_R8(&out) = t.valueDouble;
        return S_OK;
    case SymMissing:
        V_VT(&out) = VT_ERROR;
        V_ERROR(&out) = DISP_E_PARAMNOTFOUND;
        return S_OK;
    case SymObject:
        // Any other object is passed as an IDispatch of its own.
        if (auto* w = dynamic_cast<ComObject*>(t.object)) return WrapperToVariant(w, out, shared);
        t.object->AddRef();  // owned: by the VARIANT, cleared by whoever receives it
        V_VT(&out) = VT_DISPATCH;
        V_DISPATCH(&out) = t.object;
        return S_OK;
    default: {
        Char scratch[kScratchChars];
        int32_t length = 0;
        const Char* text = TokenToString(t, scratch, &length);
        // A negative length from TokenToString means the text is null-terminated and has to be
        // measured.
        if (length < 0) length = static_cast<int32_t>(wcslen(text));
        BSTR b = SysAllocStringLen(text, static_cast<UINT>(length));
        if (!b) return E_OUTOFMEMORY;
        V_VT(&out) = VT_BSTR;
        V_BSTR(&out) = b;
        return S_OK;
    }
    }
}

HRESULT ValueToTypedVariant(const ValueToken& value, VARTYPE vt, VARIANT& out) {
    VariantInit(&out);
    if (vt == VT_VARIANT) return ValueToVariant(value, out);
    // VT_DECIMAL fills the whole VARIANT and so cannot be held in a wrapper's 64 bits; VT_RECORD needs
    // type information no value carries.
    if (vt > VT_VERSIONED_STREAM || vt == VT_DECIMAL || vt == VT_RECORD || vt == VT_VARIANT) return DISP_E_BADVARTYPE;
    if (vt == VT_BOOL) {
        V_VT(&out) = VT_BOOL;
        // Booleans come straight from the value's truth, not from a type conversion.
        V_BOOL(&out) = TokenToBool(value) ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    VARIANT source;
    HRESULT hr;
    ValueToken t = value;
    // An unset variable stays a variable here and reaches ValueToVariant, which turns it into an
    // omitted argument.
    if (t.symbol == SymVariable && !t.var->IsUnset()) t.var->ToToken(t);
    if (t.symbol == SymInteger) {
        VariantInit(&source);
        if (vt == VT_ERROR) {  // a status code: the conversion routine makes none from a number
            V_VT(&out) = VT_ERROR;
            V_ERROR(&out) = static_cast<SCODE>(t.valueInt64);
            return S_OK;
        }
        if (vt == VT_CY) {
            V_VT(&out) = VT_CY;
            // Currency is fixed point scaled by 10000, so 3 is stored as 30000.
            V_CY(&out).int64 = static_cast<int64_t>(static_cast<uint64_t>(t.valueInt64) * 10000u);
            return S_OK;
        }
        // Integers go in as VT_I8 so that the full 64-bit range reaches VariantChangeType, which
        // narrows the value or fails on overflow.
        V_VT(&source) = VT_I8;
        V_I8(&source) = t.valueInt64;
        hr = S_OK;
    } else {
        hr = ValueToVariant(t, source);
    }
    if (SUCCEEDED(hr)) {
        // A source already of the wanted type is copied rather than converted.
        hr = V_VT(&source) == vt ? VariantCopy(&out, &source) : VariantChangeType(&out, &source, 0, vt);
    }
    // The source is cleared on every path, which frees a BSTR or the reference ValueToVariant
    // made.
    VariantClear(&source);
    return hr;
}

Status RaiseComError(HRESULT hr, EXCEPINFO* info, const Char* extra) {
    HRESULT code = hr;
    if (hr == DISP_E_EXCEPTION && info) {
        // The deferred fill-in must run before the record's code and strings are read.
        if (info->pfnDeferredFillIn) info->pfnDeferredFillIn(info);
        // A nonzero wCode is turned into a code by adding a fixed base, so wCode 5 gives
        // 0x80040205; otherwise scode is used.
        code = info->wCode ? static_cast<HRESULT>(info->wCode + 0x80040200u) : info->scode;
    }
    Char head[32];
    FormatMessageText(head, 32, MessageText(Msg::OSErrorHexCode), static_cast<unsigned>(code));
    std::wstring text;
    try {
        text = head;
        AppendSystemText(text, static_cast<DWORD>(code));
        if (hr == DISP_E_EXCEPTION && info) {
            if (info->bstrDescription) text.append(L"\n").append(info->bstrDescription);
            if (info->bstrSource) text.append(L"\nSource:\t").append(info->bstrSource);
        }
    } catch (const std::bad_alloc&) {
        text.clear();
    }
    // The record's strings are freed and nulled, so freeing them again later does nothing.
    if (hr == DISP_E_EXCEPTION && info) {
        SysFreeString(info->bstrDescription);
        SysFreeString(info->bstrSource);
        SysFreeString(info->bstrHelpFile);
        info->bstrDescription = info->bstrSource = info->bstrHelpFile = nullptr;
    }
    return RaiseError(ClassId::Error, text.empty() ? head : text.c_str(), extra);
}

ITypeInfo* GetClassTypeInfo(IUnknown* object) {
    if (!object) return nullptr;
    IProvideClassInfo* provider = nullptr;
    if (SUCCEEDED(object->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&provider))) && provider) {
        ComPtr<IProvideClassInfo> owner(provider);
        ITypeInfo* info = nullptr;
        // The class information is handed to the caller with its reference, while the provider is
        // released by its owner.
        if (SUCCEEDED(provider->GetClassInfo(&info)) && info) return info;
    }
    IDispatch* dispatch = nullptr;
    if (FAILED(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))) || !dispatch) return nullptr;
    ComPtr<IDispatch> dispatchOwner(dispatch);
    ITypeInfo* face = nullptr;
    // Only the first type information of the dispatch is used: the interface the object exposes
    // through IDispatch.
    if (FAILED(dispatch->GetTypeInfo(0, LOCALE_USER_DEFAULT, &face)) || !face) return nullptr;
    ComPtr<ITypeInfo> faceOwner(face);
    TYPEATTR* faceAttr = nullptr;
    if (FAILED(face->GetTypeAttr(&faceAttr))) return nullptr;
    // The GUID is copied out because the attribute block is invalid once it is released.
    const GUID faceId = faceAttr->guid;
    face->ReleaseTypeAttr(faceAttr);
    ITypeLib* lib = nullptr;
    UINT index = 0;
    if (FAILED(face->GetContainingTypeLib(&lib, &index)) || !lib) return nullptr;
    ComPtr<ITypeLib> libOwner(lib);
    const UINT count = lib->GetTypeInfoCount();
    for (UINT i = 0; i < count; ++i) {
        TYPEKIND kind;
        // Only coclasses are examined; other kinds of type are skipped.
        if (FAILED(lib->GetTypeInfoType(i, &kind)) || kind != TKIND_COCLASS) continue;
        ITypeInfo* cls = nullptr;
        if (FAILED(lib->GetTypeInfo(i, &cls)) || !cls) continue;
        ComPtr<ITypeInfo> clsOwner(cls);
        TYPEATTR* attr = nullptr;
        if (FAILED(cls->GetTypeAttr(&attr))) continue;
        // The count of implemented interfaces is read before the attributes are released.
        const WORD implemented = attr->cImplTypes;
        cls->ReleaseTypeAttr(attr);
        for (WORD j = 0; j < implemented; ++j) {
            HREFTYPE ref;
            ITypeInfo* impl = nullptr;
            // An implemented interface whose type information cannot be read is skipped rather
            // than ending the search.
            if (FAILED(cls->GetRefTypeOfImplType(j, &ref)) || FAILED(cls->GetRefTypeInfo(ref, &impl)) || !impl) continue;
            ComPtr<ITypeInfo> implOwner(impl);
            TYPEATTR* implAttr = nullptr;
            if (FAILED(impl->GetTypeAttr(&implAttr))) continue;
            const bool same = IsEqualGUID(implAttr->guid, faceId);
            impl->ReleaseTypeAttr(implAttr);
            // Detach gives the caller the coclass reference; every other interface obtained here
            // is released by its owner on return.
            if (same) return clsOwner.Detach();
        }
    }
    // Null when no coclass in the library lists the dispatch's interface.
    return nullptr;
}

}  // namespace brm
