// Array: storage, growth, index translation and the members of Array.Prototype.
#include "base/Regrow.h"
#include "objects/Array.h"
#include <new>
#include "base/Messages.h"
#include "exec/Raise.h"
#include "expr/Conversions.h"
#include "exec/GlobalVars.h"
#include "expr/Evaluator.h"
#include "objects/Enumerator.h"
#include "objects/NativeClass.h"

namespace brm {

namespace {

// Positions and counts are 32-bit; the largest valid position is the largest signed 32-bit value.
constexpr int64_t kMaxPosition = 0x7FFFFFFF;

// Each value selects a case in Array::Member's switch; the member table below passes it as the
// identity, so table rows and cases must use the same names.
enum ArrayMember : uint8_t {
    kEnum, kItem, kNew, kCapacity, kClone, kDelete, kGet, kHas, kInsertAt, kLength, kPop, kPush, kRemoveAt,
};

// Every row sends its member to Array::Member through the same thunk. A property row gets a
// getter, plus a setter when it is ReadWrite or Item. A Method row becomes a single callable.
const ObjectMemberDef kArrayMembers[] = {
    {L"__Enum", MemberThunk<Array, &Array::Member>, kEnum, MemberKind::Method, 0, 1},
    {L"__Item", MemberThunk<Array, &Array::Member>, kItem, MemberKind::ItemProperty, 1, 1},
    {L"__New", MemberThunk<Array, &Array::Member>, kNew, MemberKind::Method, 0, 255},
    {L"Capacity", MemberThunk<Array, &Array::Member>, kCapacity, MemberKind::ReadWriteProperty, 0, 0},
    {L"Clone", MemberThunk<Array, &Array::Member>, kClone, MemberKind::Method, 0, 0},
    {L"Delete", MemberThunk<Array, &Array::Member>, kDelete, MemberKind::Method, 1, 1},
    {L"Get", MemberThunk<Array, &Array::Member>, kGet, MemberKind::Method, 1, 2},
    {L"Has", MemberThunk<Array, &Array::Member>, kHas, MemberKind::Method, 1, 1},
    {L"InsertAt", MemberThunk<Array, &Array::Member>, kInsertAt, MemberKind::Method, 1, 255},
    {L"Length", MemberThunk<Array, &Array::Member>, kLength, MemberKind::ReadWriteProperty, 0, 0},
    {L"Pop", MemberThunk<Array, &Array::Member>, kPop, MemberKind::Method, 0, 0},
    {L"Push", MemberThunk<Array, &Array::Member>, kPush, MemberKind::Method, 0, 255},
    {L"RemoveAt", MemberThunk<Array, &Array::Member>, kRemoveAt, MemberKind::Method, 1, 2},
};

Status OutOfMemory() { return RaiseMsg(ClassId::MemoryError, Msg::OutOfMemory); }

// An argument counts as omitted when its pointer is null, when it is a Missing token, or when it
// is a variable that was never assigned.
bool IsOmitted(const ValueToken* t) {
    return !t || t->symbol == SymMissing || (t->symbol == SymVariable && t->var->IsUnset());
}

// The value as text for an error's extra text.
const Char* ExtraText(const ValueToken& t, Char* scratch) {
    // An unset variable gives empty text. An object gives its type name rather than its text.
    if (t.symbol == SymVariable && t.var->IsUnset()) return L"";
    ValueToken v = t;
    if (v.symbol == SymVariable) t.var->ToToken(v);
    if (v.symbol == SymObject) return TokenTypeName(v);
    return TokenToString(v, scratch);
}

// A numeric argument as an integer; the parameter type error naming "Number" otherwise.
Status IntegerArg(ValueToken** params, int index, int64_t& out) {
    // The index is both the argument read and the parameter number named in the type error.
    // ItemOrDefault passes its single token as index 0.
    if (TokenIsNumeric(*params[index]) == NumericKind::None) return RaiseParamTypeError(index, L"Number", *params[index]);
    out = TokenToInt64(*params[index]);
    return Status::Ok;
}

// Moves the enumerator one element forward. Position is 0-based. With two or more variables, the
// first receives the 1-based index and the second the value. For example, position 0 gives index
// 1. With fewer variables, the first receives only the value.
Status ArrayStep(Object* target, uint32_t& position, int mode, Var* first, Var* second, StepResult& step) {
    auto* a = static_cast<Array*>(target);
    if (position >= a->Length()) {
        step = StepResult::End;
        return Status::Ok;
    }
    step = StepResult::Continue;
    ValueToken value;
    a->ItemAt(position).ToToken(value);
    if (mode >= 2) {
        if (first) BRM_TRY(first->AssignInteger(static_cast<int64_t>(position) + 1));
        if (second) BRM_TRY(second->Assign(value));
    } else if (first) {
        BRM_TRY(first->Assign(value));
    }
    return Status::Ok;
}

}  // namespace

Status MissingItem(Object* self, CallResult& result, ValueToken* fallback, const ValueToken& key) {
    // A Default argument the caller supplied takes priority over the object's Default property.
    if (!IsOmitted(fallback)) {
        ValueToken v = *fallback;
        if (v.symbol == SymVariable) fallback->var->ToToken(v);
        if (v.symbol == SymObject) v.object->AddRef();  // owned: by the item, a raw payload like every Var's
        result.value = v;
        if (v.symbol == SymString) {
            // The argument's text may not outlive the call: copy it into the result.
            int32_t length = v.markerLength < 0 ? static_cast<int32_t>(wcslen(v.marker)) : v.markerLength;
            Char* target = result.buffer;
            // Text with as many characters as the scratch buffer holds, or more, does not fit with
            // its terminator. It goes to a malloc'd block that the result frees through memToFree.
            if (length >= kScratchChars) {
                target = static_cast<Char*>(malloc((static_cast<size_t>(length) + 1) * sizeof(Char)));
                if (!target) return OutOfMemory();
                result.memToFree = target;
            }
            wmemcpy(target, v.marker, static_cast<size_t>(length));
            target[length] = 0;
            result.value.SetString(target, length);
        }
        return Status::Ok;
    }
    ValueToken self1;
    self1.SetObject(self);
    // NotHandled means the object has no Default property. Any other status, success or a raised
    // error, is returned as it stands.
    Status st = self->InvokeMember(result, InvokeGet, L"Default", self1, nullptr, 0);
    if (st != Status::NotHandled) return st;
    Char scratch[kScratchChars];
    return RaiseMsg(ClassId::UnsetItemError, Msg::ItemHasNoValue, ExtraText(key, scratch));
}

Status CreateArrayLiteral(CallResult& result, ValueToken** params, int count) {
    Array* a = Array::Create();
    if (!a) return OutOfMemory();
    // The Ref owns the new array until Detach, so an Append failure releases it.
    Ref<Array> owner(a);
    BRM_TRY(a->Append(params, count));
    result.value.SetObject(owner.Detach());
    return Status::Ok;
}

Array* Array::Create(IObject* base) {
    if (!base) base = BuiltInPrototype(ClassId::Array);
    // With nothrow, a failed allocation yields null instead of throwing, as callers expect.
    return new (std::nothrow) Array(base);
}

void RegisterArrayClass() {
    constexpr int count = static_cast<int>(sizeof(kArrayMembers) / sizeof(kArrayMembers[0]));
    // The lambda is the instance maker the class registry calls. It always uses the default Array
    // prototype as the base.
    RegisterNativeClass(ClassId::Array, {kArrayMembers, count, []() -> Object* { return Array::Create(); }});
}

Array::~Array() {
    // The elements are released before the block, so every element's release runs while the cells
    // are still valid.
    Truncate(0);
    FreeGrown(m_items);
}

// Converts a 1-based index, counting from the end when it is 0 or below. With count 5: index 3
// gives position 2, -1 gives 4 (the last element), 0 gives 5 (one past the end), and -6 gives -1
// (invalid).
int64_t Array::Position(int64_t index, uint32_t count) {
    if (index <= 0) index += static_cast<int64_t>(count) + 1;
    int64_t position = index - 1;
    return position < 0 || position > kMaxPosition ? -1 : position;
}

bool Array::Reserve(uint64_t capacity) {
    // Capacity never drops below the count, so live cells are never cut off. Asking for less than
    // the count shrinks the capacity to exactly the count.
    if (capacity < m_count) capacity = m_count;
    if (capacity == m_capacity) return true;
    // Positions are at most kMaxPosition, so there are never more than kMaxPosition + 1 cells.
    if (capacity > static_cast<uint64_t>(kMaxPosition) + 1) return false;
    // In a 32-bit process the size in bytes of a large count would wrap to a small block.
    if (capacity > SIZE_MAX / sizeof(ValueCell)) return false;
    if (!capacity) {
        FreeGrown(m_items);
        m_items = nullptr;
        m_capacity = 0;
        return true;
    }
    // Regrow receives the bytes currently in use as well as the new block size.
    auto* items = static_cast<ValueCell*>(Regrow(m_items, m_count * sizeof(ValueCell), static_cast<size_t>(capacity) * sizeof(ValueCell)));
    if (!items) return false;
    m_items = items;
    m_capacity = static_cast<uint32_t>(capacity);
    return true;
}

void Array::Truncate(uint32_t newCount) {
    // Released from the end, one at a time, with the count already lowered: a __Delete sees a whole array.
    while (m_count > newCount) {
        ValueCell old = m_items[--m_count];
        old.Drop();
    }
}

Status Array::InsertAt(uint32_t position, ValueToken** values, int count) {
    if (count <= 0) return Status::Ok;
    uint64_t needed = static_cast<uint64_t>(m_count) + static_cast<uint64_t>(count);
    if (needed > m_capacity) {
        // Doubling is used when it covers the need and stays within the cell limit; otherwise the
        // exact need is used. Capacity 4 holding 4 plus one insert gives needed 5 and grown 8, so
        // 8 is reserved. Capacity 0 gives grown 0, so exactly the needed count is reserved.
        uint64_t grown = static_cast<uint64_t>(m_capacity) * 2;
        if (!Reserve(grown > needed && grown <= static_cast<uint64_t>(kMaxPosition) + 1 ? grown : needed))
            return OutOfMemory();
    }
    // Shifts the tail right by count cells. The gap is then marked Missing and the count raised
    // before anything is stored. If a Store fails, the cells not yet stored remain Missing
    // elements.
    memmove(m_items + position + count, m_items + position, (m_count - position) * sizeof(ValueCell));
    for (int i = 0; i < count; ++i) m_items[position + i].SetMissing();
    m_count += static_cast<uint32_t>(count);
    for (int i = 0; i < count; ++i)
        if (!m_items[position + i].Store(*values[i])) return OutOfMemory();
    return Status::Ok;
}

Status Array::Append(ValueToken** values, int count) { return InsertAt(m_count, values, count); }

// The splitting and listing functions append text by the hundred thousand: straight into the next cell.
Status Array::AppendText(const Char* text, int32_t length) {
    // Unlike InsertAt, this writes into the cell just past the end. The count goes up only after
    // StoreText succeeds, so a failure leaves the length unchanged.
    if (m_count == m_capacity) {  // grows as InsertAt does
        uint64_t needed = static_cast<uint64_t>(m_count) + 1;
        uint64_t grown = static_cast<uint64_t>(m_capacity) * 2;
        if (!Reserve(grown > needed && grown <= static_cast<uint64_t>(kMaxPosition) + 1 ? grown : needed))
            return OutOfMemory();
    }
    if (length < 0) length = static_cast<int32_t>(wcslen(text));
    ValueCell& cell = m_items[m_count];
    if (!cell.StoreText(text, static_cast<size_t>(length))) return OutOfMemory();
    ++m_count;
    return Status::Ok;
}

Status Array::ItemOrDefault(CallResult& result, ValueToken& index, ValueToken* fallback) {
    int64_t i = 0;
    ValueToken* p = &index;
    BRM_TRY(IntegerArg(&p, 0, i));
    int64_t position = Position(i, m_count);
    Char scratch[kScratchChars];
    // Unlike Position, the upper bound here excludes count, so index 0 (one past the end) is an
    // IndexError.
    if (position < 0 || position >= m_count) return RaiseMsg(ClassId::IndexError, Msg::InvalidIndex, ExtraText(index, scratch));
    ValueCell& cell = m_items[position];
    // A Missing element falls back to the Default argument, then to the Default property, then to
    // an UnsetItemError.
    if (cell.IsMissing()) return MissingItem(this, result, fallback, index);
    if (!CopyCellToResult(cell, result)) return OutOfMemory();
    return Status::Ok;
}

Status Array::Member(CallResult& result, int identity, int invokeKind, ValueToken** params, int paramCount) {
    Char scratch[kScratchChars];
    switch (identity) {
    case kItem: {
        // For a set, params[0] holds the new value and params[1] the index. A get receives only
        // the index, in params[0].
        if (invokeKind != InvokeSet) return ItemOrDefault(result, *params[0], nullptr);
        int64_t i = 0;
        BRM_TRY(IntegerArg(params, 1, i));
        int64_t position = Position(i, m_count);
        if (position < 0 || position >= m_count)
            return RaiseMsg(ClassId::IndexError, Msg::InvalidIndex, ExtraText(*params[1], scratch));
        // The value is stored in a separate cell first. If that fails for lack of memory, the
        // element keeps its old value.
        ValueCell fresh;
        if (!fresh.Store(*params[0])) return OutOfMemory();
        ValueCell old = m_items[position];
        m_items[position] = fresh;
        old.Drop();  // after the element holds its new value: a __Delete may look at the array
        return Status::Ok;
    }
    case kGet:
        return ItemOrDefault(result, *params[0], paramCount > 1 ? params[1] : nullptr);
    case kLength:
    case kCapacity: {
        if (invokeKind != InvokeSet) {
            // The value is read directly from the count or capacity field; no element is
            // inspected.
            result.value.SetInteger(identity == kLength ? m_count : m_capacity);
            return Status::Ok;
        }
        int64_t n = 0;
        BRM_TRY(IntegerArg(params, 0, n));
        if (n < 0 || n > kMaxPosition)
            return RaiseMsg(ClassId::ValueError, Msg::InvalidValue, ExtraText(*params[0], scratch));
        uint32_t count = static_cast<uint32_t>(n);
        if (identity == kCapacity) {
            // Lowering the capacity below the length releases the extra elements first, because
            // Reserve never goes below the count.
            if (count < m_count) Truncate(count);
            if (!Reserve(count)) return OutOfMemory();
            return Status::Ok;
        }
        // Shrinking keeps the current capacity. Growing reserves exactly the new length and fills
        // the added elements as Missing.
        if (count < m_count) {
            Truncate(count);
            return Status::Ok;
        }
        if (count > m_capacity && !Reserve(count)) return OutOfMemory();
        for (uint32_t i = m_count; i < count; ++i) m_items[i].SetMissing();
        m_count = count;
        return Status::Ok;
    }
    case kNew:
    case kPush:
        // Both __New and Push append every argument, in order, at the end.
        BRM_TRY(Append(params, paramCount));
        return Status::Ok;
    case kInsertAt: {
        int64_t i = 0;
        BRM_TRY(IntegerArg(params, 0, i));
        int64_t position = Position(i, m_count);
        // Position may equal the count here, which inserts at the end. With count 3, index 0 gives
        // position 3. The error names parameter 1.
        if (position < 0 || position > m_count)
            return RaiseFormatted(ClassId::ValueError, ExtraText(*params[0], scratch), Msg::ParamInvalid, 1);
        return InsertAt(static_cast<uint32_t>(position), params + 1, paramCount - 1);
    }
    case kRemoveAt: {
        int64_t i = 0;
        BRM_TRY(IntegerArg(params, 0, i));
        int64_t position = Position(i, m_count);
        if (position < 0 || position >= m_count)
            return RaiseFormatted(ClassId::ValueError, ExtraText(*params[0], scratch), Msg::ParamInvalid, 1);
        // With no length argument, the single removed cell moves into the result without being
        // released. The length form returns nothing.
        if (paramCount < 2 || IsOmitted(params[1])) {
            ValueCell removed = m_items[position];
            memmove(m_items + position, m_items + position + 1, (m_count - position - 1) * sizeof(ValueCell));
            --m_count;
            MoveCellToResult(removed, result);
            return Status::Ok;
        }
        int64_t length = 0;
        BRM_TRY(IntegerArg(params, 1, length));
        // A length of 0 is accepted and removes nothing. Position plus length may reach the count
        // exactly, which removes through the last element.
        if (length < 0 || position + length > m_count)
            return RaiseFormatted(ClassId::ValueError, ExtraText(*params[1], scratch), Msg::ParamInvalid, 2);
        // The cells leave the array before any of them is released.
        std::vector<ValueCell> removed(m_items + position, m_items + position + length);
        memmove(m_items + position, m_items + position + length,
                (m_count - position - length) * sizeof(ValueCell));
        m_count -= static_cast<uint32_t>(length);
        for (ValueCell& c : removed) c.Drop();
        return Status::Ok;
    }
    case kPop: {
        // Popping an empty array raises an error instead of returning an empty value.
        if (!m_count) return RaiseMsg(ClassId::Error, Msg::ArrayIsEmpty);
        MoveCellToResult(m_items[--m_count], result);
        return Status::Ok;
    }
    case kHas: {
        int64_t i = 0;
        BRM_TRY(IntegerArg(params, 0, i));
        int64_t position = Position(i, m_count);
        // An index out of range gives 0 without an error. Only a non-numeric argument raises.
        result.value.SetInteger(position >= 0 && position < m_count && !m_items[position].IsMissing());
        return Status::Ok;
    }
    case kDelete: {
        int64_t i = 0;
        BRM_TRY(IntegerArg(params, 0, i));
        int64_t position = Position(i, m_count);
        if (position < 0 || position >= m_count)
            return RaiseFormatted(ClassId::ValueError, ExtraText(*params[0], scratch), Msg::ParamInvalid, 1);
        // The element stays in place as Missing and the length is unchanged. Its former value
        // becomes the result.
        MoveCellToResult(DetachCell(m_items[position]), result);
        return Status::Ok;
    }
    case kClone: {
        Array* copy = Create(GetBase());
        if (!copy) return OutOfMemory();
        Ref<Array> owner(copy);
        // The copy gets the same capacity, not merely the length.
        if (!copy->Reserve(m_capacity)) return OutOfMemory();
        for (uint32_t i = 0; i < m_count; ++i) {
            if (!copy->m_items[i].CopyFrom(m_items[i])) return OutOfMemory();
            // The count rises after each successful copy. If a copy fails, the Ref releases only
            // the cells already filled.
            copy->m_count = i + 1;
        }
        BRM_TRY(CopyOwnProps(this, copy));
        result.value.SetObject(owner.Detach());
        return Status::Ok;
    }
    case kEnum: {
        // The variable count comes from the first argument when one is given, and is 0 otherwise.
        // ArrayStep uses it as its mode.
        int varCount = paramCount && !IsOmitted(params[0]) ? static_cast<int>(TokenToInt64(*params[0])) : 0;
        IndexEnumerator* e = IndexEnumerator::Create(this, ArrayStep, varCount);
        if (!e) return OutOfMemory();
        result.value.SetObject(e);
        return Status::Ok;
    }
    }
    // Identities with no case here are reported as not handled.
    return Status::NotHandled;
}

Status CopyOwnProps(Object* from, Object* to) {
    // OwnPropCount is read again on every pass. Each property is copied by its position on the
    // source.
    for (int i = 0; i < from->OwnPropCount(); ++i) {
        Property& p = from->OwnPropAt(i);
        // A dynamic property is copied part by part: whichever of its getter, setter and method
        // are present are defined on the target.
        if (p.IsDynamic()) {
            PropDesc* d = p.desc;
            if (d->getter) BRM_TRY(to->DefineGetter(p.name, d->getter));
            if (d->setter) BRM_TRY(to->DefineSetter(p.name, d->setter));
            if (d->method) BRM_TRY(to->DefineMethod(p.name, d->method));
            continue;
        }
        ValueToken value;
        p.ToToken(value);
        // A plain property's current value is read into a token and set on the target under the
        // same name.
        BRM_TRY(to->SetOwnProp(p.name, value));
    }
    return Status::Ok;
}

}  // namespace brm
