// ComEvent: the IDispatch sink of a wrapper's events, connected through the server's connection point for
// its default source interface, and ComObjConnect.
#include "interop/ComEvent.h"
#include <ocidl.h>
#include <olectl.h>
#include <cwchar>
#include <memory>
#include "exec/GlobalVars.h"
#include "exec/Raise.h"
#include "expr/Conversions.h"
#include "expr/Evaluator.h"
#include "expr/Var.h"
#include "interop/NativeCall.h"
#include "interop/ComObject.h"
#include "interop/ComVariant.h"
#include "objects/Func.h"
#include "objects/ObjectBase.h"
#include "runtime/EventScope.h"
#include "runtime/PseudoThread.h"
#include "base/ProcessInfo.h"

namespace brm {

namespace {

// A handler receives at most this many event arguments, the wrapper then comes last.
constexpr UINT kMaxEventArgs = 253;
// Up to this many arguments Run uses stack arrays; more are allocated on the heap.
constexpr UINT kStackEventArgs = 8;
// Longer prefixes are cut to this length in Connect.
constexpr size_t kMaxPrefixChars = 63;
// An event name, with its prefix, longer than this finds no handler and Invoke answers
// DISP_E_MEMBERNOTFOUND.
constexpr size_t kMaxHandlerNameChars = 256;

}  // namespace

// The wrapper holds one counted reference, the one released in DisconnectEvents; the connection
// point holds its own while advised.
class ComEvent final : public ObjectBase {
public:
    explicit ComEvent(ComObject* owner) : m_owner(owner) { m_prefix[0] = 0; }

    // m_iid is answered only once FindSource has set m_info; before that only IUnknown and
    // IDispatch.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        // Never IID_IObject: the sink is no script value, and unwrapping it would hand it to scripts.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || (m_info && IsEqualIID(riid, m_iid))) {
            *object = static_cast<IDispatch*>(this);
            AddRef();  // owned: by QueryInterface's caller
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO*, UINT*) override;
    const Char* TypeName() override { return L"ComEvent"; }

    Status Connect(IObject* handler, const Char* prefix, size_t prefixLength);
    HRESULT Unadvise();
    // After this, Invoke refuses every event with DISP_E_MEMBERNOTFOUND.
    void Detach() { m_owner = nullptr; }

private:
    ~ComEvent() override = default;

    Status FindSource();
    HRESULT Point(ComPtr<IConnectionPoint>& point);
    HRESULT Run(const Char* method, IObject* target, DISPPARAMS* params, VARIANT* result);

    // Nonzero while advised; Connect and Unadvise treat 0 as not connected.
    DWORD m_cookie = 0;
    ComObject* m_owner;            // not counted: the wrapper owns this sink
    ComPtr<ITypeInfo> m_info;      // the source interface
    IID m_iid = IID_NULL;
    Ref<IObject> m_handler;
    Char m_prefix[kMaxPrefixChars + 1];
};

// The default source interface of the object's class: a dispatch interface marked default and source.
Status ComEvent::FindSource() {
    // The returned reference is adopted by clsOwner, so every return path releases it.
    ITypeInfo* cls = GetClassTypeInfo(m_owner->Unknown());
    if (!cls) return RaiseComError(E_NOINTERFACE);
    ComPtr<ITypeInfo> clsOwner(cls);
    TYPEATTR* attr = nullptr;
    if (FAILED(cls->GetTypeAttr(&attr))) return RaiseComError(E_NOINTERFACE);
    // Read before ReleaseTypeAttr, after which attr must not be used.
    const WORD count = attr->cImplTypes;
    cls->ReleaseTypeAttr(attr);
    for (WORD i = 0; i < count; ++i) {
        INT flags = 0;
        HREFTYPE ref;
        ITypeInfo* info = nullptr;
        // Both flags are required: an interface marked source but not default is skipped.
        if (FAILED(cls->GetImplTypeFlags(i, &flags)) ||
            (flags & (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE)) != (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE))
            continue;
        if (FAILED(cls->GetRefTypeOfImplType(i, &ref)) || FAILED(cls->GetRefTypeInfo(ref, &info)) || !info) continue;
        ComPtr<ITypeInfo> infoOwner(info);
        TYPEATTR* sourceAttr = nullptr;
        if (FAILED(info->GetTypeAttr(&sourceAttr))) continue;
        // Only dispatch interfaces qualify, since the sink answers events through
        // IDispatch::Invoke; the first match wins.
        const bool dispatch = sourceAttr->typekind == TKIND_DISPATCH;
        const IID iid = sourceAttr->guid;
        info->ReleaseTypeAttr(sourceAttr);
        if (!dispatch) continue;
        m_info = std::move(infoOwner);
        m_iid = iid;
        return Status::Ok;
    }
    return RaiseComError(E_NOINTERFACE);
}

// The connection point is asked of the server each time and not kept.
HRESULT ComEvent::Point(ComPtr<IConnectionPoint>& point) {
    ComPtr<IConnectionPointContainer> container;
    HRESULT hr = m_owner->Unknown()->QueryInterface(IID_IConnectionPointContainer,
                                                    reinterpret_cast<void**>(container.Receive()));
    if (FAILED(hr)) return hr;
    return container->FindConnectionPoint(m_iid, point.Receive());
}

// Handler and prefix are replaced on every call, even when already advised, so a second
// ComObjConnect redirects events without advising again; a prefix call leaves m_handler null.
Status ComEvent::Connect(IObject* handler, const Char* prefix, size_t prefixLength) {
    m_handler = Ref<IObject>::Borrow(handler);
    // For example a 70-character prefix keeps its first 63 characters.
    if (prefixLength > kMaxPrefixChars) prefixLength = kMaxPrefixChars;
    wmemcpy(m_prefix, prefix, prefixLength);
    m_prefix[prefixLength] = 0;
    if (m_cookie) return Status::Ok;
    if (!m_info) BRM_TRY(FindSource());
    ComPtr<IConnectionPoint> point;
    HRESULT hr = Point(point);
    if (SUCCEEDED(hr)) hr = point->Advise(static_cast<IDispatch*>(this), &m_cookie);
    if (FAILED(hr)) {
        // Reset so that a later Connect tries Advise again.
        m_cookie = 0;
        return RaiseComError(hr);
    }
    return Status::Ok;
}

HRESULT ComEvent::Unadvise() {
    if (!m_cookie) return S_OK;
    ComPtr<IConnectionPoint> point;
    HRESULT hr = Point(point);
    if (SUCCEEDED(hr)) hr = point->Unadvise(m_cookie);
    // The cookie stays on failure, so a later Unadvise can try again.
    if (SUCCEEDED(hr)) m_cookie = 0;
    return hr;
}

HRESULT STDMETHODCALLTYPE ComEvent::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result,
                                           EXCEPINFO*, UINT*) {
    // Script code runs on the main thread only; another thread's call is refused, never run.
    if (GetCurrentThreadId() != g_process.mainThreadId) return RPC_E_WRONG_THREAD;
    // Detached, or never connected to a source interface.
    if (!m_owner || !m_info) return DISP_E_MEMBERNOTFOUND;
    BSTR name = nullptr;
    UINT got = 0;
    if (FAILED(m_info->GetNames(id, &name, 1, &got)) || !got || !name) return DISP_E_MEMBERNOTFOUND;
    Char method[kMaxHandlerNameChars + 1];
    const size_t nameLength = SysStringLen(name);
    HRESULT hr = DISP_E_MEMBERNOTFOUND;
    if (m_handler) {
        // The buffer holds 256 characters plus the terminator; copying nameLength + 1 takes the
        // BSTR's terminator too.
        if (nameLength <= kMaxHandlerNameChars) {
            wmemcpy(method, name, nameLength + 1);
            hr = Run(method, m_handler.get(), params, result);
        }
    } else {
        // Prefix mode: prefix "Doc_" with event "Click" looks up the global "Doc_Click", used only
        // if it is a constant holding a Func.
        const size_t prefixLength = wcslen(m_prefix);
        if (prefixLength + nameLength <= kMaxHandlerNameChars) {
            wmemcpy(method, m_prefix, prefixLength);
            wmemcpy(method + prefixLength, name, nameLength + 1);
            Var* global = FindGlobal(method, prefixLength + nameLength, BuiltIns::Skip);
            IObject* function = global && global->IsConstant() && global->IsObject() ? global->Object() : nullptr;
            if (function && dynamic_cast<Func*>(function)) hr = Run(nullptr, function, params, result);
        }
    }
    SysFreeString(name);
    return hr;
}

// The handler in a new pseudo-thread, with the event's arguments and then the wrapper.
HRESULT ComEvent::Run(const Char* method, IObject* target, DISPPARAMS* params, VARIANT* result) {
    UINT count = params ? params->cArgs : 0;
    // Capped at 253 event arguments, so with the wrapper the handler gets at most 254 parameters.
    if (count > kMaxEventArgs) count = kMaxEventArgs;
    VariantValue stackValues[kStackEventArgs];
    ValueToken* stackList[kStackEventArgs + 1];
    std::unique_ptr<VariantValue[]> heapValues;
    std::unique_ptr<ValueToken*[]> heapList;
    VariantValue* values = stackValues;
    ValueToken** list = stackList;
    if (count > kStackEventArgs) {
        heapValues.reset(new (std::nothrow) VariantValue[count]);
        heapList.reset(new (std::nothrow) ValueToken*[count + 1]);
        if (!heapValues || !heapList) return E_OUTOFMEMORY;
        values = heapValues.get();
        list = heapList.get();
    }
    for (UINT i = 0; i < count; ++i) {
        // rgvarg holds arguments last-first: with cArgs 3, script arguments come from rgvarg[2],
        // [1], [0]. Any conversion failure is answered as E_OUTOFMEMORY.
        if (FAILED(VariantToValue(params->rgvarg[params->cArgs - 1 - i], values[i], VariantUse::Borrow)))
            return E_OUTOFMEMORY;
        list[i] = &values[i].token;
    }
    // A handler may drop the script's last reference to the wrapper, and with it this sink's.
    Ref<ComObject> owner = Ref<ComObject>::Borrow(m_owner);
    ValueToken ownerToken;
    ownerToken.SetObject(owner.get());
    list[count] = &ownerToken;
    // A handler may disconnect and drop the wrapper's reference to this sink; this keeps the sink
    // alive until Run returns.
    Ref<ComEvent> keepSink = Ref<ComEvent>::Borrow(this);
    HRESULT hr = S_OK;
    {
        EventScope scope(EventThread::NativeCaller);
        // When the scope does not start, the handler is not run and S_OK is returned.
        if (scope.Started()) {
            Char scratch[kScratchChars];
            CallResult answer(scratch);
            Status st;
            {
                NativeGuardSuspended scriptRuns;  // an event may arrive during a DllCall or ComCall
                if (method) {
                    // A sink object's method of the event's name: called as a method, the sink as `this`.
                    Ref<IObject> hold = Ref<IObject>::Borrow(target);
                    ValueToken self;
                    self.SetObject(target);
                    st = target->InvokeMember(answer, InvokeCall, method, self, list, static_cast<int>(count + 1));
                } else {
                    st = scope.Call(target, answer, list, static_cast<int>(count + 1));
                }
            }
            // Only NotHandled becomes an error for the caller; other failures still return S_OK,
            // and a result is written only on success when one was asked for.
            if (st == Status::NotHandled) hr = DISP_E_MEMBERNOTFOUND;
            else if (st == Status::Ok && result && FAILED(ValueToVariant(answer.value, *result))) hr = E_OUTOFMEMORY;
        }
    }
    return hr;
}

void DisconnectEvents(ComObject* wrapper) {
    // The wrapper's pointer is cleared before unadvising, and Detach comes before Release so any
    // late Invoke is refused.
    ComEvent* sink = wrapper->Event();
    if (!sink) return;
    wrapper->SetEvent(nullptr);
    (void)sink->Unadvise();  // the wrapper is dying: a failure has no one to be reported to
    sink->Detach();
    sink->Release();  // owned: the wrapper's reference, taken when it was connected
}

// ComObjConnect(ComObj [, PrefixOrSink])
Status BifComObjConnect(CallResult& result, ValueToken** params, int count) {
    ComObject* w = AsComObject(*params[0]);
    if (!w) return RaiseParamTypeError(0, L"ComValue", *params[0]);
    if (!w->Unknown()) return RaiseParamError(0, *params[0]);
    // A missing parameter or an unset variable counts as not given, which disconnects.
    const bool given = count >= 2 && params[1]->symbol != SymMissing &&
                       !(params[1]->symbol == SymVariable && params[1]->var->IsUnset());
    IObject* handler = nullptr;
    Char scratch[kScratchChars];
    const Char* prefix = L"";
    int32_t prefixLength = 0;
    if (given) {
        if (TokenKind(*params[1]) == SymObject) {
            // The object comes either directly or through the variable holding it.
            handler = params[1]->symbol == SymObject ? params[1]->object : params[1]->var->Object();
        } else {
            prefix = TokenToString(*params[1], scratch, &prefixLength);
            if (prefixLength < 0) prefixLength = static_cast<int32_t>(wcslen(prefix));
            // An empty prefix is refused.
            if (!prefixLength) return RaiseParamError(1, *params[1]);
        }
    }
    ComEvent* sink = w->Event();
    if (!given) {
        result.value.SetString(L"", 0);
        // Disconnecting keeps the sink on the wrapper, so a later ComObjConnect advises it again.
        HRESULT hr = sink ? sink->Unadvise() : S_OK;
        return FAILED(hr) ? RaiseComError(hr) : Status::Ok;
    }
    if (!sink) {
        // Made once per wrapper; this new reference is the one the wrapper owns.
        sink = new (std::nothrow) ComEvent(w);
        if (!sink) return RaiseMsg(ClassId::MemoryError, Msg::OutOfMemory);
        w->SetEvent(sink);
    }
    result.value.SetString(L"", 0);
    return sink->Connect(handler, prefix, static_cast<size_t>(prefixLength));
}

}  // namespace brm
