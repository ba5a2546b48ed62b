// The object core without scripts: the sorted property table, base checks, type names, and native members
// bound through a member table and reached through InvokeMember.
#include <gtest/gtest.h>
#include <cwchar>
#include <string>
#include "startup/BuiltInBinder.h"
#include "objects/NativeClass.h"
#include "objects/Object.h"

namespace brm::test {
namespace {

// Each test starts with the built-ins bound, because the tests below read BuiltInPrototype and
// BuiltInClass and build prototypes on the Object prototype; a failed binding stops the test in
// SetUp.
class ObjectTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(BindBuiltIns(), Status::Ok); }
};

// Joins the own property names in table order, each followed by one space, so every expected
// string ends in a space and an empty table gives an empty string.
std::wstring Names(Object* o) {
    std::wstring s;
    for (int i = 0; i < o->OwnPropCount(); ++i)
        s += std::wstring(o->OwnPropAt(i).name) + L" ";
    return s;
}

TEST_F(ObjectTest, TableIsSortedCaseInsensitivelyAndKeepsFirstSpelling) {
    Ref<Object> o(Object::Create());
    // Eight names hold two case-insensitive pairs (zeta/Zeta, Alpha/ALPHA), so six entries remain
    // and the first spelling of each pair stays. "1" sorts before "_x" and "_x" before "Alpha",
    // because letters are compared folded to lower case, which sorts above '_' and the digits.
    const wchar_t* names[] = {L"zeta", L"Alpha", L"_x", L"beta", L"ALPHA", L"b", L"Zeta", L"1"};
    for (const wchar_t* n : names)
        ASSERT_EQ(o->SetOwnPropInteger(n, 1), Status::Ok);
    EXPECT_EQ(Names(o.get()), L"1 _x Alpha b beta zeta ");
    EXPECT_EQ(o->OwnPropCount(), 6);
    EXPECT_EQ(o->OwnPropCapacity(), 8);  // 4, then doubled
    ASSERT_NE(o->FindOwnProp(L"ZETA"), nullptr);
    // On a miss, FindOwnProp writes the index where the name would be inserted; "c" follows the
    // five names 1, _x, Alpha, b and beta, so the index is 5.
    int at = -1;
    EXPECT_EQ(o->FindOwnProp(L"c", &at), nullptr);
    EXPECT_EQ(at, 5);  // between beta and zeta
    // Deletion is case-insensitive, so "BETA" removes beta; the second call finds nothing and
    // returns false.
    EXPECT_TRUE(o->DeleteOwnProp(L"BETA"));
    EXPECT_FALSE(o->DeleteOwnProp(L"beta"));
    EXPECT_EQ(Names(o.get()), L"1 _x Alpha b zeta ");
    EXPECT_EQ(o->OwnPropCapacity(), 8);  // removal keeps the capacity
    // Asking for zero still succeeds, but the capacity stops at the five entries held.
    EXPECT_TRUE(o->SetOwnPropCapacity(0));
    EXPECT_EQ(o->OwnPropCapacity(), 5);  // never below the count
}

// A descriptor created for a name that already holds a value replaces that value in the same
// entry. GetOwnProp then reports no plain value, the count stays 1, and a second request in
// another case returns the same descriptor.
TEST_F(ObjectTest, ValuesAndDescriptorsShareOneEntry) {
    Ref<Object> o(Object::Create());
    ASSERT_EQ(o->SetOwnPropString(L"p", L"text"), Status::Ok);
    ValueToken v;
    ASSERT_TRUE(o->GetOwnProp(L"P", v));
    EXPECT_EQ(v.symbol, static_cast<uint32_t>(SymString));
    EXPECT_STREQ(v.marker, L"text");
    PropDesc* d = o->GetOrCreateDynamicProp(L"p");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->getter, nullptr);
    EXPECT_FALSE(o->GetOwnProp(L"p", v));
    EXPECT_EQ(o->OwnPropCount(), 1);
    EXPECT_EQ(o->GetOrCreateDynamicProp(L"P"), d);
}

// The chain is a <- b <- c. Giving a the base c would close a loop through b. Giving c the base a
// only skips b, so it is allowed.
TEST_F(ObjectTest, BaseChangesKeepTheChainAcyclicAndNativeTypesApart) {
    Ref<Object> a(Object::Create());
    Ref<Object> b(Object::Create(a.get()));
    Ref<Object> c(Object::Create(b.get()));
    EXPECT_FALSE(a->CanSetBase(c.get()));  // a cycle through c and b
    EXPECT_FALSE(a->CanSetBase(a.get()));
    EXPECT_TRUE(c->CanSetBase(a.get()));
    EXPECT_FALSE(a->CanSetBase(BuiltInPrototype(ClassId::Integer)));  // no native prototype there
    Ref<Object> native(CreatePrototype(L"Native", BuiltInPrototype(ClassId::Object)));
    native->AddFlags(Object::FlagNativeType);
    EXPECT_FALSE(a->CanSetBase(native.get()));  // a native layout the object does not have
    EXPECT_TRUE(c->IsOfType(a.get()));
    EXPECT_TRUE(c->IsOfType(BuiltInPrototype(ClassId::Object)));
    EXPECT_FALSE(native->IsOfType(native.get()));  // a prototype is never its own instance
}

// A prototype made by CreatePrototype lends its name to its instances. An object with a null base
// still reports "Object".
TEST_F(ObjectTest, TypeNames) {
    Ref<Object> plain(Object::Create());
    EXPECT_STREQ(plain->TypeName(), L"Object");
    EXPECT_STREQ(BuiltInPrototype(ClassId::String)->TypeName(), L"Prototype");
    EXPECT_STREQ(BuiltInClass(ClassId::String)->TypeName(), L"Class");
    Ref<Object> proto(CreatePrototype(L"Widget", BuiltInPrototype(ClassId::Object)));
    Ref<Object> instance(Object::Create(proto.get()));
    EXPECT_STREQ(instance->TypeName(), L"Widget");
    Ref<Object> orphan(Object::Create(nullptr));
    EXPECT_STREQ(orphan->TypeName(), L"Object");
}

// A native class with one method and one read-write property, bound through a member table.
class Counter : public Object {
public:
    // The constructor is private, so Make is the only way to get a Counter. The test hands the new
    // object straight to a Ref.
    static Counter* Make(IObject* base) { return new Counter(base); }
    // Both table rows route here through MemberThunk. identity is the third field of the row: 0 is
    // Add; any other value is Value, which writes on InvokeSet and reads otherwise. For example,
    // Add(5) on a fresh counter gives 0 + 5 = 5.
    Status Member(CallResult& result, int identity, int invokeKind, ValueToken** params, int count) {
        if (identity == 0) {  // Add(n)
            // With no arguments Add steps by 1. An argument is read as valueInt64 without checking
            // its symbol.
            m_value += count ? params[0]->valueInt64 : 1;
            result.value.SetInteger(m_value);
        } else if (invokeKind == InvokeSet) {
            // A set reads params[0] unconditionally, so it relies on the caller passing one
            // argument.
            m_value = params[0]->valueInt64;
        } else {
            result.value.SetInteger(m_value);
        }
        return Status::Ok;
    }

private:
    explicit Counter(IObject* base) : Object(base) {}
    int64_t m_value = 0;
};

// Each row names the member, its thunk, the identity passed to Member, and its kind.
const ObjectMemberDef kCounterMembers[] = {
    {L"Add", MemberThunk<Counter, &Counter::Member>, 0, MemberKind::Method, 0, 1},
    {L"Value", MemberThunk<Counter, &Counter::Member>, 1, MemberKind::ReadWriteProperty, 0, 0},
};

TEST_F(ObjectTest, NativeMembersAreReachedThroughInvokeMember) {
    Ref<Object> proto(CreatePrototype(L"Counter", BuiltInPrototype(ClassId::Object)));
    // The count 2 matches the two rows of kCounterMembers.
    ASSERT_EQ(AddNativeMembers(proto.get(), L"Counter", kCounterMembers, 2), Status::Ok);
    Ref<Counter> c(Counter::Make(proto.get()));
    // self carries c as the object the member is invoked on; args holds the single argument 5.
    ValueToken self, five;
    self.SetObject(c.get());
    five.SetInteger(5);
    ValueToken* args[1] = {&five};
    // One scratch buffer serves every CallResult in turn. Each result lives in its own block, so
    // no two use it at once.
    Char scratch[kScratchChars];
    {
        CallResult r(scratch);
        // "add" finds the member "Add" regardless of case; m_value goes from 0 to 5.
        ASSERT_EQ(c->InvokeMember(r, InvokeCall, L"add", self, args, 1), Status::Ok);
        EXPECT_EQ(r.value.valueInt64, 5);
    }
    {
        CallResult r(scratch);
        ASSERT_EQ(c->InvokeMember(r, InvokeSet, L"Value", self, args, 1), Status::Ok);
    }
    {
        CallResult r(scratch);
        // "VALUE" reaches Value regardless of case and returns the 5 stored by the set.
        ASSERT_EQ(c->InvokeMember(r, InvokeGet, L"VALUE", self, nullptr, 0), Status::Ok);
        EXPECT_EQ(r.value.valueInt64, 5);
    }
    {
        CallResult r(scratch);
        // An unknown name asked for with InvokeNoMeta comes back as Status::NotHandled.
        EXPECT_EQ(c->InvokeMember(r, InvokeGet | InvokeNoMeta, L"Missing", self, nullptr, 0), Status::NotHandled);
    }
    // Reading a method's name yields the function object, named after the prototype.
    CallResult r(scratch);
    ASSERT_EQ(c->InvokeMember(r, InvokeGet, L"Add", self, nullptr, 0), Status::Ok);
    ASSERT_EQ(r.value.symbol, static_cast<uint32_t>(SymObject));
    EXPECT_STREQ(r.value.object->TypeName(), L"Func");
}

// Objects that use the same spelling of a name share one name string; a different spelling gets
// its own string.
TEST_F(ObjectTest, ObjectsShareNamesButKeepTheirOwnSpelling) {
    Ref<Object> a(Object::Create()), b(Object::Create()), c(Object::Create());
    ASSERT_EQ(a->SetOwnPropInteger(L"Name", 1), Status::Ok);
    ASSERT_EQ(b->SetOwnPropInteger(L"NAME", 2), Status::Ok);
    ASSERT_EQ(c->SetOwnPropInteger(L"Name", 3), Status::Ok);
    ASSERT_EQ(b->SetOwnPropInteger(L"name", 4), Status::Ok);  // the first spelling stays
    // Equal pointers, not just equal text: a and c hold the same "Name" string.
    EXPECT_EQ(a->OwnPropAt(0).name, c->OwnPropAt(0).name);
    EXPECT_STREQ(b->OwnPropAt(0).name, L"NAME");
    EXPECT_TRUE(a->DeleteOwnProp(L"name"));
    // Releasing a leaves c as the only holder of the shared string, which must stay readable.
    a = Ref<Object>();
    EXPECT_STREQ(c->OwnPropAt(0).name, L"Name");  // still held by c
    // FindOwnProp returns the address of the entry in the table itself.
    EXPECT_EQ(c->FindOwnProp(L"nAmE"), &c->OwnPropAt(0));
    EXPECT_EQ(c->FindOwnProp(L"other"), nullptr);
}

// FindSpecial searches the base chain for a special member. Each change below, to an own value, a
// prototype value or the base, shows in the next lookup without any refresh step.
TEST_F(ObjectTest, InheritedSpecialMembersFollowEveryChange) {
    Ref<Object> proto(CreatePrototype(L"Widget", BuiltInPrototype(ClassId::Object)));
    Ref<Object> instance(Object::Create(proto.get()));
    Ref<Object> ctor(Object::Create()), other(Object::Create()), finalizer(Object::Create());
    // Nothing on the chain defines __New yet, which is the baseline for the removals below.
    EXPECT_EQ(instance->FindSpecial(Object::Special::New), nullptr);
    ASSERT_EQ(proto->DefineMethod(L"__New", ctor.get()), Status::Ok);
    EXPECT_EQ(instance->FindSpecial(Object::Special::New), ctor.get());
    ASSERT_EQ(proto->DefineMethod(L"__New", other.get()), Status::Ok);  // replaced in the same entry
    EXPECT_EQ(instance->FindSpecial(Object::Special::New), other.get());
    // An own value that is not an object ends the search; gone again, the inherited one shows.
    ASSERT_EQ(instance->SetOwnPropInteger(L"__New", 5), Status::Ok);
    EXPECT_EQ(instance->FindSpecial(Object::Special::New), nullptr);
    EXPECT_TRUE(instance->DeleteOwnProp(L"__New"));
    EXPECT_EQ(instance->FindSpecial(Object::Special::New), other.get());
    // A value set on the prototype, then its removal.
    ASSERT_EQ(proto->SetOwnPropInteger(L"__New", 1), Status::Ok);
    EXPECT_EQ(instance->FindSpecial(Object::Special::New), nullptr);
    EXPECT_TRUE(proto->DeleteOwnProp(L"__New"));
    // With the prototype's entry gone, the search reaches the Object prototype, which gives
    // nothing, as at the start.
    EXPECT_EQ(instance->FindSpecial(Object::Special::New), nullptr);
    // A new base of the prototype brings its members.
    Ref<Object> upper(CreatePrototype(L"Upper", BuiltInPrototype(ClassId::Object)));
    ASSERT_EQ(upper->DefineMethod(L"__Delete", finalizer.get()), Status::Ok);
    EXPECT_EQ(instance->FindSpecial(Object::Special::Delete), nullptr);
    ASSERT_EQ(proto->SetBase(upper.get()), Status::Ok);
    EXPECT_EQ(instance->FindSpecial(Object::Special::Delete), finalizer.get());
    // Only __Delete was defined on upper, so Set still finds nothing.
    EXPECT_EQ(instance->FindSpecial(Object::Special::Set), nullptr);
    // Restoring the Object prototype as base drops upper's __Delete from the chain.
    ASSERT_EQ(proto->SetBase(BuiltInPrototype(ClassId::Object)), Status::Ok);
    EXPECT_EQ(instance->FindSpecial(Object::Special::Delete), nullptr);
}

}  // namespace
}  // namespace brm::test
