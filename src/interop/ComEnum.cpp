// ComEnum and ComArrayEnum.
#include "interop/ComEnum.h"
#include <servprov.h>
#include <cstring>
#include <utility>
#include "base/UniqueHandle.h"
#include "exec/Raise.h"
#include "expr/Var.h"
#include "interop/ComObject.h"
#include "interop/ComVariant.h"
#include "objects/Enumerator.h"
#include "objects/Func.h"

namespace brm {

namespace {

// What both enumerators are to the For loop: built-in functions of by-reference variables, of the
// Enumerator class. A step unsets the variables given and returns them.
class ComEnumBase : public Func {
public:
    const Char* TypeName() override { return L"Enumerator"; }
    IObject* GetBase() override { return BuiltInPrototype(ClassId::Enumerator); }
    bool IsBuiltIn() const override { return true; }
    // For passes its loop variables by reference, so every parameter is declared by-reference and
    // Call receives variable references rather than values.
    bool ArgIsByRef(int) const override { return true; }

protected:
    ComEnumBase() : Func(L"", 0, 2, false) {}
    // Both references are resolved before either is unset; a count below 1 or 2 leaves that
    // variable null, so every later assignment tests it first. Because unsetting comes first, the
    // step that finds no more items leaves the loop variables unset.
    static void Variables(ValueToken** params, int count, Var*& first, Var*& second) {
        first = count >= 1 ? ReferencedVar(*params[0]) : nullptr;
        second = count >= 2 ? ReferencedVar(*params[1]) : nullptr;
        UnsetReferenced(first);
        UnsetReferenced(second);
    }
};

class ComEnum final : public ComEnumBase {
public:
    explicit ComEnum(Ref<IEnumVARIANT> items) : m_items(std::move(items)) {
        // A script enumerator behind the adapter of script objects answers in pairs when asked this way.
        Ref<IServiceProvider> provider;
        // m_pairs stays false when either query fails, so an ordinary COM enumerator is asked for
        // one item per step.
        if (SUCCEEDED(m_items->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(provider.Receive()))) &&
            provider) {
            Ref<IUnknown> adapter;
            if (SUCCEEDED(provider->QueryService(IID_IObject, IID_IUnknown,
                                                 reinterpret_cast<void**>(adapter.Receive()))) && adapter)
                m_pairs = true;
        }
    }

    Status Call(CallResult& result, ValueToken** params, int count) override {
        Var *first, *second;
        Variables(params, count, first, second);
        // Two items only when the source answers in pairs and For gave two variables; for example
        // `for k, v in e` over a script enumerator fetches key and value in one Next call.
        const ULONG wanted = m_pairs && count >= 2 ? 2 : 1;
        VARIANT items[2];
        VariantInit(&items[0]);
        VariantInit(&items[1]);
        ULONG fetched = 0;
        result.value.SetInteger(0);
        // Any answer but S_OK ends the loop with 0, including S_FALSE for fewer items than wanted;
        // whatever was fetched is cleared first.
        if (m_items->Next(wanted, items, &fetched) != S_OK) {
            VariantClear(&items[0]);
            VariantClear(&items[1]);
            return Status::Ok;
        }
        // Recorded before the conversion, so a single-item enumerator can give the second variable
        // the type the item arrived with.
        const VARTYPE vt = V_VT(&items[0]);
        Status st = first ? VariantToVar(items[0], *first, VariantUse::Take) : Status::Ok;
        if (st == Status::Ok && second)
            st = wanted == 2 ? VariantToVar(items[1], *second, VariantUse::Take) : second->AssignInteger(vt);
        // Cleared whether or not a conversion failed, and only then is the failure passed on by
        // BRM_TRY.
        VariantClear(&items[0]);
        VariantClear(&items[1]);
        BRM_TRY(st);
        result.value.SetInteger(1);
        return Status::Ok;
    }

private:
    ~ComEnum() override = default;

    Ref<IEnumVARIANT> m_items;
    bool m_pairs = false;
};

class ComArrayEnum final : public ComEnumBase {
public:
    ComArrayEnum(ComObject* array, SafeArrayAccess access, void* elements, LONG lower, LONG upper, VARTYPE vt)
        : m_array(Ref<ComObject>::Borrow(array)), m_data(std::move(access)), m_elements(static_cast<char*>(elements)),
          m_next(lower), m_lower(lower), m_upper(upper), m_vt(vt) {}

    Status Call(CallResult& result, ValueToken** params, int count) override {
        Var *first, *second;
        Variables(params, count, first, second);
        result.value.SetInteger(0);
        // An empty array has upper = lower - 1 (e.g. 0 and -1), so its first step already returns
        // 0.
        if (m_next > m_upper) return Status::Ok;
        const LONG index = m_next++;
        // Offset from the locked data: (index - lower) * element size, e.g. lower 1, index 3 and
        // 16-byte elements give byte 32.
        char* at = m_elements + static_cast<size_t>(index - m_lower) * m_data.Get()->cbElements;
        VARIANT element;
        // VARIANT elements are copied as they are; other element types get a VARIANT of the
        // array's type holding up to 8 bytes of the element, e.g. 4 for VT_I4.
        if (m_vt == VT_VARIANT) {
            memcpy(&element, at, sizeof element);
        } else {
            VariantInit(&element);
            V_VT(&element) = m_vt;
            memcpy(&V_I8(&element), at, m_data.Get()->cbElements < 8 ? m_data.Get()->cbElements : 8);
        }
        // With two variables the first receives the index and the second the element; with one,
        // the element goes to the first.
        Var* target = first;
        if (count >= 2) {
            if (first) BRM_TRY(first->AssignInteger(index));
            target = second;
        }
        // Borrowed: the element still belongs to the array, so the copied VARIANT is never cleared
        // here.
        if (target) BRM_TRY(VariantToVar(element, *target, VariantUse::Borrow));
        result.value.SetInteger(1);
        return Status::Ok;
    }

private:
    ~ComArrayEnum() override = default;

    Ref<ComObject> m_array;  // declared first: the array outlives the lock on its data
    // Keeps the array's data locked; m_elements points into that data and is only valid while this
    // lives.
    SafeArrayAccess m_data;
    char* m_elements;
    // m_next is the next index to yield, running from m_lower through m_upper inclusive.
    LONG m_next, m_lower, m_upper;
    VARTYPE m_vt;
};

}  // namespace

IObject* CreateComEnum(IEnumVARIANT* items) {
    // Adopts the caller's reference without adding one; if allocation fails, owned releases it on
    // return.
    Ref<IEnumVARIANT> owned(items);
    return new (std::nothrow) ComEnum(std::move(owned));
}

IObject* CreateComArrayEnum(ComObject* array) {
    SAFEARRAY* data = array->Array();
    if (!data || SafeArrayGetDim(data) != 1) {
        (void)RaiseComError(E_NOTIMPL);
        return nullptr;
    }
    LONG lower = 0, upper = -1;
    // The masked type drops flag bits such as VT_ARRAY, leaving only the element type used in
    // Call.
    VARTYPE vt = static_cast<VARTYPE>(array->Type() & VT_TYPEMASK);
    HRESULT hr = SafeArrayGetLBound(data, 1, &lower);
    if (SUCCEEDED(hr)) hr = SafeArrayGetUBound(data, 1, &upper);
    void* elements = nullptr;
    if (SUCCEEDED(hr)) hr = SafeArrayAccessData(data, &elements);
    if (FAILED(hr)) {
        (void)RaiseComError(hr);
        return nullptr;
    }
    // Made only after SafeArrayAccessData succeeded, so it stands for a lock actually taken.
    SafeArrayAccess access(data);
    auto* e = new (std::nothrow) ComArrayEnum(array, std::move(access), elements, lower, upper, vt);
    if (!e) (void)RaiseMsg(ClassId::MemoryError, Msg::OutOfMemory);
    return e;
}

}  // namespace brm
