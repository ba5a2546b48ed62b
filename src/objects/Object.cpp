// Object: the own-property table with its shared names and recycled memory, the prototype-chain walk of
// get, set and call, meta-functions, construction and the last release.
#include "objects/Object.h"
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <windows.h>
#include "exec/Call.h"
#include "base/CopyChars.h"
#include "exec/Raise.h"
#include "expr/Conversions.h"
#include "expr/Evaluator.h"
#include "expr/Var.h"
#include "objects/BuiltInFunctions.h"
#include "objects/Func.h"
#include "objects/NativeFunc.h"
#include "objects/ObjectArgs.h"
#include "objects/PropertyNames.h"
#include "runtime/PseudoThread.h"

namespace brm {

namespace {

inline size_t TableBytes(uint32_t capacity) { return sizeof(PropTable) + capacity * sizeof(Property); }

// Every object created empty shares this table; its capacity of 0 means "never written".
PropTable s_emptyTable = {0, 0, 0};
StringBlock s_emptyString = {0, 0, {0}};

inline Char FoldKey(Char c) { return Object::FoldKey(c); }
inline uint32_t KeyBit(Char key) { return Object::KeyBit(key); }

StringBlock* NewStringBlock(const Char* text, size_t length) {
    if (!length)
        return &s_emptyString;
    return AllocStringBlock(text, length);
}

// What an entry owns, detached from the table so that it can be released after the table is consistent
// again: a release may run __Delete, which may change this very table.
struct OwnedValue {
    PropKind kind = PropKind::Missing;
    union {
        IObject* object;
        StringBlock* string;
        PropDesc* desc;
        int64_t bits;
    };
    OwnedValue() : bits(0) {}
    explicit OwnedValue(const Property& p) : kind(p.kind), bits(p.valueInt64) {}
    OwnedValue(const OwnedValue&) = delete;
    OwnedValue& operator=(const OwnedValue&) = delete;
    ~OwnedValue() {
        switch (kind) {
        case PropKind::String:
            FreeStringBlock(string);
            break;
        case PropKind::Object:
            ObjectBase::DropRef(object);
            break;
        case PropKind::Dynamic: {
            PropDesc* d = desc;
            if (d->getter) d->getter->Release();
            if (d->setter) d->setter->Release();
            if (d->method) d->method->Release();
            free(d);
            break;
        }
        default:
            break;
        }
    }
};

// The order of the C library's case-insensitive comparison in the "C" locale (only A-Z fold), done here:
// the library's version consults the thread's locale for every character, and this runs on every lookup.
inline int CompareName(Char key, const Char* name, const Property& entry) {
    if (key != entry.key)
        return key < entry.key ? -1 : 1;
    const Char* other = entry.name;
    if (!key || other == name)
        return 0;  // both empty, or the same shared name text
    for (size_t i = 1;; ++i) {
        Char a = FoldKey(name[i]), b = FoldKey(other[i]);
        if (a != b)
            return a < b ? -1 : 1;
        if (!a)
            return 0;
    }
}

// A borrowed token of a Variable's value; other tokens as they are.
inline void Deref(const ValueToken& in, ValueToken& out) {
    if (in.symbol == SymVariable)
        in.var->ToToken(out);
    else
        out = in;
}

inline IObject* TokenObject(const ValueToken& t) {
    if (t.symbol == SymObject)
        return t.object;
    if (t.symbol == SymVariable && t.var->IsObject())
        return t.var->Object();
    return nullptr;
}

}  // namespace

// --- IObject defaults ---

Status IObject::InvokeMember(CallResult& result, int flags, const Char* name, ValueToken& thisToken,
                             ValueToken** params, int paramCount) {
    IObject* base = GetBase();
    if (!base)
        return Status::NotHandled;
    return base->InvokeMember(result, flags | InvokeOnBehalf, name, thisToken, params, paramCount);
}

bool IObject::IsOfType(IObject* prototype) {
    for (IObject* b = GetBase(); b; b = b->GetBase())
        if (b == prototype)
            return true;
    return false;
}

// --- Property ---

void Property::ToToken(ValueToken& token) const {
    switch (kind) {
    case PropKind::String: token.SetString(string->text, static_cast<int32_t>(string->length)); break;
    case PropKind::Integer: token.SetInteger(valueInt64); break;
    case PropKind::Float: token.SetFloat(valueDouble); break;
    case PropKind::Object: token.SetObject(object); break;
    default: token.SetMissing(); break;
    }
}

bool Object::CopyToResult(const Property& prop, CallResult& result) {
    switch (prop.kind) {
    case PropKind::String: {
        size_t length = prop.string->length;
        Char* target = result.buffer;
        if (length >= static_cast<size_t>(kScratchChars)) {
            target = static_cast<Char*>(malloc((length + 1) * sizeof(Char)));
            if (!target)
                return false;
            result.memToFree = target;
        }
        wmemcpy(target, prop.string->text, length + 1);
        result.value.SetString(target, static_cast<int32_t>(length));
        return true;
    }
    case PropKind::Integer: result.value.SetInteger(prop.valueInt64); return true;
    case PropKind::Float: result.value.SetFloat(prop.valueDouble); return true;
    case PropKind::Object:
        prop.object->AddRef();  // owned: by the result
        result.value.SetObject(prop.object);
        return true;
    default:
        result.value.SetString(L"", 0);
        return true;
    }
}

namespace {

// A text value's own block for a property; null when out of memory. Apart from the payload's fast cases so
// that the numbers and objects that most assignments store need no room for the conversion buffer.
__attribute__((noinline)) StringBlock* TextPayload(const ValueToken& value) {
    Char buffer[kScratchChars];
    int32_t length;
    const Char* text = TokenToString(value, buffer, &length);
    if (length < 0)
        length = static_cast<int32_t>(wcslen(text));
    return NewStringBlock(text, static_cast<size_t>(length));
}

// What an entry will own for a value (an object gains its reference, text is copied), made before the
// entry changes. The entry is then written field by field: a copy of a whole entry just written field by
// field would load it in one piece that the processor cannot take from the pending stores, which stalls
// every new property. False: out of memory.
inline bool MakePayload(const ValueToken& in, PropKind& kind, int64_t& bits) {
    const ValueToken* value = &in;
    ValueToken read;
    if (in.symbol == SymVariable) {
        const Var* v = in.var->Target();
        const uint8_t attrib = v->m_attrib;
        if (v->m_type != VarTypeVirtual && (attrib & (VarAttribInteger | VarAttribFloat | VarAttribObject))) {
            kind = attrib & VarAttribInteger ? PropKind::Integer : attrib & VarAttribFloat ? PropKind::Float : PropKind::Object;
            if (kind == PropKind::Object) {
                ObjectBase::TakeRef(v->m_object);  // owned: by the entry (a raw payload: tables are moved as bytes)
                bits = static_cast<int64_t>(reinterpret_cast<uintptr_t>(v->m_object));
            } else {
                bits = v->m_valueInt64;  // the double's bits for a Float
            }
            return true;
        }
        in.var->ToToken(read);
        value = &read;
    }
    switch (value->symbol) {
    case SymInteger: kind = PropKind::Integer; bits = value->valueInt64; return true;
    case SymFloat: kind = PropKind::Float; bits = value->valueInt64; return true;
    case SymObject:
        ObjectBase::TakeRef(value->object);  // owned: by the entry
        kind = PropKind::Object;
        bits = static_cast<int64_t>(reinterpret_cast<uintptr_t>(value->object));
        return true;
    case SymMissing: kind = PropKind::Missing; bits = 0; return true;
    default: {
        StringBlock* block = TextPayload(*value);
        if (!block)
            return false;
        kind = PropKind::String;
        bits = static_cast<int64_t>(reinterpret_cast<uintptr_t>(block));
        return true;
    }
    }
}

inline void StorePayload(Property& prop, PropKind kind, int64_t bits) {
    prop.kind = kind;
    prop.valueInt64 = bits;  // a pointer's bits for text and objects
}

}  // namespace

bool Object::AssignProp(Property& prop, const ValueToken& in) {
    PropKind kind;
    int64_t bits;
    if (!MakePayload(in, kind, bits))
        return false;
    OwnedValue old(prop);
    StorePayload(prop, kind, bits);
    return true;  // old is released here, after the entry holds its new value
}

// --- Object: life ---

Object::Object() : m_props(&s_emptyTable) {}

Object::Object(IObject* base) : m_base(base), m_props(&s_emptyTable) {
    if (base) {
        TakeRef(base);
        MarkBase(base);
    }
}

Object::~Object() {
    Touch();
    IObject* base = m_base;
    m_base = nullptr;
    PropTable* table = m_props;
    m_props = &s_emptyTable;
    if (base)
        DropRef(base);
    for (uint32_t i = 0; i < table->count; ++i) {
        Property& p = table->Items()[i];
        ReleaseName(p.name);
        OwnedValue release(p);
    }
    if (table != &s_emptyTable)
        FreeBlockOf(table, TableBytes(table->capacity));
}

void* Object::operator new(size_t size) {
    void* block = AllocBlock(size);
    if (!block)
        throw std::bad_alloc();
    return block;
}

void* Object::operator new(size_t size, const std::nothrow_t&) noexcept { return AllocBlock(size); }

void Object::operator delete(void* block, size_t size) noexcept { FreeBlockOf(block, size); }

IObject* g_trivialInit = nullptr;

Object* Object::Create() { return Create(BuiltInPrototype(ClassId::Object)); }

Object* Object::Create(IObject* base) { return new (std::nothrow) Object(base); }

namespace {

// Finds a method-like member for __Delete, __Init, __New and the meta-functions: an own descriptor's
// method, or an own value that is an object, ends the search. A non-object value first, or an object
// value after a descriptor that had only accessors, means "none".
IObject* FindMethodLike(Object* start, const Char* name) {
    bool sawAccessor = false;
    for (Object* o = start; o; o = static_cast<Object*>(o->GetBase())) {
        Property* p = o->FindOwnProp(name);
        if (!p)
            continue;
        if (p->IsDynamic()) {
            if (p->desc->method)
                return p->desc->method;
            sawAccessor = true;
            continue;
        }
        if (p->kind == PropKind::Object && !sawAccessor)
            return p->object;
        return nullptr;
    }
    return nullptr;
}

const Char* const kSpecialNames[] = {L"__Init", L"__New", L"__Delete", L"__Get", L"__Set", L"__Call"};
constexpr int kSpecialCount = static_cast<int>(Object::Special::Count);
static_assert(sizeof(kSpecialNames) / sizeof(kSpecialNames[0]) == kSpecialCount);

// What a base gives for each special member, valid while s_layoutEpoch is unchanged. Every change to a
// base (its table, its own base, its end) moves the epoch, so a stale entry is never used.
struct InheritedSpecials {
    Object* base;
    uint32_t epoch;
    IObject* found[kSpecialCount];
};
constexpr int kInheritedBits = 6;  // slots are indexed by the top bits of a multiplicative hash
constexpr uint32_t kInheritedSlots = 1u << kInheritedBits;
InheritedSpecials s_inherited[kInheritedSlots];

}  // namespace

uint32_t Object::s_layoutEpoch = 1;

const Char* Object::SharedName(const Char* name) { return AcquireName(name); }

void Object::InvalidateInherited() {
    if (++s_layoutEpoch == 0) {
        memset(static_cast<void*>(s_inherited), 0, sizeof(s_inherited));
        s_layoutEpoch = 1;
    }
}

IObject* Object::FindSpecial(Special which) {
    const Char* name = kSpecialNames[static_cast<int>(which)];
    if (m_props->count && FindOwnProp(name))
        return FindMethodLike(this, name);
    auto* base = static_cast<Object*>(GetBase());
    if (!base)
        return nullptr;
    const auto mixed = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base) >> 3) * 2654435761u;
    InheritedSpecials& slot = s_inherited[mixed >> (32 - kInheritedBits)];
    if (slot.base != base || slot.epoch != s_layoutEpoch) {
        for (int k = 0; k < kSpecialCount; ++k)
            slot.found[k] = FindMethodLike(base, kSpecialNames[k]);
        slot.base = base;
        slot.epoch = s_layoutEpoch;
    }
    return slot.found[static_cast<int>(which)];
}

bool Object::Delete() {
    // What owns __Class counts as a prototype here, whatever its flags: a prototype never runs __Delete.
    if (m_base && !FindOwnProp(L"__Class")) {
        IObject* method = FindSpecial(Special::Delete);
        if (method) {
            method->AddRef();  // owned: across the call, which may replace the method
            {
                ReleaseErrorScope scope(*g_thread);
                Char scratch[kScratchChars];
                CallResult result(scratch);
                ValueToken self;
                self.SetObject(this);
                ValueToken* args[1] = {&self};
                (void)CallFunction(method, result, args, 1);
            }
            method->Release();
            if (RefCount() > 1) {
                --m_refCount;  // __Delete stored a new reference: the new owners keep the object
                return false;
            }
        }
    }
    delete this;
    return true;
}

// --- Own properties ---

Property* Object::SearchOwnProp(const Char* name, int* insertAt) {
    Char key = FoldKey(name[0]);
    Property* items = m_props->Items();
    int low = 0, high = static_cast<int>(m_props->count) - 1;
    while (low <= high) {
        int mid = (low + high) >> 1;
        int c = CompareName(key, name, items[mid]);
        if (c < 0)
            high = mid - 1;
        else if (c > 0)
            low = mid + 1;
        else
            return items + mid;
    }
    if (insertAt)
        *insertAt = low;
    return nullptr;
}

bool Object::SetOwnPropCapacity(int n) {
    uint32_t count = m_props->count;
    uint32_t capacity = n < 0 ? 0 : static_cast<uint32_t>(n);
    if (capacity < count)
        capacity = count;
    if (capacity == m_props->capacity)
        return true;
    if (!capacity) {
        if (m_props != &s_emptyTable)
            FreeBlockOf(m_props, TableBytes(m_props->capacity));
        m_props = &s_emptyTable;
        return true;
    }
    auto* table = static_cast<PropTable*>(AllocBlock(TableBytes(capacity)));
    if (!table)
        return false;
    table->capacity = capacity;
    table->count = count;
    table->keyMask = m_props->keyMask;
    if (count)
        memcpy(static_cast<void*>(table->Items()), m_props->Items(), count * sizeof(Property));
    if (m_props != &s_emptyTable)
        FreeBlockOf(m_props, TableBytes(m_props->capacity));
    m_props = table;
    return true;
}

Property* Object::AddOwnProp(const Char* name, int at, NameIs nameIs) {
    if (m_props->count == m_props->capacity &&
        !SetOwnPropCapacity(m_props->capacity ? static_cast<int>(m_props->capacity * 2) : 4))
        return nullptr;
    Char* copy = nameIs == NameIs::Shared ? AcquireSharedName(const_cast<Char*>(name)) : AcquireName(name);
    if (!copy)
        return nullptr;
    Property* items = m_props->Items();
    if (m_props->count > static_cast<uint32_t>(at))
        memmove(static_cast<void*>(items + at + 1), items + at, (m_props->count - at) * sizeof(Property));
    ++m_props->count;
    Property& p = items[at];
    p.valueInt64 = 0;
    p.kind = PropKind::Missing;
    p.key = FoldKey(name[0]);
    p.name = copy;
    m_props->keyMask |= KeyBit(p.key);
    Touch();
    return &p;
}

bool Object::DeleteOwnProp(const Char* name) {
    Property* p = FindOwnProp(name);
    if (!p)
        return false;
    OwnedValue old(*p);
    Char* oldName = p->name;
    Property* items = m_props->Items();
    size_t at = static_cast<size_t>(p - items);
    memmove(static_cast<void*>(items + at), items + at + 1, (m_props->count - at - 1) * sizeof(Property));
    --m_props->count;
    Touch();
    ReleaseName(oldName);
    return true;  // old is released last
}

PropDesc* Object::GetOrCreateDynamicProp(const Char* name) {
    for (;;) {
        int at;
        Property* p = FindOwnProp(name, &at);
        if (p && p->IsDynamic())
            return p->desc;
        auto* desc = static_cast<PropDesc*>(calloc(1, sizeof(PropDesc)));
        if (!desc)
            return nullptr;
        if (!p && !(p = AddOwnProp(name, at))) {
            free(desc);
            return nullptr;
        }
        {
            OwnedValue old(*p);
            p->kind = PropKind::Dynamic;
            p->desc = desc;
            Touch();
        }
        // Releasing the old value may have run a __Delete that deleted or replaced this very entry (and
        // freed the descriptor just made): the caller is given what the table holds now.
    }
}

Status Object::SetOwnProp(const Char* name, const ValueToken& value) {
    int at;
    Property* p = FindOwnProp(name, &at);
    if (!p && !(p = AddOwnProp(name, at)))
        return RaiseMsg(ClassId::MemoryError, Msg::OutOfMemory);
    Touch();  // before the old value goes, which may run code that looks at this object's heirs
    if (!AssignProp(*p, value))
        return RaiseMsg(ClassId::MemoryError, Msg::OutOfMemory);
    return Status::Ok;
}

Status Object::AddOwnPropValue(const Char* name, int at, const ValueToken& value, NameIs nameIs) {
    PropKind kind;
    int64_t bits;
    if (!MakePayload(value, kind, bits))
        return RaiseMsg(ClassId::MemoryError, Msg::OutOfMemory);
    Property* p = AddOwnProp(name, at, nameIs);
    if (!p) {
        OwnedValue unused;
        unused.kind = kind;
        unused.bits = bits;
        return RaiseMsg(ClassId::MemoryError, Msg::OutOfMemory);
    }
    StorePayload(*p, kind, bits);
    return Status::Ok;
}

Status Object::SetOwnPropString(const Char* name, const Char* text, int32_t length) {
    ValueToken t;
    t.SetString(text, length);
    return SetOwnProp(name, t);
}

Status Object::SetOwnPropInteger(const Char* name, int64_t value) {
    ValueToken t;
    t.SetInteger(value);
    return SetOwnProp(name, t);
}

Status Object::SetOwnPropObject(const Char* name, IObject* object) {
    ValueToken t;
    t.SetObject(object);
    return SetOwnProp(name, t);
}

bool Object::GetOwnProp(const Char* name, ValueToken& value) {
    Property* p = FindOwnProp(name);
    if (!p || p->IsDynamic())
        return false;
    p->ToToken(value);
    return true;
}

namespace {

enum class DescPart { Getter, Setter, Method };

Status DefinePart(Object* o, const Char* name, IObject* func, DescPart part) {
    PropDesc* d = o->GetOrCreateDynamicProp(name);
    if (!d)
        return RaiseMsg(ClassId::MemoryError, Msg::OutOfMemory);
    IObject** slot = part == DescPart::Getter ? &d->getter : part == DescPart::Setter ? &d->setter : &d->method;
    if (func)
        func->AddRef();  // owned: by the descriptor; the old one goes once this is in place
    IObject* old = *slot;
    *slot = func;
    if (part == DescPart::Method && !d->getter)
        d->getterTakesNoArgs = true;
    o->Touch();
    if (old)
        old->Release();
    return Status::Ok;
}

}  // namespace

Status Object::DefineMethod(const Char* name, IObject* func) { return DefinePart(this, name, func, DescPart::Method); }
Status Object::DefineGetter(const Char* name, IObject* func) {
    BRM_TRY(DefinePart(this, name, func, DescPart::Getter));
    return RefreshAccessorShape(this, name);
}
Status Object::DefineSetter(const Char* name, IObject* func) {
    BRM_TRY(DefinePart(this, name, func, DescPart::Setter));
    return RefreshAccessorShape(this, name);
}

// --- Type and base ---

const Char* Object::TypeName() {
    // Ownership decides, not the flag: a script may give an object its own __Class or take it away.
    if (FindOwnProp(L"__Class"))
        return L"Prototype";
    for (Object* o = static_cast<Object*>(m_base); o; o = static_cast<Object*>(o->m_base)) {
        Property* p = o->FindOwnProp(L"__Class");
        if (!p)
            continue;
        if (p->kind == PropKind::String)
            return p->string->text;
        return L"";
    }
    return L"Object";
}

bool Object::IsOfType(IObject* prototype) {
    if (prototype == m_base && !IsPrototype())
        return true;  // an instance of the class itself, what a method's `this` check meets
    if (prototype == BuiltInPrototype(ClassId::Object))
        return true;
    if (IsPrototype())
        return false;
    for (IObject* b = m_base; b; b = static_cast<Object*>(b)->m_base)
        if (b == prototype)
            return true;
    return false;
}

Object* Object::NativePrototype() {
    for (Object* o = static_cast<Object*>(m_base); o; o = static_cast<Object*>(o->m_base))
        if (o->m_flags & FlagNativeType)
            return o;
    return nullptr;
}

bool Object::CanSetBase(IObject* newBase) {
    auto* b = AsObject(newBase);
    if (!b || b == this)
        return false;
    Object* nativeOfB = (b->m_flags & FlagNativeType) ? b : b->NativePrototype();
    if (nativeOfB != NativePrototype())
        return false;
    for (Object* o = static_cast<Object*>(b->m_base); o; o = static_cast<Object*>(o->m_base))
        if (o == this)
            return false;
    return true;
}

Status Object::SetBase(IObject* newBase) {
    if (!CanSetBase(newBase))
        return RaiseMsg(ClassId::ValueError, Msg::InvalidBase);
    SetBaseUnchecked(newBase);
    return Status::Ok;
}

void Object::SetBaseUnchecked(IObject* newBase) {
    if (newBase) {
        newBase->AddRef();  // owned: m_base; the old base goes once this is in place
        MarkBase(newBase);
    }
    Touch();
    IObject* old = m_base;
    m_base = newBase;
    if (old)
        old->Release();
}

// --- Construction ---

Status Object::Construct(ValueToken** params, int paramCount) {
    ValueToken self;
    self.SetObject(this);
    ArgsWithThis args(self, nullptr, params, paramCount);
    if (!args.Ok())
        return RaiseMsg(ClassId::MemoryError, Msg::OutOfMemory);
    return ConstructWithThis(args.Array(), args.Count());
}

Status Object::ConstructWithThis(ValueToken** argsWithThis, int count) {
    Char scratch[kScratchChars];
    IObject* init = FindSpecial(Special::Init);
    if (init && init != g_trivialInit) {
        CallResult result(scratch);
        BRM_TRY(CallFunction(init, result, argsWithThis, 1));
    }
    IObject* ctor = FindSpecial(Special::New);
    if (!ctor) {
        if (count > 1)
            return RaiseMsg(ClassId::Error, Msg::TooManyParams);
        return Status::Ok;
    }
    CallResult result(scratch);
    return CallFunction(ctor, result, argsWithThis, count);
}

// --- Invoking values ---

Status RaiseNoMember(const ValueToken& target, int flags, const Char* name) {
    bool method = (flags & InvokeKindMask) == InvokeCall;
    if (!name)
        name = method ? L"Call" : L"__Item";
    return RaiseFormatted(method ? ClassId::MethodError : ClassId::PropertyError, nullptr, Msg::NoSuchMember,
                          TokenTypeName(target), method ? L"method" : L"property", name);
}

Object* PrimitivePrototype(const ValueToken& value) {
    switch (TokenKind(value)) {
    case SymInteger: return BuiltInPrototype(ClassId::Integer);
    case SymFloat: return BuiltInPrototype(ClassId::Float);
    case SymString: return BuiltInPrototype(ClassId::String);
    default: return nullptr;
    }
}

Status InvokeValue(CallResult& result, int flags, const Char* name, ValueToken& target, ValueToken** params,
                   int paramCount) {
    if (!name)
        flags |= InvokeNoMeta;
    if (IObject* o = TokenObject(target)) {
        if (target.symbol == SymObject)
            return o->InvokeMember(result, flags, name, target, params, paramCount);
        ValueToken self;
        self.SetObject(o);
        return o->InvokeMember(result, flags, name, self, params, paramCount);
    }
    ValueToken self;
    Deref(target, self);
    if (self.symbol == SymString && self.markerLength < 0)
        self.markerLength = static_cast<int32_t>(wcslen(self.marker));
    Object* proto = PrimitivePrototype(self);
    if (!proto)
        return Status::NotHandled;
    return proto->InvokeMember(result, flags | InvokeOnBehalf, name, self, params, paramCount);
}

Status InvokeValueOrFail(CallResult& result, int flags, const Char* name, ValueToken& target, ValueToken** params,
                         int paramCount) {
    Status s = InvokeValue(result, flags, name, target, params, paramCount);
    if (s == Status::NotHandled)
        return RaiseNoMember(target, flags, name);
    return s;
}

}  // namespace brm
