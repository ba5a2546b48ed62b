// MemberSite: member reads, sets and look-ups of expression sites, with the memory each site keeps.
#include "objects/MemberSite.h"
#include <new>
#include "exec/Raise.h"
#include "objects/Object.h"

namespace brm {

Property* FindOwnRemembered(Object* object, const Char* name, int32_t& lastIndex, int* insertAt) {
    if (lastIndex < object->OwnPropCount()) {
        Property& guess = object->OwnPropAt(lastIndex);
        if (guess.name == name)
            return &guess;
    }
    Property* p = object->FindOwnProp(name, insertAt);
    if (p)
        lastIndex = static_cast<int32_t>(p - &object->OwnPropAt(0));
    return p;
}

namespace {

// Whether assigning to `name` on a plain object that does not own it simply creates the own value entry:
// no base defines the name (a setter, a value to shadow or a read-only property would matter) and no
// __Set is there to take the assignment. Bases that are not plain Objects are left to the general path.
bool NewOwnValueAllowed(Object* object, const Char* name) {
    for (IObject* b = object->GetBase(); b; b = b->GetBase()) {
        if (&typeid(*b) != &typeid(Object) || static_cast<Object*>(b)->FindOwnProp(name))
            return false;
    }
    return !object->FindSpecial(Object::Special::Set);
}

// The own entry of that name in a plain object, first where the site found it last time.
inline Property* FindOwnAtSite(Object* object, const Char* name, MemberCache& cache, int* insertAt = nullptr) {
    return FindOwnRemembered(object, name, cache.ownIndex, insertAt);
}

// What the chain of a plain Object meets first under that name, when it is a descriptor with that part (a
// method; a getter); null for every other case.
IObject* FindPlainMember(IObject* object, const Char* name, IObject* PropDesc::*part) {
    for (IObject* o = object; o; o = o->GetBase()) {
        if (&typeid(*o) != &typeid(Object))
            return nullptr;
        const Property* p = static_cast<Object*>(o)->FindOwnProp(name);
        if (!p)
            continue;
        return p->IsDynamic() ? p->desc->*part : nullptr;
    }
    return nullptr;
}

// The target as an Object when a named member of it is searched by Object's protocol alone: a plain Object,
// or an object of a class derived from it (a File, an Array, a function...: they differ from it only in a
// nameless call). The derived class last met here is recognised by its type record, so that the full type
// test runs only when the site meets another class. Null for anything else (a COM object, a VarRef).
inline Object* ObjectRecordAtSite(IObject* object, MemberCache& cache) {
    const std::type_info* type = &typeid(*object);
    if (type == &typeid(Object) || type == cache.objectType)
        return static_cast<Object*>(object);
    auto* record = dynamic_cast<Object*>(object);
    if (record)
        cache.objectType = type;
    return record;
}

// A method call, a getter or a new own value at a site: the answer of the target's chain is kept per site
// and used again while the target owns no such member, has the same base and no base has changed since.
// (A site is of one kind only: a call's site keeps a method, a read's a getter.)
IObject* FindPlainMemberAtSite(IObject* object, const Char* name, MemberCache& cache, IObject* PropDesc::*part) {
    Object* plain = ObjectRecordAtSite(object, cache);
    if (!plain)
        return nullptr;
    if (plain->OwnPropCount() && plain->FindOwnProp(name))
        return FindPlainMember(object, name, part);
    IObject* base = plain->GetBase();
    if (!base)
        return nullptr;
    const uint32_t epoch = Object::LayoutEpoch();
    IObject* member;
    if (cache.Recall(base, epoch, member))
        return member;
    member = FindPlainMember(base, name, part);
    cache.Remember(base, epoch, member);
    return member;
}

bool NewOwnValueAtSite(Object* object, const Char* name, MemberCache& cache) {
    IObject* base = object->GetBase();
    if (!base || (object->OwnPropCount() && object->FindOwnProp(L"__Set")))
        return NewOwnValueAllowed(object, name);
    // The answer is not a member here: non-null (the base) means "allowed"; the site only ever sets.
    const uint32_t epoch = Object::LayoutEpoch();
    IObject* answer;
    if (cache.Recall(base, epoch, answer))
        return answer != nullptr;
    const bool allowed = NewOwnValueAllowed(object, name);
    cache.Remember(base, epoch, allowed ? base : nullptr);
    return allowed;
}

}  // namespace

bool ReadOwnValueAtSite(IObject* object, const Char* name, MemberCache& cache, ValueToken& out) {
    if (&typeid(*object) != &typeid(Object))
        return false;
    const Property* p = FindOwnAtSite(static_cast<Object*>(object), name, cache);
    if (!p || (p->kind != PropKind::Integer && p->kind != PropKind::Float && p->kind != PropKind::Object))
        return false;
    p->ToToken(out);
    out.extra = 0;
    return true;
}

Status SetOwnValueAtSite(IObject* object, const Char* name, MemberCache& cache, const ValueToken& value) {
    if (&typeid(*object) != &typeid(Object))
        return Status::NotHandled;
    auto* plain = static_cast<Object*>(object);
    int at = 0;
    Property* p = FindOwnAtSite(plain, name, cache, &at);
    if (p && !p->IsDynamic()) {
        Ref<IObject> hold = Ref<IObject>::Borrow(object);  // the old value may run __Delete
        plain->Touch();
        if (!Object::AssignProp(*p, value))
            return RaiseMsg(ClassId::MemoryError, Msg::OutOfMemory);
        return Status::Ok;
    }
    if (!p && NewOwnValueAtSite(plain, name, cache)) {
        // A name the chain does not know, with no __Set to ask: a new own value entry.
        plain->Touch();
        return plain->AddOwnPropValue(name, at, value, Object::NameIs::Shared);
    }
    return Status::NotHandled;
}

IObject* FindMethodAtSite(IObject* object, const Char* name, MemberCache& cache) {
    return FindPlainMemberAtSite(object, name, cache, &PropDesc::method);
}

IObject* FindGetterAtSite(IObject* object, const Char* name, MemberCache& cache) {
    return FindPlainMemberAtSite(object, name, cache, &PropDesc::getter);
}

IObject* FindCallAtSite(IObject* object, MemberCache& cache) {
    // The shared copy of the name, as member sites hold: own tables recognise it by its pointer.
    static const Char* const s_call = Object::SharedName(L"Call");
    if (!s_call)
        return FindPlainMember(object, L"Call", &PropDesc::method);
    return FindPlainMemberAtSite(object, s_call, cache, &PropDesc::method);
}

}  // namespace brm
