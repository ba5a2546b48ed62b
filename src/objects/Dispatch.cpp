// The COM face of script objects: QueryInterface, the process-wide dispatch name table and Invoke, which
// turns a COM call into an InvokeMember of the script's own protocol.
#include "exec/Call.h"
#include <oleauto.h>
#include <memory>
#include <new>
#include <string>
#include <vector>
#include "exec/ErrorReport.h"
#include "expr/Conversions.h"
#include "expr/Var.h"
#include "objects/VariantValue.h"
#include "objects/Object.h"
#include "objects/ObjectBase.h"
#include "objects/VarRef.h"
#include "runtime/PseudoThread.h"
#include "base/ProcessInfo.h"

namespace brm {

// {619F7E25-6D89-4EB4-B2FB-18E7C73C0EA6}: granted only to callers that pass this very constant, so only
// the program itself can recognise one of its objects behind an interface pointer.
const IID IID_IObject = {0x619F7E25, 0x6D89, 0x4EB4, {0xB2, 0xFB, 0x18, 0xE7, 0xC7, 0x3C, 0x0E, 0xA6}};

VariantValue::~VariantValue() {
    SysFreeString(text);
}

VariantConversions g_variantConversions = {
    [](VARIANT&, VariantValue&, VariantUse) -> HRESULT { return E_NOTIMPL; },
    [](VARIANT&, Var&, VariantUse) { return Status::Fail; },
    [](const ValueToken&, VARIANT&, bool*) -> HRESULT { return E_NOTIMPL; },
};

namespace {

// Names handed out by GetIDsOfNames, compared case-sensitively: identifiers start at 1, in order of first
// request, and never change. `order` keeps indexes into `names` sorted for the binary search.
struct DispatchNames {
    std::vector<std::wstring> names;
    std::vector<int32_t> order;
};
DispatchNames s_names;

// The identifier of name, adding it when new; 0 when out of memory.
DISPID NameToId(const wchar_t* name) {
    size_t lo = 0, hi = s_names.order.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        int c = wcscmp(s_names.names[static_cast<size_t>(s_names.order[mid])].c_str(), name);
        if (c == 0) return s_names.order[mid] + 1;
        if (c < 0) lo = mid + 1;
        else hi = mid;
    }
    try {
        if (s_names.names.capacity() == 0) {
            s_names.names.reserve(16);
            s_names.order.reserve(16);
        }
        s_names.names.emplace_back(name);
        s_names.order.insert(s_names.order.begin() + static_cast<std::ptrdiff_t>(lo),
                             static_cast<int32_t>(s_names.names.size() - 1));
    } catch (const std::bad_alloc&) {
        if (s_names.names.size() > s_names.order.size()) s_names.names.pop_back();
        return 0;
    }
    return static_cast<DISPID>(s_names.names.size());
}

const wchar_t* IdToName(DISPID id) {
    if (id < 1 || static_cast<size_t>(id) > s_names.names.size()) return nullptr;
    return s_names.names[static_cast<size_t>(id) - 1].c_str();
}

// Arguments of a client's call up to this count live on the stack.
constexpr UINT kStackArgs = 8;

// One argument of a COM call as the script sees it. By-reference arguments travel in a VarRef whose final
// value goes back into the client's variable.
struct DispatchArg {
    VariantValue value;  // borrows from the client's VARIANT
    Ref<VarRef> ref;
    VARIANT* byRef = nullptr;
    VARTYPE byRefType = VT_EMPTY;
};

// A property of the thrown object as text for the client's exception record; null when absent.
BSTR ThrownProperty(IObject* error, const Char* name) {
    Char scratch[kScratchChars];
    CallResult result(scratch);
    ValueToken self;
    self.SetObject(error);
    if (error->InvokeMember(result, InvokeGet, name, self, nullptr, 0) != Status::Ok) return nullptr;
    int32_t length = 0;
    const Char* text = TokenToString(result.value, scratch, &length);
    if (length < 0) length = static_cast<int32_t>(wcslen(text));
    return SysAllocStringLen(text, static_cast<UINT>(length));
}

// IEnumVARIANT over a script enumerator (a function that stores the next item in its by-reference
// parameters and returns false at the end), for clients that ask for DISPID_NEWENUM. The program's own
// enumerator wrapper finds it through IServiceProvider and then fetches key and value together.
class EnumComCompat final : public IEnumVARIANT, public IServiceProvider {
public:
    explicit EnumComCompat(IObject* enumerator) : m_enum(Ref<IObject>::Borrow(enumerator)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IEnumVARIANT)) {
            *object = static_cast<IEnumVARIANT*>(this);
        } else if (IsEqualIID(riid, IID_IServiceProvider)) {
            *object = static_cast<IServiceProvider*>(this);
        } else {
            *object = nullptr;
            return E_NOTIMPL;
        }
        AddRef();  // owned: by QueryInterface's caller
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_count; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --m_count;
        if (!left) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG wanted, VARIANT* items, ULONG* fetched) override {
        if (fetched) *fetched = 0;
        if (!wanted || !items) return E_INVALIDARG;
        const ULONG perCall = m_pairs ? 2 : 1;
        ULONG n = 0;
        while (n + perCall <= wanted) {
            Ref<VarRef> refs[2] = {Ref<VarRef>(VarRef::Create()),
                                   Ref<VarRef>(perCall == 2 ? VarRef::Create() : nullptr)};
            bool more = refs[0] && (perCall == 1 || refs[1]);
            if (more) {
                Char scratch[kScratchChars];
                CallResult result(scratch);
                ValueToken args[2];
                ValueToken* list[2] = {&args[0], &args[1]};
                for (ULONG i = 0; i < perCall; ++i) args[i].SetObject(refs[i].get());
                const uint8_t savedMode = g_thread->errorMode;
                g_thread->errorMode |= ErrorModeCaughtHere;
                Status st = CallFunction(m_enum.get(), result, list, static_cast<int>(perCall));
                g_thread->errorMode = savedMode;
                if (st != Status::Ok) ClearThrown(*g_thread);
                more = st == Status::Ok && TokenToBool(result.value);
                for (ULONG i = 0; more && i < perCall; ++i) {
                    ValueToken item;
                    refs[i]->Body().ToToken(item);
                    more = SUCCEEDED(g_variantConversions.fromValue(item, items[n + i], nullptr));
                    if (!more)
                        for (ULONG j = 0; j < i; ++j) VariantClear(&items[n + j]);
                }
            }
            if (!more) break;
            n += perCall;
        }
        if (fetched) *fetched = n;
        return n == wanted ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (&service != &IID_IObject || !IsEqualIID(riid, IID_IUnknown)) return E_NOTIMPL;
        m_pairs = true;
        *object = static_cast<IEnumVARIANT*>(this);
        AddRef();  // owned: by QueryService's caller
        return S_OK;
    }

private:
    ~EnumComCompat() = default;
    Ref<IObject> m_enum;
    ULONG m_count = 1;
    bool m_pairs = false;
};

// For a client that allows either a call or a get (as script hosts do for `x = obj.Name`): whether Name is
// a property, so that a get answers rather than a call of the property's value.
bool IsPropertyOf(IObject* target, const Char* name) {
    for (IObject* o = target; o; o = o->GetBase()) {
        auto* object = dynamic_cast<Object*>(o);
        if (!object) return false;
        Property* p = object->FindOwnProp(name);
        if (!p) continue;
        if (!p->IsDynamic()) return p->kind != PropKind::Object;
        if (p->desc->method) return false;
        if (p->desc->getter) return true;
    }
    return false;
}

}  // namespace

HRESULT STDMETHODCALLTYPE ObjectBase::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (&riid == &IID_IObject || IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
        *object = static_cast<IObject*>(this);
        AddRef();  // owned: by QueryInterface's caller
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE ObjectBase::GetTypeInfoCount(UINT* count) {
    if (count) *count = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ObjectBase::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info) *info = nullptr;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE ObjectBase::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (!count) return S_OK;
    DISPID id = NameToId(names[0]);
    if (!id) return E_OUTOFMEMORY;
    ids[0] = id;
    if (count == 1) return S_OK;
    for (UINT i = 1; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
}

HRESULT STDMETHODCALLTYPE ObjectBase::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                             VARIANT* result, EXCEPINFO* exception, UINT* argError) {
    // Script code runs on the main thread only: a client on another thread is refused, nothing runs.
    if (GetCurrentThreadId() != g_process.mainThreadId) return RPC_E_WRONG_THREAD;
    int kind = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) ? InvokeSet
               : (flags & DISPATCH_METHOD)                               ? InvokeCall
                                                                         : InvokeGet;
    const Char* name = nullptr;
    int extraFlags = 0;
    if (id == DISPID_NEWENUM) {
        if (kind == InvokeSet) return DISP_E_MEMBERNOTFOUND;
        name = L"__Enum";
        kind = InvokeCall;
        extraFlags = InvokeEnum;
    } else if (id != DISPID_VALUE) {
        name = IdToName(id);
        if (!name) return DISP_E_MEMBERNOTFOUND;
        if (kind == InvokeCall && (flags & DISPATCH_PROPERTYGET) && IsPropertyOf(this, name)) kind = InvokeGet;
    }

    // COM passes the arguments last first; at most 254 reach the script.
    UINT count = params ? params->cArgs : 0;
    if (count > 254) count = 254;
    DispatchArg stackArgs[kStackArgs];
    ValueToken* stackList[kStackArgs];
    std::unique_ptr<DispatchArg[]> heapArgs;
    std::unique_ptr<ValueToken*[]> heapList;
    DispatchArg* args = stackArgs;
    ValueToken** list = stackList;
    if (count > kStackArgs) {
        heapArgs.reset(new (std::nothrow) DispatchArg[count]);
        heapList.reset(new (std::nothrow) ValueToken*[count]);
        if (!heapArgs || !heapList) return E_OUTOFMEMORY;
        args = heapArgs.get();
        list = heapList.get();
    }
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count && SUCCEEDED(hr); ++i) {
        VARIANT& v = params->rgvarg[params->cArgs - 1 - i];
        DispatchArg& a = args[i];
        list[i] = &a.value.token;
        if (V_VT(&v) & VT_BYREF) {
            VARIANT* target = (V_VT(&v) == (VT_VARIANT | VT_BYREF)) ? V_VARIANTREF(&v) : nullptr;
            VARIANT copy;
            VariantInit(&copy);
            if (!target) {
                // A typed reference: read it through a by-value copy of the same type.
                if (FAILED(VariantCopyInd(&copy, &v))) hr = DISP_E_TYPEMISMATCH;
                target = &copy;
            }
            a.ref = Ref<VarRef>(VarRef::Create());
            if (!a.ref) hr = E_OUTOFMEMORY;
            else if (SUCCEEDED(hr) && V_VT(target) != VT_EMPTY &&
                     g_variantConversions.toVar(*target, a.ref->Body(), VariantUse::Borrow) != Status::Ok) {
                ClearThrown(*g_thread);
                hr = E_OUTOFMEMORY;
            }
            VariantClear(&copy);
            a.byRef = &v;
            a.byRefType = V_VT(&v) & ~VT_BYREF;
            if (a.ref) a.value.token.SetObject(a.ref.get());
        } else if (FAILED(hr = g_variantConversions.toValue(v, a.value, VariantUse::Borrow))) {
            // nothing more to convert
        }
        if (FAILED(hr) && argError) *argError = params->cArgs - 1 - i;
    }

    if (SUCCEEDED(hr)) {
        // Errors come back here as thrown values instead of a dialog.
        PseudoThread& thread = *g_thread;
        const uint8_t savedMode = thread.errorMode;
        thread.errorMode |= ErrorModeCaughtHere;
        Char scratch[kScratchChars];
        CallResult call(scratch);
        ValueToken self;
        self.SetObject(this);
        Ref<IObject> keepAlive = Ref<IObject>::Borrow(this);  // the call may drop the client's last other reference
        Status st = InvokeMember(call, kind | extraFlags | (name ? 0 : InvokeNoMeta), name, self, list,
                                 static_cast<int>(count));
        if (st == Status::NotHandled && kind == InvokeCall && (flags & DISPATCH_PROPERTYGET))
            st = InvokeMember(call, InvokeGet | (name ? 0 : InvokeNoMeta), name, self, list, static_cast<int>(count));
        thread.errorMode = savedMode;
        if (st == Status::Ok) {
            if (result) {
                if (id == DISPID_NEWENUM && call.value.symbol == SymObject) {
                    auto* adapter = new (std::nothrow) EnumComCompat(call.value.object);
                    VariantInit(result);
                    if (!adapter) hr = E_OUTOFMEMORY;
                    else {
                        V_VT(result) = VT_UNKNOWN;
                        V_UNKNOWN(result) = static_cast<IEnumVARIANT*>(adapter);
                    }
                } else if (FAILED(g_variantConversions.fromValue(call.value, *result, nullptr))) {
                    hr = E_OUTOFMEMORY;
                }
            }
        } else if (st == Status::NotHandled) {
            hr = DISP_E_MEMBERNOTFOUND;
        } else {
            ThrownValue* thrown = thread.thrown;
            thread.thrown = nullptr;
            if (thrown && exception && thrown->value.symbol == SymObject) {
                memset(exception, 0, sizeof(*exception));
                exception->scode = DISP_E_EXCEPTION;
                exception->bstrDescription = ThrownProperty(thrown->value.object, L"Message");
                exception->bstrSource = ThrownProperty(thrown->value.object, L"What");
                exception->bstrHelpFile = ThrownProperty(thrown->value.object, L"File");
                Char scratchLine[kScratchChars];
                CallResult line(scratchLine);
                if (thrown->value.object->InvokeMember(line, InvokeGet, L"Line", thrown->value, nullptr, 0) == Status::Ok &&
                    line.value.symbol == SymInteger)
                    exception->dwHelpContext = static_cast<DWORD>(line.value.valueInt64);
                hr = DISP_E_EXCEPTION;
            } else {
                if (thrown) {
                    thread.thrown = thrown;
                    (void)ReportUnhandled(thrown);
                    thrown = thread.thrown;
                    thread.thrown = nullptr;
                }
                hr = E_FAIL;
            }
            if (thrown) FreeThrownValue(thrown);
        }
    }

    // The final value of each by-reference argument goes back, as the type the client's variable had.
    for (UINT i = 0; i < count; ++i) {
        DispatchArg& a = args[i];
        if (!a.ref) continue;
        if (SUCCEEDED(hr) && a.byRef) {
            ValueToken final;
            a.ref->Body().ToToken(final);
            VARIANT value;
            if (!a.ref->Body().IsUnset() && SUCCEEDED(g_variantConversions.fromValue(final, value, nullptr))) {
                if (V_VT(a.byRef) == (VT_VARIANT | VT_BYREF)) {
                    VariantClear(V_VARIANTREF(a.byRef));
                    *V_VARIANTREF(a.byRef) = value;
                } else {
                    VARIANT typed;
                    VariantInit(&typed);
                    if (SUCCEEDED(VariantChangeType(&typed, &value, 0, a.byRefType))) {
                        // Write through the typed pointer: the client's variable keeps its type.
                        switch (a.byRefType) {
                        case VT_I4: *V_I4REF(a.byRef) = V_I4(&typed); break;
                        case VT_I2: *V_I2REF(a.byRef) = V_I2(&typed); break;
                        case VT_R8: *V_R8REF(a.byRef) = V_R8(&typed); break;
                        case VT_BOOL: *V_BOOLREF(a.byRef) = V_BOOL(&typed); break;
                        case VT_BSTR:
                            SysFreeString(*V_BSTRREF(a.byRef));
                            *V_BSTRREF(a.byRef) = V_BSTR(&typed);
                            V_VT(&typed) = VT_EMPTY;  // the client owns the string now
                            break;
                        default: break;
                        }
                        VariantClear(&typed);
                    }
                    VariantClear(&value);
                }
            }
        }
    }
    return hr;
}

}  // namespace brm
