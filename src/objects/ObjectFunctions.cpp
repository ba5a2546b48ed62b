// The global object functions (IsObject, HasProp, HasMethod, GetMethod, HasBase, ObjGetBase, ObjSetBase and
// the Obj... family) and Object.Prototype's native members.
#include <cwchar>
#include <string>
#include "base/SortedTable.h"
#include "exec/Raise.h"
#include "expr/Conversions.h"
#include "expr/Evaluator.h"
#include "expr/Var.h"
#include "objects/BuiltInFunctions.h"
#include "objects/Enumerator.h"
#include "objects/Func.h"
#include "objects/NativeClass.h"
#include "objects/Object.h"
#include "objects/ObjectArgs.h"

namespace brm {

namespace {

// Addresses below this are never objects: the first 64 KB of the address space is never mapped.
constexpr uint64_t kLowestObjectAddress = 65536;

// The identity byte of the built-in function now running, which lets one routine serve several
// global functions; result.func is taken to be a BuiltInFunc.
inline int Identity(const CallResult& result) { return static_cast<const BuiltInFunc*>(result.func)->def->identity; }

// The object a token holds, directly or through a variable, borrowed and with no reference added;
// a primitive or any other token gives null.
inline IObject* TokenObject(const ValueToken& t) {
    if (t.symbol == SymObject)
        return t.object;
    if (t.symbol == SymVariable && t.var->IsObject())
        return t.var->Object();
    return nullptr;
}

// Only a script Object, which has a property table, passes; other IObjects give null.
inline Object* TokenScriptObject(const ValueToken& t) { return dynamic_cast<Object*>(TokenObject(t)); }

// Parameter i counts as given only when it was passed (i < count) and is not Missing, so an
// omitted trailing parameter and an explicitly unset one are treated alike.
inline bool Given(ValueToken** params, int count, int i) { return i < count && TokenKind(*params[i]) != SymMissing; }

Status OutOfMemory() { return RaiseMsg(ClassId::MemoryError, Msg::OutOfMemory); }

// A member name from any value: numbers as text, objects refused with a parameter error.
Status NameParam(ValueToken** params, int i, Char* buffer, const Char*& name) {
    if (TokenKind(*params[i]) == SymObject)
        return RaiseParamTypeError(i, L"String", *params[i]);
    int32_t length;
    // name may point into buffer (a number converted to text) or into the token's own text, so it
    // is valid only while both live; the length is not used.
    name = TokenToString(*params[i], buffer, &length);
    return Status::Ok;
}

// The object whose chain a value's members are searched in: an Object itself, another object's base,
// a primitive's prototype.
Object* LookupObject(const ValueToken& value) {
    // A script Object is searched from itself; any other object is searched from its base, and a
    // base that is not an Object gives null.
    if (IObject* o = TokenObject(value)) {
        if (auto* obj = dynamic_cast<Object*>(o))
            return obj;
        return dynamic_cast<Object*>(o->GetBase());
    }
    return PrimitivePrototype(value);
}

// A null object gives the empty string; otherwise the result gains its own reference, so callers
// may pass a borrowed pointer.
Status ReturnObject(CallResult& result, IObject* o) {
    if (!o) {
        result.value.SetString(L"", 0);
        return Status::Ok;
    }
    o->AddRef();  // owned: by the result
    result.value.SetObject(o);
    return Status::Ok;
}

}  // namespace

// --- Global functions ---

Status BifIsObject(CallResult& result, ValueToken** params, int) {
    // A variable holding an object counts as an object here.
    result.value.SetInteger(TokenObject(*params[0]) ? 1 : 0);
    return Status::Ok;
}

// Walks from LookupObject up the base chain; any own entry matches, dynamic or not. The
// static_cast holds because bases are always Objects.
Status BifHasProp(CallResult& result, ValueToken** params, int) {
    Char buffer[kScratchChars];
    const Char* name = nullptr;
    BRM_TRY(NameParam(params, 1, buffer, name));
    int found = 0;
    for (Object* o = LookupObject(*params[0]); o; o = static_cast<Object*>(o->GetBase()))
        if (o->FindOwnProp(name)) {
            found = 1;
            break;
        }
    result.value.SetInteger(found);
    return Status::Ok;
}

// GetMethod (identity 0) and HasMethod (identity 1).
Status BifGetMethod(CallResult& result, ValueToken** params, int count) {
    // HasMethod answers 1 or 0 where GetMethod returns the function or raises.
    const bool has = Identity(result) == 1;
    Char buffer[kScratchChars];
    const Char* name = nullptr;
    if (Given(params, count, 1))
        BRM_TRY(NameParam(params, 1, buffer, name));
    IObject* candidate = nullptr;
    // Without a name the value itself is the candidate, and a primitive gives none.
    if (!name) {
        candidate = TokenObject(*params[0]);
    } else {
        // The chain rule matches FindSpecial's. A descriptor's method ends the search. A
        // descriptor without a method is passed over, but a getter in it stops a later object
        // value from counting. Example: an instance getter `x` over a prototype whose `x` is a
        // function gives none.
        bool sawGetter = false;
        for (Object* o = LookupObject(*params[0]); o; o = static_cast<Object*>(o->GetBase())) {
            Property* p = o->FindOwnProp(name);
            if (!p)
                continue;
            if (p->IsDynamic()) {
                if (p->desc->method) {
                    candidate = p->desc->method;
                    break;
                }
                if (p->desc->getter)
                    sawGetter = true;
                continue;
            }
            if (p->kind == PropKind::Object && !sawGetter)
                candidate = p->object;
            break;
        }
    }
    // The third parameter is a count of parameters the candidate must accept. A method found by
    // name also receives `this`, so GetMethod(o, "M", 2) checks for 3. A float such as 2.5, or a
    // non-number, raises the type error.
    if (candidate && Given(params, count, 2)) {
        ValueToken n;
        if (!TokenToNumber(*params[2], n) || n.symbol != SymInteger)
            return RaiseParamTypeError(2, L"Integer", *params[2]);
        bool valid = true;
        // CallbackCheck's own error is passed on; a false valid clears the candidate, so HasMethod
        // gives 0 and GetMethod raises the no-member error.
        BRM_TRY(CallbackCheck(candidate, static_cast<int>(n.valueInt64) + (name ? 1 : 0), false, valid));
        if (!valid)
            candidate = nullptr;
    }
    if (has) {
        result.value.SetInteger(candidate ? 1 : 0);
        return Status::Ok;
    }
    if (!candidate)
        return RaiseNoMember(*params[0], InvokeCall, name);
    return ReturnObject(result, candidate);
}

// The search starts at the value's base, so an object never counts as its own base. A primitive
// starts at its type's prototype, as if that were its base. Bases are compared by address.
Status BifHasBase(CallResult& result, ValueToken** params, int) {
    IObject* base = TokenObject(*params[1]);
    if (!base)
        return RaiseTypeError(L"object", *params[1]);
    IObject* start;
    if (IObject* o = TokenObject(*params[0]))
        start = o->GetBase();
    else
        start = PrimitivePrototype(*params[0]);
    int found = 0;
    for (IObject* b = start; b; b = b->GetBase())
        if (b == base) {
            found = 1;
            break;
        }
    result.value.SetInteger(found);
    return Status::Ok;
}

// ObjGetBase (identity 0) and ObjSetBase (identity 1).
Status BifObjBase(CallResult& result, ValueToken** params, int) {
    // ObjGetBase returns "" when there is no base. ObjSetBase needs a script Object on both sides
    // and leaves the native-type check and its error to SetBase.
    if (Identity(result) == 0) {
        if (IObject* o = TokenObject(*params[0]))
            return ReturnObject(result, o->GetBase());
        return ReturnObject(result, PrimitivePrototype(*params[0]));
    }
    Object* target = TokenScriptObject(*params[0]);
    if (!target)
        return RaiseTypeError(L"Object", *params[0]);
    IObject* base = TokenObject(*params[1]);
    // dynamic_cast of null is null, so a primitive base gets the same type error.
    if (!dynamic_cast<Object*>(base))
        return RaiseTypeError(L"Object", *params[1]);
    BRM_TRY(target->SetBase(base));
    result.value.SetString(L"", 0);
    return Status::Ok;
}

// ObjHasOwnProp 0, ObjOwnPropCount 1, ObjGetCapacity 2, ObjSetCapacity 3, ObjOwnProps 4.
Status BifObjOwn(CallResult& result, ValueToken** params, int count) {
    Object* o = TokenScriptObject(*params[0]);
    if (!o)
        return RaiseTypeError(L"Object", *params[0]);
    switch (Identity(result)) {
    case 0: {
        // The name is checked only here, since the other identities read the object alone.
        if (count < 2)
            return RaiseMsg(ClassId::Error, Msg::TooFewParams, L"ObjHasOwnProp");
        Char buffer[kScratchChars];
        const Char* name = nullptr;
        BRM_TRY(NameParam(params, 1, buffer, name));
        result.value.SetInteger(o->FindOwnProp(name) ? 1 : 0);
        return Status::Ok;
    }
    case 1: result.value.SetInteger(o->OwnPropCount()); return Status::Ok;
    case 2: result.value.SetInteger(o->OwnPropCapacity()); return Status::Ok;
    case 3: {
        ValueToken n;
        if (count < 2 || !TokenToNumber(*params[1], n))
            return count < 2 ? RaiseMsg(ClassId::Error, Msg::TooFewParams, L"ObjSetCapacity")
                             : RaiseParamTypeError(1, L"Number", *params[1]);
        // A float is converted to an integer first. Above 0x7FFFFFF is treated as out of memory
        // rather than narrowed to int, and a negative request becomes 0. Capacity never drops
        // below the count, so ObjSetCapacity(o, 0) with three entries returns 3.
        int64_t want = n.symbol == SymInteger ? n.valueInt64 : FloatToInt64(n.valueDouble);
        if (want > 0x7FFFFFF)
            return OutOfMemory();
        if (!o->SetOwnPropCapacity(static_cast<int>(want < 0 ? 0 : want)))
            return OutOfMemory();
        result.value.SetInteger(o->OwnPropCapacity());
        return Status::Ok;
    }
    default: {
        // The table itself, not a call of OwnProps: a class may define a method of that name for its own ends.
        IndexEnumerator* e = IndexEnumerator::Create(o, OwnPropsStep, 0);
        if (!e)
            return OutOfMemory();
        result.value.SetObject(e);
        return Status::Ok;
    }
    }
}

// ObjAddRef (identity 0) and ObjRelease (identity 1).
Status BifObjAddRef(CallResult& result, ValueToken** params, int) {
    // The integer is taken as an object's address, and values below 64 KB are refused. The
    // returned number is what AddRef or Release reports, and a Release of the last reference ends
    // the object.
    ValueToken n;
    if (!TokenToNumber(*params[0], n) || n.symbol != SymInteger ||
        static_cast<uint64_t>(n.valueInt64) < kLowestObjectAddress)
        return RaiseParamError(0, *params[0]);
    auto* o = reinterpret_cast<IObject*>(static_cast<uintptr_t>(n.valueInt64));
    // The script counts by hand here: these two are its own AddRef and Release.
    result.value.SetInteger(Identity(result) == 0 ? o->AddRef() : o->Release());
    return Status::Ok;
}

// ObjPtr 0, ObjPtrAddRef 1, ObjFromPtr 2, ObjFromPtrAddRef 3.
Status BifObjPtr(CallResult& result, ValueToken** params, int) {
    // ObjPtr gives the address with no reference. ObjPtrAddRef adds one that the script must
    // release by hand. ObjFromPtr takes over the script's reference. ObjFromPtrAddRef adds one for
    // the result and leaves the script's.
    int id = Identity(result);
    if (id <= 1) {
        IObject* o = TokenObject(*params[0]);
        if (!o)
            return RaiseTypeError(L"object", *params[0]);
        if (id == 1)
            o->AddRef();  // owned: by the script, which holds the address and releases it by hand
        result.value.SetInteger(static_cast<int64_t>(reinterpret_cast<uintptr_t>(o)));
        return Status::Ok;
    }
    ValueToken n;
    if (!TokenToNumber(*params[0], n) || n.symbol != SymInteger ||
        static_cast<uint64_t>(n.valueInt64) < kLowestObjectAddress)
        return RaiseParamError(0, *params[0]);
    auto* o = reinterpret_cast<IObject*>(static_cast<uintptr_t>(n.valueInt64));
    if (id == 3)
        o->AddRef();  // owned: by the result, beside the one the script keeps
    result.value.SetObject(o);  // takes over the reference the script handed back
    return Status::Ok;
}

// --- Object.Prototype ---

namespace {

// Only objects whose nearest native prototype is Object.Prototype are cloned, which admits
// script-class instances but not instances of native built-in classes.
Status ObjClone(IObject* selfObject, CallResult& result, int, int, ValueToken**, int) {
    auto* self = static_cast<Object*>(selfObject);
    Object* objectProto = BuiltInPrototype(ClassId::Object);
    if (self->NativePrototype() != objectProto)  // Object.Prototype itself has none: not a plain Object
        return RaiseMsg(ClassId::TypeError, Msg::TypeMismatchPlain);
    // The copy shares the base, since Create adds a reference. keep holds its one reference, so
    // any early return releases the partial copy.
    Object* copy = Object::Create(self->GetBase());
    if (!copy)
        return OutOfMemory();
    Ref<Object> keep(copy);
    // Capacity is reserved first, and entries are added in the source's already sorted order at
    // index i, so each lands at the end and the order holds without a search.
    if (!copy->SetOwnPropCapacity(self->OwnPropCount()))
        return OutOfMemory();
    for (int i = 0; i < self->OwnPropCount(); ++i) {
        const Property& p = self->OwnPropAt(i);
        Property* q = copy->AddOwnProp(p.name, i);
        if (!q)
            return OutOfMemory();
        if (p.IsDynamic()) {
            // The fresh Missing entry is turned into a dynamic one and looked up again by name, so
            // q is not used after this.
            PropDesc* d = copy->GetOrCreateDynamicProp(p.name);
            if (!d)
                return OutOfMemory();
            *d = *p.desc;  // owned: the copy takes one reference to each function (PropDesc's rule)
            if (d->getter) d->getter->AddRef();
            if (d->setter) d->setter->AddRef();
            if (d->method) d->method->AddRef();
            continue;
        }
        ValueToken v;
        p.ToToken(v);
        // A Missing entry stays Missing in the copy. AssignProp copies a string value.
        if (v.symbol != SymMissing && !Object::AssignProp(*q, v))
            return OutOfMemory();
    }
    // FlagIsBase is not carried over, because nothing has the copy as its base yet.
    if (self->IsPrototype())
        copy->AddFlags(Object::FlagPrototype);
    result.value.SetObject(keep.Detach());
    return Status::Ok;
}

// Name to text as DefineProp and the other own-property methods want it; an empty name is refused.
Status OwnName(ValueToken** params, int i, Char* buffer, const Char*& name, bool refuseEmpty) {
    BRM_TRY(NameParam(params, i, buffer, name));
    if (refuseEmpty && !*name)
        return RaiseParamError(i, *params[i]);
    return Status::Ok;
}

// The descriptor must hold either Value alone or any of Get, Set and Call, each an object value.
// Both kinds, neither kind, a dynamic Value or a non-object accessor raises a parameter error for
// argument 1. Self is returned.
Status ObjDefineProp(IObject* selfObject, CallResult& result, int, int, ValueToken** params, int) {
    auto* self = static_cast<Object*>(selfObject);
    Char buffer[kScratchChars];
    const Char* name = nullptr;
    BRM_TRY(OwnName(params, 0, buffer, name, true));
    // A name read from a variable points into it, and a __Delete run by the releases below may assign that
    // variable: the name is copied first.
    const std::wstring ownName(name);
    name = ownName.c_str();
    Object* desc = TokenScriptObject(*params[1]);
    if (!desc)
        return RaiseParamError(1, *params[1]);
    IObject* parts[3] = {};
    const Char* partNames[3] = {L"Get", L"Set", L"Call"};
    int present = 0;
    for (int k = 0; k < 3; ++k) {
        ValueToken v;
        Property* p = desc->FindOwnProp(partNames[k]);
        if (!p)
            continue;
        if (p->kind != PropKind::Object)
            return RaiseParamError(1, *params[1]);
        p->ToToken(v);
        parts[k] = v.object;
        ++present;
    }
    Property* valueProp = desc->FindOwnProp(L"Value");
    // Example: {Value: 1, Get: f} and {} are both refused.
    if ((valueProp && present) || (!valueProp && !present) || (valueProp && valueProp->IsDynamic()))
        return RaiseParamError(1, *params[1]);
    // Hold the parts: defining them may release the descriptor object's last other owner.
    Ref<IObject> held[3];
    for (int k = 0; k < 3; ++k)
        held[k] = Ref<IObject>::Borrow(parts[k]);
    if (valueProp) {
        // The accessors let go here may run a __Delete that changes or drops the descriptor object: hold it,
        // and read its Value only afterwards.
        Ref<IObject> keepDesc = Ref<IObject>::Borrow(desc);
        // Replacing a dynamic property with a value deletes the descriptor first, and releasing
        // its functions may run code. Value is therefore looked up again, since the descriptor
        // object's table may have changed.
        if (Property* own = self->FindOwnProp(name); own && own->IsDynamic()) {
            self->DeleteOwnProp(name);
            valueProp = desc->FindOwnProp(L"Value");
            if (!valueProp || valueProp->IsDynamic())
                return RaiseParamError(1, *params[1]);
        }
        ValueToken v;
        valueProp->ToToken(v);
        BRM_TRY(self->SetOwnProp(name, v));
    } else {
        // A Call part replaces only the method and keeps any existing getter and setter; the Get
        // and Set parts below likewise replace one slot each.
        if (parts[2])
            BRM_TRY(self->DefineMethod(name, parts[2]));
        if (parts[0] || parts[1]) {
            PropDesc* d = self->GetOrCreateDynamicProp(name);
            if (!d)
                return OutOfMemory();
            // k 0 is the getter and 1 the setter. An absent part leaves the existing accessor in
            // place.
            for (int k = 0; k < 2; ++k) {
                if (!parts[k])
                    continue;
                IObject*& slot = k == 0 ? d->getter : d->setter;
                // Heirs and call sites may remember the accessor being replaced.
                self->Touch();
                parts[k]->AddRef();  // owned: by the descriptor; the old one goes once this is in place
                IObject* old = slot;
                slot = parts[k];
                if (old)
                    old->Release();
                d = self->GetOrCreateDynamicProp(name);  // a release may have changed the table
                if (!d)
                    return OutOfMemory();
            }
            // Called once both accessors are in place, so it sees the final pair.
            BRM_TRY(RefreshAccessorShape(self, name));
        } else if (!self->FindOwnProp(name) || !self->FindOwnProp(name)->IsDynamic()) {
            if (!self->GetOrCreateDynamicProp(name))
                return OutOfMemory();
        }
    }
    return ReturnObject(result, self);
}

// An absent name gives "". A value is copied into the result before the deletion releases it,
// while a dynamic property is removed without copying anything.
Status ObjDeleteProp(IObject* selfObject, CallResult& result, int, int, ValueToken** params, int) {
    auto* self = static_cast<Object*>(selfObject);
    Char buffer[kScratchChars];
    const Char* name = nullptr;
    BRM_TRY(OwnName(params, 0, buffer, name, false));
    Property* p = self->FindOwnProp(name);
    if (!p) {
        result.value.SetString(L"", 0);
        return Status::Ok;
    }
    if (!p->IsDynamic() && !Object::CopyToResult(*p, result))
        return OutOfMemory();
    self->DeleteOwnProp(name);
    return Status::Ok;
}

// The result is a new plain Object holding Value for a value property, or Get, Set and Call for
// the parts present; an absent name raises the no-member error as a property read of self.
Status ObjGetOwnPropDesc(IObject* selfObject, CallResult& result, int, int, ValueToken** params, int) {
    auto* self = static_cast<Object*>(selfObject);
    Char buffer[kScratchChars];
    const Char* name = nullptr;
    BRM_TRY(OwnName(params, 0, buffer, name, false));
    Property* p = self->FindOwnProp(name);
    if (!p) {
        ValueToken t;
        t.SetObject(self);
        return RaiseNoMember(t, InvokeGet, name);
    }
    Object* desc = Object::Create();
    if (!desc)
        return OutOfMemory();
    Ref<Object> keep(desc);
    if (!p->IsDynamic()) {
        ValueToken v;
        p->ToToken(v);
        BRM_TRY(desc->SetOwnProp(L"Value", v));
    } else {
        PropDesc d = *p->desc;  // copied: setting properties on desc cannot run script code, but be safe
        if (d.getter) BRM_TRY(desc->SetOwnPropObject(L"Get", d.getter));
        if (d.setter) BRM_TRY(desc->SetOwnPropObject(L"Set", d.setter));
        if (d.method) BRM_TRY(desc->SetOwnPropObject(L"Call", d.method));
    }
    result.value.SetObject(keep.Detach());
    return Status::Ok;
}

// A dynamic property counts as own too; the base chain is not searched.
Status ObjHasOwnPropMember(IObject* selfObject, CallResult& result, int, int, ValueToken** params, int) {
    auto* self = static_cast<Object*>(selfObject);
    Char buffer[kScratchChars];
    const Char* name = nullptr;
    BRM_TRY(OwnName(params, 0, buffer, name, false));
    result.value.SetInteger(self->FindOwnProp(name) ? 1 : 0);
    return Status::Ok;
}

Status ObjOwnPropsMember(IObject* selfObject, CallResult& result, int, int, ValueToken**, int) {
    IndexEnumerator* e = IndexEnumerator::Create(static_cast<Object*>(selfObject), OwnPropsStep, 0);
    if (!e)
        return OutOfMemory();
    result.value.SetObject(e);
    return Status::Ok;
}

}  // namespace

// Sorted by name (A-to-Z fold).
const ObjectMemberDef kObjectMembers[] = {
    {L"Clone", ObjClone, 0, MemberKind::Method, 0, 0},
    {L"DefineProp", ObjDefineProp, 0, MemberKind::Method, 2, 2},
    {L"DeleteProp", ObjDeleteProp, 0, MemberKind::Method, 1, 1},
    {L"GetOwnPropDesc", ObjGetOwnPropDesc, 0, MemberKind::Method, 1, 1},
    {L"HasOwnProp", ObjHasOwnPropMember, 0, MemberKind::Method, 1, 1},
    {L"OwnProps", ObjOwnPropsMember, 0, MemberKind::Method, 0, 0},
};
const int kObjectMemberCount = sizeof(kObjectMembers) / sizeof(kObjectMembers[0]);

}  // namespace brm

namespace brm {

// cls must hold an own value Prototype that is an object, and a dynamic Prototype fails
// GetOwnProp. Because the search starts at the value's base, a prototype is not an instance of its
// own class.
Status ValueIs(const ValueToken& value, const ValueToken& cls, bool& isInstance) {
    isInstance = false;
    auto* classObject = dynamic_cast<Object*>(TokenObject(cls));
    ValueToken proto;
    if (!classObject || !classObject->GetOwnProp(L"Prototype", proto) || proto.symbol != SymObject)
        return RaiseTypeError(L"Class", cls);
    IObject* start;
    // A primitive starts at the prototype PrimitivePrototype gives, so it is an instance of that
    // prototype's class and its bases.
    if (IObject* o = TokenObject(value))
        start = o->GetBase();
    else
        start = PrimitivePrototype(value);
    for (IObject* b = start; b; b = b->GetBase())
        if (b == proto.object) {
            isInstance = true;
            break;
        }
    return Status::Ok;
}

// An odd count cannot be split into key, value pairs and raises before anything is built.
Status CreateObjectLiteral(CallResult& result, ValueToken** params, int paramCount) {
    if (paramCount & 1)
        return RaiseMsg(ClassId::Error, Msg::InvalidParamCount);
    Object* o = Object::Create();
    if (!o)
        return OutOfMemory();
    Ref<Object> keep(o);
    // Capacity is reserved only above four pairs; smaller literals grow as entries are added.
    // Example: ten parameters reserve five entries.
    if (paramCount > 8 && !o->SetOwnPropCapacity(paramCount / 2))
        return OutOfMemory();
    for (int i = 0; i < paramCount; i += 2) {
        ValueToken& key = *params[i];
        ValueToken& value = *params[i + 1];
        if (TokenKind(key) == SymMissing || TokenKind(value) == SymMissing)
            continue;
        Char buffer[kScratchChars];
        const Char* name = TokenToString(key, buffer);
        // CompareFoldAZ gives 0 on a match, so "base" and "BASE" also set the base rather than an
        // own property.
        if (!CompareFoldAZ(name, L"Base")) {
            IObject* base = TokenObject(value);
            // A non-object Base raises Invalid base; otherwise SetBase applies its checks and may
            // raise.
            if (!base)
                BRM_TRY(RaiseMsg(ClassId::ValueError, Msg::InvalidBase));
            else
                BRM_TRY(o->SetBase(base));
            continue;
        }
        BRM_TRY(o->SetOwnProp(name, value));
    }
    // Detach hands keep's one reference to the result; any earlier error return releases the
    // partly built object.
    result.value.SetObject(keep.Detach());
    return Status::Ok;
}

}  // namespace brm
