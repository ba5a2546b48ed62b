// Var: assignment of each kind, lazy number text, buffer sizes, Free, Append, references, built-in
// variables and the read-only errors.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <functional>
#include <string>
#include "exec/Raise.h"
#include "runtime/PseudoThread.h"
#include "base/ScriptHost.h"
#include "expr/Conversions.h"
#include "expr/Var.h"
#include "objects/ObjectBase.h"
#include "objects/VarRef.h"

using namespace brm;

namespace {

// Errors go through the real raising routines into the running thread. The thread is marked as inside a
// Try with a Catch so nothing is reported; the tests read the thrown value instead.
class VarTest : public testing::Test {
protected:
    // Saves the mode for TearDown and marks the thread as caught, so raising stores the thrown
    // value on g_thread instead of reporting it. ClearThrown discards anything left by an earlier
    // test.
    void SetUp() override {
        m_savedMode = g_thread->errorMode;
        g_thread->errorMode |= ErrorModeCaughtHere;
        ClearThrown(*g_thread);
    }
    // Clears the thrown value before restoring the mode, so nothing raised here is still pending
    // once the thread is back to normal reporting.
    void TearDown() override {
        ClearThrown(*g_thread);
        g_thread->errorMode = m_savedMode;
    }
    static void ResetRaised() { ClearThrown(*g_thread); }
    // Reads only thrown strings. With nothing thrown or a non-string value it returns an empty
    // string, so a comparison with the expected message fails rather than reading a null pointer.
    static std::wstring RaisedMessage() {
        ThrownValue* v = g_thread->thrown;
        if (!v || v->value.symbol != SymString)
            return std::wstring();
        return std::wstring(v->value.marker, static_cast<size_t>(v->value.markerLength));
    }
    // ThrowClass::Any stands for nothing thrown.
    static ThrowClass RaisedClass() { return g_thread->thrown ? g_thread->thrown->cls : ThrowClass::Any; }

private:
    uint8_t m_savedMode = 0;
};

// An object that counts its deaths and can look at the world while dying.
class Probe : public ObjectBase {
public:
    // Static so it counts across every Probe; each test that checks it resets it to zero first.
    static int s_deaths;
    // Runs inside the destructor, so it sees the Var exactly as it is when the Var drops its last
    // reference.
    std::function<void()> onDelete;
    const Char* TypeName() override { return L"Probe"; }

protected:
    // A protected destructor keeps outside code from deleting a Probe directly, so it dies only
    // through Release.
    ~Probe() override {
        ++s_deaths;
        if (onDelete)
            onDelete();
    }
};
int Probe::s_deaths = 0;

std::wstring Text(Var& v) { return v.Text(); }

// Makes a token that names the Var itself, not a copy of its value, so Assign takes the
// variable-to-variable path.
ValueToken VarTok(Var& v) {
    ValueToken t{};
    t.SetVar(&v);
    return t;
}

// A Var that frees itself at the end of a test.
struct ScopedVar : Var {
    using Var::Var;
    // Frees the buffer and drops any alias, so heap blocks and VarRef references taken during a
    // test are returned when the test ends.
    ~ScopedVar() { Free(VarFreeMemory | VarFreeDropAlias); }
};

}  // namespace

// A new Var is unset, has no buffer and points at the shared empty string, so reading it as text
// needs no allocation.
TEST_F(VarTest, StartsUnsetAndEmpty) {
    ScopedVar v(L"x", VarScopeGlobal);
    EXPECT_TRUE(v.IsUnset());
    EXPECT_EQ(Text(v), L"");
    EXPECT_EQ(v.Length(), 0);
    EXPECT_FALSE(v.Truth());
    EXPECT_EQ(v.m_capacity, 0u);
    EXPECT_EQ(v.m_allocKind, VarAllocNone);
    EXPECT_EQ(v.m_contents, VarEmptyString());
}

// AssignInteger stores only the number and marks the text stale; reading the text formats it into
// a buffer and clears the stale flag. Length() still reports 2 for -7 while the text is stale.
// Floats keep a ".0" so 3.0 stays distinct from 3.
TEST_F(VarTest, NumbersStayNumbersUntilReadAsText) {
    ScopedVar v;
    ASSERT_EQ(v.AssignInteger(42), Status::Ok);
    EXPECT_EQ(v.m_attrib, VarAttribInteger | VarAttribStale);
    EXPECT_EQ(v.m_capacity, 0u);  // no text was made
    EXPECT_EQ(v.ToInt64(), 42);
    EXPECT_TRUE(v.Truth());
    EXPECT_EQ(v.m_capacity, 0u);

    EXPECT_EQ(Text(v), L"42");
    EXPECT_EQ(v.m_attrib, VarAttribInteger);  // holds both, text current
    EXPECT_EQ(v.Int64Value(), 42);
    Char* buffer = v.m_contents;

    ASSERT_EQ(v.AssignInteger(-7), Status::Ok);
    EXPECT_TRUE(v.m_attrib & VarAttribStale);
    EXPECT_EQ(v.Length(), 2);
    EXPECT_EQ(Text(v), L"-7");
    // The pool buffer first filled with "42" is large enough for "-7", so no new buffer is taken.
    EXPECT_EQ(v.m_contents, buffer);  // the buffer is reused

    ASSERT_EQ(v.AssignFloat(0.1 + 0.2), Status::Ok);
    EXPECT_EQ(v.m_attrib, VarAttribFloat | VarAttribStale);
    EXPECT_EQ(Text(v), L"0.30000000000000004");
    EXPECT_TRUE(v.IsFloat());
    ASSERT_EQ(v.AssignFloat(3.0), Status::Ok);
    EXPECT_EQ(Text(v), L"3.0");
}

// Assigning from a Var copies the number itself, so the target stays a pure Integer and needs no
// buffer. A literal "5" token is not pure numeric, which shows the difference from copying text.
TEST_F(VarTest, AssigningAVariableCopiesTheNumberNotItsText) {
    ScopedVar source, target;
    ASSERT_EQ(source.AssignInteger(5), Status::Ok);
    ASSERT_EQ(target.Assign(VarTok(source)), Status::Ok);
    EXPECT_TRUE(target.IsInteger());
    EXPECT_EQ(target.m_capacity, 0u);
    EXPECT_EQ(TokenIsPureNumeric(VarTok(target)), NumericKind::Integer);
    ValueToken literal{};
    literal.SetString(L"5");
    EXPECT_EQ(TokenIsPureNumeric(literal), NumericKind::None);

    ASSERT_EQ(source.AssignString(L"text"), Status::Ok);
    ASSERT_EQ(target.Assign(VarTok(source)), Status::Ok);
    EXPECT_EQ(Text(target), L"text");
    EXPECT_FALSE(target.IsPureNumber());

    // Copying an unset Var makes the target unset rather than an empty string.
    ScopedVar unset;
    ASSERT_EQ(target.Assign(VarTok(unset)), Status::Ok);
    EXPECT_TRUE(target.IsUnset());

    // Assigning a Var to itself must not free its buffer before the copy; the text survives.
    ASSERT_EQ(source.Assign(VarTok(source)), Status::Ok);  // self-assignment keeps the value
    EXPECT_EQ(Text(source), L"text");
}

// Each assignment replaces the value-kind bits but keeps VarAttribAssigned, which is still present
// after a string, an integer and a Missing token.
TEST_F(VarTest, AssignKeepsOnlyTheLoaderBits) {
    ScopedVar v;
    v.m_attrib |= VarAttribAssigned;
    ASSERT_EQ(v.AssignString(L"abc"), Status::Ok);
    EXPECT_EQ(v.m_attrib, VarAttribAssigned);
    ASSERT_EQ(v.AssignInteger(1), Status::Ok);
    EXPECT_EQ(v.m_attrib, VarAttribAssigned | VarAttribInteger | VarAttribStale);
    ValueToken missing{};
    missing.SetMissing();
    ASSERT_EQ(v.Assign(missing), Status::Ok);
    EXPECT_EQ(v.m_attrib, VarAttribAssigned | VarAttribUnset);
}

// Pool buffers come in 8, 16 and 128 bytes, and a string of n characters needs (n + 1) * 2 bytes:
// 3 characters fit 8, 4 need 16, and 8 through 63 take 128. With ExactSize::Yes the size is
// rounded up to a multiple of 4 instead: 5 characters give 12, 20 give 44. 64 characters need 130
// bytes, more than the largest pool buffer, so they go to the heap: 130 exact or 520 otherwise.
// 300 characters need 602 bytes and get 662.
TEST_F(VarTest, ShortStringsUsePoolBuffersOfThreeSizes) {
    struct Case { int chars; ExactSize exact; uint8_t kind; uint32_t capacity; };
    const Case cases[] = {
        {1, ExactSize::No, VarAllocPool, 8},     {3, ExactSize::No, VarAllocPool, 8},
        {4, ExactSize::No, VarAllocPool, 16},    {7, ExactSize::No, VarAllocPool, 16},
        {8, ExactSize::No, VarAllocPool, 128},   {63, ExactSize::No, VarAllocPool, 128},
        {3, ExactSize::Yes, VarAllocPool, 8},    {5, ExactSize::Yes, VarAllocPool, 12},
        {20, ExactSize::Yes, VarAllocPool, 44},  {64, ExactSize::No, VarAllocHeap, 520},
        {64, ExactSize::Yes, VarAllocHeap, 130}, {300, ExactSize::No, VarAllocHeap, 662},
        {10, ExactSize::No, VarAllocPool, 128},
    };
    for (const Case& c : cases) {
        ScopedVar v;
        std::wstring text(c.chars, L'a');
        ASSERT_EQ(v.AssignString(text.c_str(), c.chars, c.exact), Status::Ok);
        EXPECT_EQ(v.m_allocKind, c.kind) << c.chars;
        EXPECT_EQ(v.m_capacity, c.capacity) << c.chars;
        EXPECT_EQ(Text(v), text);
        EXPECT_EQ(v.Length(), c.chars);
    }
}

// A null text with a length reserves room without copying, so the Var is set but empty. need / 2 -
// 1 characters make a need of exactly need bytes. The table's extra room is a floor of 520 at 200
// bytes, a tenth at 1000 and 0x50000, and a hundredth at 0x320000 and 0xC80000.
TEST_F(VarTest, HeapBuffersGrowGeometricallyThenLinearly) {
    struct Case { uint32_t need; uint32_t capacity; };
    const Case cases[] = {
        {200, 520}, {1000, 1100}, {0x50000, 0x50000 + 32768}, {0x320000, 0x320000 + 0x320000 / 100},
        {0xC80000, 0xC80000 + 131072},
    };
    for (const Case& c : cases) {
        ScopedVar v;
        v.m_allocKind = VarAllocHeap;  // as a VarRef's body: never the pool
        ASSERT_EQ(v.AssignString(nullptr, static_cast<int32_t>(c.need / 2 - 1)), Status::Ok);
        EXPECT_EQ(v.m_capacity, c.capacity) << c.need;
        EXPECT_EQ(v.Length(), 0);
        EXPECT_FALSE(v.IsUnset());
    }
}

// Emptying a heap buffer frees it only when it is larger than 4096 bytes: 4098 and 5000 are freed,
// 4096 and 4000 are kept. A shorter non-empty string reuses the buffer at any size.
TEST_F(VarTest, LargeBuffersAreFreedWhenEmptied) {
    struct Case { uint32_t bytes; bool freed; };
    const Case cases[] = {{5000, true}, {4000, false}, {4098, true}, {4096, false}};
    for (const Case& c : cases) {
        ScopedVar v;
        ASSERT_EQ(v.AssignString(nullptr, static_cast<int32_t>(c.bytes / 2 - 1), ExactSize::Yes), Status::Ok);
        ASSERT_EQ(v.m_capacity, c.bytes);
        ASSERT_EQ(v.AssignString(L"abc"), Status::Ok);  // fits: the buffer is reused
        EXPECT_EQ(v.m_capacity, c.bytes);
        ASSERT_EQ(v.AssignString(L""), Status::Ok);
        EXPECT_EQ(v.m_capacity, c.freed ? 0u : c.bytes) << c.bytes;
        EXPECT_FALSE(v.IsUnset());
        EXPECT_EQ(Text(v), L"");
    }
    // Assigning Missing empties the same way and marks the variable unset.
    ScopedVar v;
    // 2499 characters exactly is 5000 bytes, above the 4096 limit, so emptying with Missing frees
    // it as well.
    ASSERT_EQ(v.AssignString(nullptr, 2499, ExactSize::Yes), Status::Ok);
    ValueToken missing{};
    missing.SetMissing();
    ASSERT_EQ(v.Assign(missing), Status::Ok);
    EXPECT_EQ(v.m_capacity, 0u);
    EXPECT_TRUE(v.IsUnset());
}

// 999 characters exactly is 2000 bytes. Free(0) only truncates. VarFreeIfLarge leaves 2000 bytes
// alone because it is under the limit, while VarFreeMarkUnset still applies. VarFreeMemory without
// VarFreeMarkUnset releases the block but leaves the Var set.
TEST_F(VarTest, FreeOptions) {
    ScopedVar v;
    ASSERT_EQ(v.AssignString(nullptr, 999, ExactSize::Yes), Status::Ok);
    ASSERT_EQ(v.AssignString(L"keep me"), Status::Ok);
    v.Free(0);  // truncate only
    EXPECT_EQ(v.m_capacity, 2000u);
    EXPECT_EQ(Text(v), L"");
    EXPECT_FALSE(v.IsUnset());
    v.Free(VarFreeIfLarge | VarFreeMarkUnset);
    EXPECT_EQ(v.m_capacity, 2000u);
    EXPECT_TRUE(v.IsUnset());
    v.Free(VarFreeMemory);
    EXPECT_EQ(v.m_capacity, 0u);
    EXPECT_EQ(v.m_contents, VarEmptyString());
    EXPECT_FALSE(v.IsUnset());
    // Pool buffers are kept: they cannot be given back.
    ASSERT_EQ(v.AssignString(L"ab"), Status::Ok);
    EXPECT_EQ(v.m_allocKind, VarAllocHeap);  // once on the heap, always on the heap
    ScopedVar p;
    ASSERT_EQ(p.AssignString(L"ab"), Status::Ok);
    ASSERT_EQ(p.m_allocKind, VarAllocPool);
    p.Free(VarFreeMemory);
    EXPECT_EQ(p.m_capacity, 8u);
    EXPECT_EQ(Text(p), L"");
}

// Append returns false instead of growing the buffer. The 8-byte pool buffer holds 3 characters
// plus the terminator, so "c" fits and "d" does not.
TEST_F(VarTest, AppendInPlaceOnlyWhenItFits) {
    ScopedVar v;
    ASSERT_EQ(v.AssignString(L"ab"), Status::Ok);  // 8-byte pool buffer: room for 3 characters
    EXPECT_TRUE(v.Append(L"c", 1));
    EXPECT_EQ(Text(v), L"abc");
    EXPECT_FALSE(v.Append(L"d", 1));
    EXPECT_EQ(Text(v), L"abc");

    // Assigning "1234567" first leaves a 16-byte buffer, which later holds the formatted "12" and
    // then "123123".
    ASSERT_EQ(v.AssignString(L"1234567"), Status::Ok);  // 16 bytes
    ASSERT_EQ(v.AssignInteger(12), Status::Ok);
    EXPECT_FALSE(v.Append(L"3", 1));  // stale number text: the caller must format it first
    EXPECT_EQ(Text(v), L"12");
    // Once the text has been formatted, appending works and the Var stops being a pure number.
    EXPECT_TRUE(v.Append(L"3", 1));
    EXPECT_FALSE(v.IsPureNumber());
    EXPECT_EQ(Text(v), L"123");
    EXPECT_TRUE(v.Append(v.Contents(), v.RawLength()));  // appending itself
    EXPECT_EQ(Text(v), L"123123");

    ScopedVar unset;
    EXPECT_FALSE(unset.Append(L"x", 1));  // no buffer at all
}

// AssignObject takes over the reference the caller passes in. The old object is released only
// after the new value is stored, so each onDelete sees the replacement, whether it is an object or
// a number.
TEST_F(VarTest, ObjectsAreReleasedAfterTheNewValueIsStored) {
    Probe::s_deaths = 0;
    ScopedVar v;
    Probe* first = new Probe();
    ASSERT_EQ(v.AssignObject(first), Status::Ok);
    EXPECT_TRUE(v.IsObject());
    EXPECT_EQ(v.m_attrib, VarAttribObject | VarAttribNotNumeric);
    EXPECT_TRUE(v.Truth());
    EXPECT_EQ(Text(v), L"");  // objects are never text through the buffer

    Probe* second = new Probe();
    bool sawNew = false;
    first->onDelete = [&] { sawNew = v.IsObject() && v.Object() == second; };
    ASSERT_EQ(v.AssignObject(second), Status::Ok);
    EXPECT_EQ(Probe::s_deaths, 1);
    EXPECT_TRUE(sawNew);

    bool sawNumber = false;
    second->onDelete = [&] { sawNumber = v.IsInteger() && v.Int64Value() == 9; };
    ASSERT_EQ(v.AssignInteger(9), Status::Ok);
    EXPECT_EQ(Probe::s_deaths, 2);
    EXPECT_TRUE(sawNumber);

    // Assigning an Object token adds the Var's own reference.
    Probe* third = new Probe();
    ValueToken token{};
    token.SetObject(third);
    ASSERT_EQ(v.Assign(token), Status::Ok);
    EXPECT_EQ(third->RefCount(), 2u);
    ScopedVar copy;
    ASSERT_EQ(copy.Assign(VarTok(v)), Status::Ok);
    EXPECT_EQ(third->RefCount(), 3u);
    ASSERT_EQ(v.AssignString(L"text"), Status::Ok);
    copy.Free(VarFreeMemory | VarFreeMarkUnset);
    EXPECT_EQ(third->RefCount(), 1u);
    third->Release();
    EXPECT_EQ(Probe::s_deaths, 3);
}

// Text whose whole content is a numeric zero, even with spaces or hex, is false. Non-numeric text,
// including " ", is true and converts to 0. ToInt64 truncates "2.9" to 2, and "1e3" reads as 1000.
TEST_F(VarTest, TextTruthAndConversions) {
    struct Case { const Char* text; bool truth; double d; int64_t i; };
    const Case cases[] = {
        {L"0.0", false, 0.0, 0}, {L" 0 ", false, 0.0, 0}, {L"0x0", false, 0.0, 0}, {L"0.0a", true, 0.0, 0},
        {L"a", true, 0.0, 0},    {L"00x", true, 0.0, 0},  {L" ", true, 0.0, 0},    {L"0x10", true, 16.0, 16},
        {L"2.9", true, 2.9, 2},  {L"1e3", true, 1000.0, 1000},
    };
    for (const Case& c : cases) {
        ScopedVar v;
        ASSERT_EQ(v.AssignString(c.text), Status::Ok);
        EXPECT_EQ(v.Truth(), c.truth) << testing::PrintToString(std::wstring(c.text));
        EXPECT_EQ(v.ToDouble(), c.d) << testing::PrintToString(std::wstring(c.text));
        EXPECT_EQ(v.ToInt64(), c.i) << testing::PrintToString(std::wstring(c.text));
    }
    // Truth of "abc" needs no numeric test because of its first character, so VarAttribNotNumeric
    // stays clear. "-x" starts like a number, so it is tested and the result is cached. -2.9
    // truncates toward zero, to -2, and NaN counts as true.
    ScopedVar v;
    ASSERT_EQ(v.AssignString(L"abc"), Status::Ok);
    EXPECT_TRUE(v.Truth());  // decided by the first character: no numeric test
    EXPECT_FALSE(v.m_attrib & VarAttribNotNumeric);
    ASSERT_EQ(v.AssignString(L"-x"), Status::Ok);
    EXPECT_TRUE(v.Truth());
    EXPECT_TRUE(v.m_attrib & VarAttribNotNumeric);  // the numeric test is not repeated
    ASSERT_EQ(v.AssignFloat(-2.9), Status::Ok);
    EXPECT_EQ(v.ToInt64(), -2);
    ASSERT_EQ(v.AssignFloat(std::nan("")), Status::Ok);
    EXPECT_TRUE(v.Truth());
}

// ToToken reports the stored kind as it is: unset gives SymMissing, and an integer stays
// SymInteger without formatting text. A string token points at the text with its length.
TEST_F(VarTest, ToTokenReadsWithoutConverting) {
    ScopedVar v;
    ValueToken t{};
    v.ToToken(t);
    EXPECT_EQ(t.symbol, SymMissing);
    ASSERT_EQ(v.AssignInteger(3), Status::Ok);
    v.ToToken(t);
    EXPECT_EQ(t.symbol, SymInteger);
    EXPECT_EQ(t.valueInt64, 3);
    ASSERT_EQ(v.AssignString(L"hi"), Status::Ok);
    v.ToToken(t);
    EXPECT_EQ(t.symbol, SymString);
    EXPECT_EQ(t.markerLength, 2);
    EXPECT_STREQ(t.marker, L"hi");
}

// MakeRef moves the value into a new VarRef's body and turns v into an alias of that body, so the
// count is 2: the caller's reference and the alias's. The body keeps the name and scope and gains
// VarScopeInVarRef, which VarKindName ignores. Writes through either side show on the other.
TEST_F(VarTest, MakeRefSharesOneVar) {
    ScopedVar v(L"name", VarScopeLocal);
    ASSERT_EQ(v.AssignString(L"abc"), Status::Ok);
    VarRef* ref = v.MakeRef();
    ASSERT_NE(ref, nullptr);
    EXPECT_STREQ(ref->TypeName(), L"VarRef");
    EXPECT_EQ(ref->RefCount(), 2u);  // ours and the alias's
    EXPECT_TRUE(v.IsAlias());
    EXPECT_EQ(v.Target(), &ref->Body());
    EXPECT_EQ(Text(v), L"abc");
    EXPECT_EQ(Text(ref->Body()), L"abc");
    EXPECT_STREQ(ref->Body().m_name, L"name");
    EXPECT_EQ(ref->Body().m_scope, VarScopeLocal | VarScopeInVarRef);
    EXPECT_STREQ(VarKindName(ref->Body()), L"local variable");

    ASSERT_EQ(v.AssignString(L"changed"), Status::Ok);
    EXPECT_EQ(Text(ref->Body()), L"changed");
    ASSERT_EQ(ref->Body().AssignInteger(7), Status::Ok);
    EXPECT_EQ(v.ToInt64(), 7);
    EXPECT_EQ(Text(v), L"7");

    // A second MakeRef returns the same VarRef and adds a reference instead of making a new one.
    VarRef* again = v.MakeRef();
    EXPECT_EQ(again, ref);
    EXPECT_EQ(ref->RefCount(), 3u);
    again->Release();

    // Dropping the alias releases its reference; the VarRef lives on while we hold ours.
    v.Free(VarFreeMemory | VarFreeDropAlias | VarFreeMarkUnset);
    EXPECT_FALSE(v.IsAlias());
    EXPECT_TRUE(v.IsUnset());
    EXPECT_EQ(ref->RefCount(), 1u);
    EXPECT_EQ(Text(ref->Body()), L"7");
    ref->Release();
}

// Numbers, objects and an unset state all move into the body, and reading through the alias still
// gives the same value.
TEST_F(VarTest, MakeRefMovesNumbersObjectsAndUnset) {
    ScopedVar number;
    ASSERT_EQ(number.AssignFloat(1.5), Status::Ok);
    VarRef* ref = number.MakeRef();
    ASSERT_NE(ref, nullptr);
    EXPECT_TRUE(ref->Body().IsFloat());
    EXPECT_EQ(number.DoubleValue(), 1.5);
    EXPECT_EQ(Text(number), L"1.5");
    ref->Release();

    Probe::s_deaths = 0;
    // The Probe survives the caller's Release because the alias still holds the VarRef. Freeing
    // holder drops the last reference, and that frees the body's Probe.
    ScopedVar holder;
    ASSERT_EQ(holder.AssignObject(new Probe()), Status::Ok);
    ref = holder.MakeRef();
    ASSERT_NE(ref, nullptr);
    EXPECT_TRUE(ref->Body().IsObject());
    EXPECT_STREQ(holder.Object()->TypeName(), L"Probe");
    ref->Release();
    holder.Free(VarFreeMemory | VarFreeDropAlias);  // last reference to the VarRef: its body releases the Probe
    EXPECT_EQ(Probe::s_deaths, 1);

    ScopedVar unset;
    ref = unset.MakeRef();
    ASSERT_NE(ref, nullptr);
    EXPECT_TRUE(ref->Body().IsUnset());
    EXPECT_TRUE(unset.IsUnset());
    ref->Release();
}

// param aliases original directly, so MakeRef through param follows it to original. The body takes
// original's name, and both Vars are retargeted to it, giving 3 references. original.MakeRef then
// finds the same VarRef.
TEST_F(VarTest, MakeRefThroughAnAliasChain) {
    ScopedVar original(L"g", VarScopeGlobal);
    ASSERT_EQ(original.AssignString(L"x"), Status::Ok);
    ScopedVar param(L"p", VarScopeLocal | VarScopeParam);
    param.SetAlias(&original, nullptr);  // a by-reference parameter bound directly
    EXPECT_EQ(Text(param), L"x");
    VarRef* ref = param.MakeRef();
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->RefCount(), 3u);  // ours, the parameter's and the original's
    EXPECT_STREQ(ref->Body().m_name, L"g");
    EXPECT_EQ(original.Target(), &ref->Body());
    EXPECT_EQ(param.Target(), &ref->Body());
    VarRef* viaOriginal = original.MakeRef();
    EXPECT_EQ(viaOriginal, ref);
    viaOriginal->Release();
    ASSERT_EQ(param.AssignString(L"y"), Status::Ok);
    EXPECT_EQ(Text(original), L"y");
    ref->Release();
    param.Free(VarFreeMemory | VarFreeDropAlias);
    original.Free(VarFreeMemory | VarFreeDropAlias);  // the last reference: the body is freed
    EXPECT_FALSE(original.IsAlias());
}

// Two read-only kinds: a Var typed VarTypeConstant holding an object, and a virtual Var whose
// descriptor has no setter. The constant's messages use the held object's TypeName, here "Probe".
// Every assignment form fails with an Error and leaves the constant's object in place.
TEST_F(VarTest, ReadOnlyVariablesRaise) {
    Probe* func = new Probe();
    ScopedVar constant(L"F", VarScopeGlobal);
    ASSERT_EQ(constant.AssignObject(func), Status::Ok);
    constant.m_type = VarTypeConstant;

    static const BuiltInVarDesc readOnly = {
        [](CallResult& r, const Char*) { r.value.SetString(L"ro", 2); return Status::Ok; }, nullptr};
    Var builtIn = Var::MakeVirtual(L"A_ReadOnly", &readOnly);
    EXPECT_TRUE(builtIn.IsReadOnly());
    EXPECT_TRUE(constant.IsReadOnly());
    EXPECT_FALSE(builtIn.IsUnset());

    struct Case { Var* var; const Char* message; };
    const Case cases[] = {
        {&constant, L"This Probe cannot be assigned a value."},
        {&builtIn, L"This built-in variable cannot be assigned a value."},
    };
    for (const Case& c : cases) {
        ResetRaised();
        EXPECT_EQ(c.var->AssignInteger(1), Status::Fail);
        EXPECT_EQ(RaisedMessage(), c.message);
        EXPECT_EQ(RaisedClass(), ThrowClass::Error);
        ResetRaised();
        EXPECT_EQ(c.var->AssignString(L"x"), Status::Fail);
        EXPECT_EQ(RaisedMessage(), c.message);
        ResetRaised();
        EXPECT_EQ(c.var->AssignFloat(1.0), Status::Fail);
        EXPECT_EQ(RaisedMessage(), c.message);
        // extra holds two references, one from new and one from AddRef. The failed AssignObject
        // still drops the one handed over, leaving 1.
        Probe* extra = new Probe();
        extra->AddRef();
        ResetRaised();
        EXPECT_EQ(c.var->AssignObject(extra), Status::Fail);  // the reference handed over is dropped
        EXPECT_EQ(extra->RefCount(), 1u);
        extra->Release();
    }
    ResetRaised();
    // MakeRef on a read-only Var returns null and raises, rather than moving the value out.
    EXPECT_EQ(constant.MakeRef(), nullptr);
    EXPECT_EQ(RaisedMessage(), L"This Probe cannot have its reference taken.");
    EXPECT_EQ(builtIn.MakeRef(), nullptr);
    EXPECT_EQ(RaisedMessage(), L"This built-in variable cannot have its reference taken.");
    ResetRaised();
    EXPECT_EQ(builtIn.RaiseReadOnly(VarAction::Output), Status::Fail);
    EXPECT_EQ(RaisedMessage(), L"This built-in variable cannot be used as an output variable.");
    EXPECT_EQ(constant.Object(), func);  // untouched
}

namespace {
// File-scope state shared with the getter and setter lambdas, which capture nothing; the test
// resets it before use.
int s_setterCalls;
ValueToken s_setterValue;
int s_getterCalls;
Status s_getterStatus;
}  // namespace

// A virtual Var calls the getter on every read, so the count rises with each Text or ToInt64, and
// the getter's text is marked VarAttribGetterText. Copying it calls the getter too, and the copy
// keeps the Integer kind.
TEST_F(VarTest, BuiltInVariablesUseGetterAndSetter) {
    static const BuiltInVarDesc desc = {
        [](CallResult& r, const Char* name) {
            ++s_getterCalls;
            EXPECT_STREQ(name, L"A_Test");
            r.value.SetInteger(42);
            return s_getterStatus;
        },
        [](const ValueToken& value, const Char*) {
            ++s_setterCalls;
            s_setterValue = value;
            return Status::Ok;
        }};
    s_getterCalls = s_setterCalls = 0;
    s_getterStatus = Status::Ok;
    Var v = Var::MakeVirtual(L"A_Test", &desc);
    EXPECT_STREQ(VarKindName(v), L"built-in variable");
    EXPECT_EQ(Text(v), L"42");
    EXPECT_EQ(s_getterCalls, 1);
    EXPECT_TRUE(v.m_attrib & VarAttribGetterText);
    EXPECT_EQ(v.ToInt64(), 42);
    EXPECT_EQ(s_getterCalls, 2);  // every read asks again

    // Copying a built-in variable keeps the getter's kind of value.
    ScopedVar copy;
    ASSERT_EQ(copy.Assign(VarTok(v)), Status::Ok);
    EXPECT_TRUE(copy.IsInteger());

    // Assignments go to the setter as tokens of the assigned kind.
    ASSERT_EQ(v.AssignInteger(5), Status::Ok);
    EXPECT_EQ(s_setterCalls, 1);
    EXPECT_EQ(s_setterValue.symbol, SymInteger);
    ASSERT_EQ(v.AssignString(L"abc"), Status::Ok);
    EXPECT_EQ(s_setterValue.symbol, SymString);
    EXPECT_STREQ(s_setterValue.marker, L"abc");

    ResetRaised();
    ValueToken missing{};
    missing.SetMissing();
    // Missing is rejected before the setter runs: the count stays at 2.
    EXPECT_EQ(v.Assign(missing), Status::Fail);
    EXPECT_EQ(RaisedMessage(), L"Invalid assignment.");
    EXPECT_EQ(s_setterCalls, 2);

    // A getter's Fail reaches both RefreshText and a copy from the Var, and EarlyExit is passed
    // back unchanged.
    s_getterStatus = Status::Fail;
    EXPECT_EQ(v.RefreshText(), Status::Fail);
    EXPECT_EQ(copy.Assign(VarTok(v)), Status::Fail);
    s_getterStatus = Status::EarlyExit;
    EXPECT_EQ(v.RefreshText(), Status::EarlyExit);
    // v is a plain Var, not a ScopedVar, so the getter's text is freed here.
    v.Free(VarFreeMemory);
}

// The getter hands a malloc'd block through memToFree; the Var keeps it as its own heap buffer
// instead of copying, so the capacity is at least the 28 bytes that 13 characters and a terminator
// need.
TEST_F(VarTest, BuiltInVariableAdoptsHeapText) {
    static const BuiltInVarDesc desc = {
        [](CallResult& r, const Char*) {
            auto* text = static_cast<Char*>(malloc(1000 * sizeof(Char)));
            wcscpy(text, L"from the heap");
            r.memToFree = text;
            r.value.SetString(text, 13);
            return Status::Ok;
        },
        nullptr};
    Var v = Var::MakeVirtual(L"A_Heap", &desc);
    EXPECT_EQ(Text(v), L"from the heap");
    EXPECT_EQ(v.m_allocKind, VarAllocHeap);
    EXPECT_GE(v.m_capacity, 28u);
    EXPECT_TRUE(v.m_attrib & VarAttribGetterText);
    ScopedVar copy;
    ASSERT_EQ(copy.Assign(VarTok(v)), Status::Ok);  // adopts the getter's block directly
    EXPECT_EQ(Text(copy), L"from the heap");
    v.Free(VarFreeMemory);
}

// AdoptString takes ownership of a malloc'd block. It finds the length by scanning for the
// terminator, drops the Integer kind, and marks the buffer as heap.
TEST_F(VarTest, AdoptString) {
    ScopedVar v;
    ASSERT_EQ(v.AssignInteger(1), Status::Ok);
    auto* block = static_cast<Char*>(malloc(4000));
    wcscpy(block, L"adopted");
    v.AdoptString(block);
    EXPECT_EQ(v.m_contents, block);
    EXPECT_EQ(v.Length(), 7);
    EXPECT_FALSE(v.IsPureNumber());
    EXPECT_EQ(v.m_allocKind, VarAllocHeap);
    EXPECT_GE(v.m_capacity, 16u);
    EXPECT_LE(v.m_capacity, 4000u);
}

// A request of kVarMaxChars fails with a MemoryError. A Var holding a number keeps it, since the
// number does not live in the buffer. A Var holding text has already lost it, so it ends unset and
// points at the shared empty string.
TEST_F(VarTest, OutOfMemoryKeepsTheNumberOrUnsets) {
    ScopedVar number;
    number.m_allocKind = VarAllocHeap;
    ASSERT_EQ(number.AssignInteger(7), Status::Ok);
    ResetRaised();
    EXPECT_EQ(number.AssignString(nullptr, static_cast<int32_t>(kVarMaxChars), ExactSize::Yes), Status::Fail);
    EXPECT_EQ(RaisedMessage(), L"Out of memory.");
    EXPECT_EQ(RaisedClass(), ThrowClass::MemoryError);
    EXPECT_TRUE(number.IsInteger());
    EXPECT_EQ(Text(number), L"7");

    ScopedVar text;
    ASSERT_EQ(text.AssignString(L"old text"), Status::Ok);
    EXPECT_EQ(text.AssignString(nullptr, static_cast<int32_t>(kVarMaxChars), ExactSize::Yes), Status::Fail);
    EXPECT_TRUE(text.IsUnset());
    EXPECT_EQ(text.m_contents, VarEmptyString());
}

// SetCapacity(n) gives at least n usable characters without changing the length. SetCapacity(-1)
// keeps the capacity and rescans for the terminator, which finds the 16 characters written
// directly. With no terminator within the capacity, the process exits with code 2.
TEST_F(VarTest, SetCapacityAndUpdateLength) {
    ScopedVar v;
    int64_t usable = -1;
    ASSERT_EQ(v.SetCapacity(100, usable), Status::Ok);
    EXPECT_EQ(usable, 100);
    EXPECT_EQ(v.Length(), 0);
    wcscpy(v.m_contents, L"written directly");
    EXPECT_EQ(v.Length(), 0);  // not until told
    ASSERT_EQ(v.SetCapacity(-1, usable), Status::Ok);
    EXPECT_EQ(v.Length(), 16);
    EXPECT_EQ(usable, 100);

    // No terminator within the capacity: the script wrote past its buffer, so the program ends.
    for (int i = 0; i < 101; ++i)
        v.m_contents[i] = 'x';
    // EXPECT_EXIT runs the block in a child process, and errorStdOut is set there so the message
    // reaches standard error, where the matcher reads it.
    EXPECT_EXIT(
        {
            g_script.errorStdOut = true;
            (void)v.SetCapacity(-1, usable);
        },
        testing::ExitedWithCode(2), "String not null-terminated\\.");
    // Indexes 0 to 100 were overwritten, so index 100, just past the 100 usable characters, gets
    // the terminator back.
    v.m_contents[100] = 0;

    // A capacity of 0 releases the buffer completely.
    ASSERT_EQ(v.SetCapacity(0, usable), Status::Ok);
    EXPECT_EQ(usable, 0);
    EXPECT_EQ(v.m_capacity, 0u);

    // A request smaller than the current buffer keeps that buffer but empties it, so usable may
    // exceed 2.
    ASSERT_EQ(v.AssignString(L"abcde"), Status::Ok);
    ASSERT_EQ(v.SetCapacity(2, usable), Status::Ok);  // the bigger buffer is kept, but emptied
    EXPECT_EQ(Text(v), L"");
    EXPECT_GE(usable, 2);
}

// A static local is named before a parameter, and VarScopeInVarRef on its own falls back to the
// generic name.
TEST_F(VarTest, KindNames) {
    struct Case { uint8_t scope; const Char* name; };
    const Case cases[] = {
        {VarScopeLocal | VarScopeStatic, L"static variable"}, {VarScopeLocal | VarScopeParam, L"parameter"},
        {VarScopeLocal, L"local variable"}, {VarScopeGlobal, L"global variable"}, {0, L"variable"},
        {VarScopeInVarRef, L"variable"},
    };
    for (const Case& c : cases) {
        Var v(L"x", c.scope);
        EXPECT_STREQ(VarKindName(v), c.name);
    }
}

// Leaving the scope destroys the CallResult, which frees memToFree and releases the object it
// holds, so the Probe dies once.
TEST_F(VarTest, CallResultOwnsItsHeapTextAndObject) {
    Probe::s_deaths = 0;
    {
        Char scratch[kScratchChars];
        CallResult result(scratch);
        result.memToFree = static_cast<Char*>(malloc(16));
        Probe* object = new Probe();  // the reference the result holds
        result.value.SetObject(object);
    }
    EXPECT_EQ(Probe::s_deaths, 1);
}
