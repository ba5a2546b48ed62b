// ComObject: the wrapper of one VARIANT-like value (an interface pointer, a SAFEARRAY, a by-reference
// pointer, a BSTR or a plain typed value), the four script classes built on it, and late-bound invocation.
#pragma once
#include <oaidl.h>
#include <cstdint>
#include "objects/ObjectBase.h"

namespace brm {

class ComEvent;

class ComObject final : public ObjectBase {
public:
    // Bit of Flags(): the wrapper frees its BSTR or SAFEARRAY when it dies. Other bits belong to scripts.
    static constexpr uint16_t kOwnsValue = 0x0001;

    // A wrapper of the value held in v's data (the value is taken as it is: an interface keeps the reference
    // the caller gives up). Null when out of memory.
    static ComObject* Create(const VARIANT& v, uint16_t flags);
    // An interface pointer (one reference taken over) as VT_DISPATCH or VT_UNKNOWN.
    static ComObject* Create(IUnknown* unknown, VARTYPE vt);

    VARTYPE Type() const { return m_vt; }
    uint16_t Flags() const { return m_flags; }
    void SetFlags(uint16_t flags) { m_flags = flags; }
    int64_t Value() const { return m_value; }
    // The interface of a VT_DISPATCH or VT_UNKNOWN wrapper (borrowed); null for other types.
    IUnknown* Unknown() const;
    SAFEARRAY* Array() const { return (m_vt & VT_ARRAY) ? reinterpret_cast<SAFEARRAY*>(static_cast<uintptr_t>(m_value)) : nullptr; }
    // A VARIANT that shares this wrapper's value (borrowed: never clear it).
    void PeekVariant(VARIANT& v) const;
    // Only a VT_DISPATCH or VT_UNKNOWN wrapper whose pointer is null may be given one.
    void SetPointer(int64_t value) { m_value = value; }

    ComEvent* Event() const { return m_event; }
    void SetEvent(ComEvent* sink) { m_event = sink; }  // takes the reference

    const Char* TypeName() override;
    IObject* GetBase() override;
    Status InvokeMember(CallResult& result, int flags, const Char* name, ValueToken& thisToken, ValueToken** params,
                        int paramCount) override;

    // The members of the four prototypes (identity selects one).
    Status Member(CallResult& result, int identity, int invokeKind, ValueToken** params, int paramCount);

private:
    ComObject(VARTYPE vt, int64_t value, uint16_t flags) : m_value(value), m_vt(vt), m_flags(flags) {}
    ~ComObject() override;

    Status InvokeDispatch(CallResult& result, int flags, const Char* name, ValueToken** params, int paramCount);
    Status ArrayItem(CallResult& result, int invokeKind, ValueToken** params, int paramCount);

    int64_t m_value;
    ComEvent* m_event = nullptr;  // owned
    VARTYPE m_vt;
    uint16_t m_flags;
    Char* m_typeName = nullptr;   // the coclass name, found once (owned); "" when there is none
};

// The wrapper a value is (a Variable is read first), or null.
ComObject* AsComObject(const ValueToken& value);

// Classic built-ins (objects/BuiltInFunctions.cpp binds them).
Status BifComObjActive(CallResult& result, ValueToken** params, int paramCount);
Status BifComObjFlags(CallResult& result, ValueToken** params, int paramCount);
Status BifComObjFromPtr(CallResult& result, ValueToken** params, int paramCount);
Status BifComObjGet(CallResult& result, ValueToken** params, int paramCount);
Status BifComObjQuery(CallResult& result, ValueToken** params, int paramCount);
Status BifComObjType(CallResult& result, ValueToken** params, int paramCount);
Status BifComObjValue(CallResult& result, ValueToken** params, int paramCount);

// Registers the four classes with their members and calls; start-up calls it before CreateBuiltInClasses.
void RegisterComClasses();

}  // namespace brm
