// The enumeration protocol and IndexEnumerator.
#include "objects/Enumerator.h"
#include <typeinfo>
#include "base/Messages.h"
#include "exec/Call.h"
#include "exec/Raise.h"
#include "expr/Conversions.h"
#include "objects/Array.h"
#include "objects/VarRef.h"

namespace brm {

// Unsetting goes through Assign with a Missing token, so the variable's own assignment handling
// applies; the returned status is discarded.
void UnsetReferenced(Var* v) {
    if (!v) return;
    ValueToken missing;
    missing.SetMissing();
    (void)v->Assign(missing);
}

Var* ReferencedVar(ValueToken& token) {
    // A Variable token yields its target. An object yields a variable only when AsVarRef gives a
    // VarRef, which is the form by-reference arguments take when they come through COM. Every
    // other token gives null, and the step then leaves it alone.
    if (token.symbol == SymVariable) return token.var->Target();
    if (token.symbol == SymObject)
        if (auto* ref = token.object->AsVarRef()) return ref->Body().Target();
    return nullptr;
}

IndexEnumerator::IndexEnumerator(Object* target, EnumStep step, int varCount)
    : Func(L"", 0, varCount, false), m_target(Ref<Object>::Borrow(target)), m_step(step) {}

IndexEnumerator::~IndexEnumerator() = default;

IndexEnumerator* IndexEnumerator::Create(Object* target, EnumStep step, int varCount) {
    return new (std::nothrow) IndexEnumerator(target, step, varCount);
}

IObject* IndexEnumerator::GetBase() { return BuiltInPrototype(ClassId::Enumerator); }

// Scripts calling the enumerator directly get integer 1 or 0. On failure the status is also stored
// in result.result before it is returned.
Status IndexEnumerator::Call(CallResult& result, ValueToken** params, int count) {
    bool more = false;
    Status st = Next(params, count, more);
    if (st != Status::Ok) {
        result.result = st;
        return st;
    }
    result.value.SetInteger(more ? 1 : 0);
    return Status::Ok;
}

Status IndexEnumerator::Next(ValueToken** params, int count, bool& more) {
    more = false;
    // This must stay in step with VarsUnsetByCall, which CallEnumerator trusts. For example, with
    // m_maxParams 0, three arguments give mode 2; with m_maxParams 1, two arguments give mode 1
    // and second stays null.
    int mode = m_maxParams ? m_maxParams : (count >= 2 ? 2 : 1);
    Var* first = count >= 1 ? ReferencedVar(*params[0]) : nullptr;
    Var* second = VarsUnsetByCall(count) == 2 ? ReferencedVar(*params[1]) : nullptr;
    UnsetReferenced(first);
    UnsetReferenced(second);
    // m_position starts at -1, so the first call steps at position 0.
    ++m_position;
    StepResult step = StepResult::End;
    // A position outside the uint32_t range ends the enumeration without calling the step. For
    // example, once a step leaves position at UINT32_MAX, the next increment exceeds it and `more`
    // stays false.
    if (m_position >= 0 && m_position <= static_cast<int64_t>(UINT32_MAX)) {
        uint32_t position = static_cast<uint32_t>(m_position);
        Status st = m_step(m_target.get(), position, mode, first, second, step);
        // The position is written back before the status is checked, so entries a failing step
        // skipped stay skipped.
        m_position = position;  // a step may skip entries
        if (st != Status::Ok)
            return st;
    }
    more = step == StepResult::Continue;
    return Status::Ok;
}

Status GetEnumerator(ValueToken& value, int varCount, IObject*& enumerator) {
    enumerator = nullptr;
    Char scratch[kScratchChars];
    CallResult r(scratch);
    ValueToken count;
    count.SetInteger(varCount);
    ValueToken* params[1] = {&count};
    Status st = InvokeValue(r, InvokeCall | InvokeNoMeta | InvokeEnum, L"__Enum", value, params, 1);
    if (st == Status::NotHandled) {
        // Without __Enum the value is its own enumerator; a primitive's prototype stands in for it.
        ValueToken v = value;
        // The variable is read first so that an object held in a variable becomes its own
        // enumerator.
        if (v.symbol == SymVariable) v.var->ToToken(v);
        IObject* self = v.symbol == SymObject ? v.object : PrimitivePrototype(v);
        if (!self) return RaiseMsg(ClassId::TypeError, Msg::NotEnumerable);
        self->AddRef();  // owned: the caller's, as a result's would be
        enumerator = self;
        return Status::Ok;
    }
    if (st != Status::Ok) return st;
    if (r.value.symbol != SymObject || !r.value.object)
        return RaiseMsg(ClassId::TypeError, Msg::TypeMismatchPlain, L"__Enum");
    enumerator = r.value.object;  // the result's reference moves to the caller
    // r no longer names the object, so the reference just handed to `enumerator` is held only by
    // the caller.
    r.value.SetString(L"", 0);
    return Status::Ok;
}

Status CallEnumerator(IObject* enumerator, ValueToken** refs, int count, bool& more) {
    more = false;
    if (!enumerator)
        return Status::Ok;  // the error of GetEnumerator was shown and continued: nothing to enumerate
    // A collection's own enumerator (the commonest by far) unsets its variables itself, in the same order.
    auto* index = &typeid(*enumerator) == &typeid(IndexEnumerator) ? static_cast<IndexEnumerator*>(enumerator) : nullptr;
    if (index && index->VarsUnsetByCall(count) == count)
        return index->Next(refs, count, more);
    for (int i = 0; i < count; ++i) UnsetReferenced(ReferencedVar(*refs[i]));
    Char scratch[kScratchChars];
    CallResult r(scratch);
    Status st;
    // A Func is called directly. Any other object is invoked as a call with no member name.
    if (auto* f = enumerator->AsFunc()) {
        st = f->Call(r, refs, count);
    } else {
        ValueToken self;
        self.SetObject(enumerator);
        st = enumerator->InvokeMember(r, InvokeCall, nullptr, self, refs, count);
        if (st == Status::NotHandled) return RaiseMsg(ClassId::TypeError, Msg::NotEnumerable);
    }
    if (st != Status::Ok) return st;
    more = TokenToBool(r.value);
    return Status::Ok;
}

Status OwnPropsStep(Object* target, uint32_t& position, int mode, Var* first, Var* second, StepResult& step) {
    // Dynamic properties that cannot be read without arguments are skipped in mode 2: the position moves on.
    for (;; ++position) {
        if (position >= static_cast<uint32_t>(target->OwnPropCount())) {
            step = StepResult::End;
            return Status::Ok;
        }
        Property& prop = target->OwnPropAt(static_cast<int>(position));
        if (mode < 2) {
            step = StepResult::Continue;
            return first ? first->AssignString(prop.name) : Status::Ok;
        }
        if (!prop.IsDynamic()) {
            ValueToken value;
            prop.ToToken(value);
            if (first) BRM_TRY(first->AssignString(prop.name));
            if (second) BRM_TRY(second->Assign(value));
            step = StepResult::Continue;
            return Status::Ok;
        }
        PropDesc* d = prop.desc;
        // `continue` advances position through the loop. Next stores the advanced position, so a
        // skipped property is not visited again.
        if (!d->getter || d->getterNeedsArgs || target->IsPrototype()) continue;
        // The name is assigned before the getter runs. If the getter fails, first holds the name
        // while second is still unset.
        if (first) BRM_TRY(first->AssignString(prop.name));
        Char scratch[kScratchChars];
        CallResult r(scratch);
        ValueToken self;
        self.SetObject(target);
        ValueToken* params[1] = {&self};
        BRM_TRY(CallFunction(d->getter, r, params, 1));
        if (second) BRM_TRY(second->Assign(r.value));
        step = StepResult::Continue;
        return Status::Ok;
    }
}

Status EnumerateToArray(ValueToken& value, Array*& out) {
    out = nullptr;
    IObject* enumerator = nullptr;
    BRM_TRY(GetEnumerator(value, 1, enumerator));
    // owner adopts the new reference, so the enumerator is released however the function leaves. A
    // null enumerator makes the first step report no more items, giving an empty array.
    Ref<IObject> owner(enumerator);
    Ref<VarRef> ref(VarRef::Create());
    Ref<Array> array(Array::Create());
    if (!ref || !array)
        return RaiseMsg(ClassId::MemoryError, Msg::OutOfMemory);
    ValueToken refToken;
    refToken.SetObject(ref.get());
    ValueToken* params[1] = {&refToken};
    // The same VarRef serves every step; CallEnumerator unsets it before each call, so an item the
    // enumerator does not set is appended unset.
    for (;;) {
        bool more = false;
        BRM_TRY(CallEnumerator(enumerator, params, 1, more));
        if (!more)
            break;
        ValueToken item;
        ref->Body().ToToken(item);
        ValueToken* p = &item;
        BRM_TRY(array->Append(&p, 1));
    }
    out = array.Detach();
    return Status::Ok;
}

}  // namespace brm
