// Typed routines: parameter counts derived from the C++ signature, argument conversion, output parameters
// and FResult decoding.
#include <gtest/gtest.h>
#include <string>
#include "startup/BuiltInBinder.h"
#include "expr/Var.h"
#include "objects/MdFunc.h"
#include "objects/Object.h"
#include "runtime/PseudoThread.h"

namespace brm::test {
namespace {

// b is optional and defaults to 2. A zero divisor returns FrParam(1), which counts from 0, so the
// error names parameter #2. Both outputs are written only when the division can run.
FResult Divide(int32_t a, Opt<int32_t> b, Out<int32_t> quotient, Out<double> half) {
    int32_t d = b ? *b : 2;
    if (!d)
        return FrParam(1);
    *quotient.ptr = a / d;
    *half.ptr = a / 2.0;
    return FrOk;
}
// Rest gathers the arguments after text and its count is added to the length, so "abc" plus two
// extra arguments gives 5.
int32_t Count(const Char* text, Rest rest) { return static_cast<int32_t>(wcslen(text)) + rest.count; }
// An optional Value arrives as the token itself, or null.
int64_t Kind(ValueToken* value) { return value ? static_cast<int64_t>(value->symbol) : -1; }
bool IsBig(int64_t n) { return n > 100; }

using DivideTraits = md::Traits<decltype(&Divide)>;
// Only a is required; the two Out parameters raise the total to 4, and without a Rest parameter
// the routine is not variadic.
static_assert(DivideTraits::MinParams() == 1 && DivideTraits::kMax == 4 && !DivideTraits::kVariadic);
using CountTraits = md::Traits<decltype(&Count)>;
// Rest adds nothing to kMax, but it makes the routine variadic.
static_assert(CountTraits::MinParams() == 1 && CountTraits::kMax == 1 && CountTraits::kVariadic);

// The string "7" converts to 7 and 3.9 to 3, so the quotient is 7 / 3 = 2 and half is 7 / 2.0 =
// 3.5. Each output reaches its variable through a token that refers to that variable.
TEST(MdFuncTest, ConvertsArgumentsAndWritesOutputs) {
    Var q, h;
    ValueToken a, b, qRef, hRef;
    a.SetString(L"7");
    b.SetFloat(3.9);  // truncated toward zero for an Int32
    qRef.SetVar(&q, VarUsageLValue);
    hRef.SetVar(&h, VarUsageLValue);
    ValueToken* args[] = {&a, &b, &qRef, &hRef};
    Char scratch[kScratchChars];
    CallResult r(scratch);
    ASSERT_EQ(DivideTraits::Call<&Divide>(r, args, 4), Status::Ok);
    EXPECT_EQ(q.Int64Value(), 2);
    EXPECT_DOUBLE_EQ(h.DoubleValue(), 3.5);
    q.Free();
    h.Free();
}

TEST(MdFuncTest, ReturnValuesByType) {
    ValueToken text, extra, n;
    text.SetString(L"abc");
    extra.SetInteger(1);
    n.SetInteger(101);
    ValueToken* args[] = {&text, &extra, &extra};
    Char scratch[kScratchChars];
    {
        CallResult r(scratch);
        ASSERT_EQ(CountTraits::Call<&Count>(r, args, 3), Status::Ok);
        EXPECT_EQ(r.value.symbol, static_cast<uint32_t>(SymInteger));
        EXPECT_EQ(r.value.valueInt64, 5);
    }
    {
        using K = md::Traits<decltype(&Kind)>;
        // A ValueToken* parameter is optional, so no argument is required, and an int64_t return
        // maps to MdInt64.
        static_assert(K::MinParams() == 0 && K::kMax == 1 && K::kReturn == MdInt64);
        ValueToken missing;
        missing.SetMissing();
        ValueToken* given[] = {&text};
        ValueToken* omitted[] = {&missing};
        CallResult r1(scratch);
        ASSERT_EQ(K::Call<&Kind>(r1, given, 1), Status::Ok);
        // When text is passed, Kind returns that token's symbol, SymString; an argument marked
        // missing arrives as null and gives -1.
        EXPECT_EQ(r1.value.valueInt64, SymString);
        CallResult r2(scratch);
        ASSERT_EQ(K::Call<&Kind>(r2, omitted, 1), Status::Ok);
        EXPECT_EQ(r2.value.valueInt64, -1);
    }
    ValueToken* big[] = {&n};
    CallResult r(scratch);
    ASSERT_EQ(md::Traits<decltype(&IsBig)>::Call<&IsBig>(r, big, 1), Status::Ok);
    // The bool result true comes back as the integer 1.
    EXPECT_EQ(r.value.valueInt64, 1);
}

TEST(MdFuncTest, FResultSuccessValues) {
    Char scratch[kScratchChars];
    CallResult r(scratch);
    r.value.SetInteger(5);
    // FrOk leaves whatever value the result already held, here 5.
    EXPECT_EQ(DecodeFResult(FrOk, r, nullptr, 0), Status::Ok);
    EXPECT_EQ(r.value.valueInt64, 5);
    EXPECT_EQ(DecodeFResult(FrContinued, r, nullptr, 0), Status::Ok);
    EXPECT_EQ(r.value.symbol, static_cast<uint32_t>(SymString));  // a continued error leaves ""
    EXPECT_EQ(DecodeFResult(FrFail, r, nullptr, 0), Status::Fail);  // already raised: nothing new
}

// String and Value outputs reach their variables through a result slot of their own.
FResult Describe(int32_t n, Out<StrRet> text, Out<ValueRet> value) {
    std::wstring big(300, L'x');  // longer than the slot's buffer: kept in an allocation
    // Set stores the given number of characters, and a false return is reported as FrOutOfMemory.
    if (!text.ptr->Set(n ? big.c_str() : L"none", n ? big.size() : 4))
        return FrOutOfMemory;
    value.ptr->result->value.SetInteger(n * 2);
    return n < 0 ? FrParam(0) : FrOk;
}

// With n = 4, text receives the 300-character string and value receives 4 * 2 = 8. The one
// Out<ValueRet> is what kOutputValues counts.
TEST(MdFuncTest, StringAndValueOutputs) {
    using T = md::Traits<decltype(&Describe)>;
    static_assert(T::MinParams() == 1 && T::kMax == 3 && T::kOutputValues == 1);
    Var text, value;
    ValueToken n, textRef, valueRef;
    n.SetInteger(4);
    textRef.SetVar(&text, VarUsageLValue);
    valueRef.SetVar(&value, VarUsageLValue);
    ValueToken* args[] = {&n, &textRef, &valueRef};
    Char scratch[kScratchChars];
    CallResult r(scratch);
    ASSERT_EQ(T::Call<&Describe>(r, args, 3), Status::Ok);
    EXPECT_EQ(std::wstring(text.Contents()), std::wstring(300, L'x'));
    EXPECT_EQ(value.Int64Value(), 8);
    text.Free();
    value.Free();
}

// The signature text: modifiers before each type byte; return values and the remaining arguments are no
// script parameters, a method's object has no entry at all.
FResult Shapes(Self self, const Char* name, Opt<int64_t> period, Out<int32_t> x, ValueRet ret, Rest rest) {
    (void)self, (void)name, (void)period, (void)x, (void)ret, (void)rest;
    return FrOk;
}
using ShapesTraits = md::Traits<decltype(&Shapes)>;
// Each entry is its modifiers followed by its type byte. period is optional Int64, and x is
// optional output Int32, so an Out is also optional. ret is RetVal output Value, Rest comes last,
// and Self has no entry.
constexpr uint8_t kShapes[] = {MdString, MdOptional, MdInt64, MdOptional, MdOutput, MdInt32,
                               MdRetVal, MdOutput,   MdValue, MdRest,     MdEnd};

TEST(MdFuncTest, SignatureTextAndCounts) {
    EXPECT_EQ(std::basic_string<uint8_t>(ShapesTraits::kSignature), std::basic_string<uint8_t>(kShapes));
    EXPECT_EQ(ShapesTraits::kReturn, MdFResult);
    // name is the one required parameter; name, period and x make kMax 3, because ret and rest are
    // not counted.
    EXPECT_EQ(ShapesTraits::MinParams(), 1);
    EXPECT_EQ(ShapesTraits::kMax, 3);
    EXPECT_TRUE(ShapesTraits::kVariadic);
    // A bare ValueRet is the return slot, not an Out<ValueRet>, so no output value is counted.
    EXPECT_EQ(ShapesTraits::kOutputValues, 0);
    // Two slots only for a by-value 64-bit number: here every entry takes one.
    EXPECT_EQ(ShapesTraits::kSlots, 6);
    EXPECT_EQ(md::Traits<decltype(&IsBig)>::kSlots, 2);
    EXPECT_EQ(md::Traits<decltype(&IsBig)>::kReturn, MdBool);
    EXPECT_EQ(md::Traits<decltype(&Count)>::kReturn, MdInt32);

    // Indexes count script parameters from 0: 0 is name, 1 is period, 2 is x. Index 3 would land
    // on the return value and -1 lies outside, and neither one counts as an output.
    EXPECT_FALSE(SignatureArgIsOutput(kShapes, 0));
    EXPECT_FALSE(SignatureArgIsOptional(kShapes, 0));
    EXPECT_TRUE(SignatureArgIsOptional(kShapes, 1));
    EXPECT_FALSE(SignatureArgIsOutput(kShapes, 1));
    EXPECT_TRUE(SignatureArgIsOutput(kShapes, 2));
    EXPECT_TRUE(SignatureArgIsOptional(kShapes, 2));
    EXPECT_FALSE(SignatureArgIsOutput(kShapes, 3));  // the return value is not parameter 4
    EXPECT_FALSE(SignatureArgIsOutput(kShapes, -1));
}

// Errors are raised as caught, so each test reads the thrown value instead of having it shown; any
// thrown value is cleared before and after each test.
class MdFuncErrors : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(BindBuiltIns(), Status::Ok);
        m_savedMode = g_thread->errorMode;
        g_thread->errorMode |= ErrorModeCaughtHere;  // caught: nothing is shown, the thrown value is read
        ClearThrown(*g_thread);
    }
    void TearDown() override {
        ClearThrown(*g_thread);
        g_thread->errorMode = m_savedMode;
    }
    // The text is the Message property when the thrown value is an object that has one, and
    // otherwise the thrown value itself; a non-string or no thrown value gives "". Clearing it
    // lets the next check start fresh.
    static std::wstring Raised() {
        ThrownValue* v = g_thread->thrown;
        ValueToken message;
        if (!v)
            message.SetString(L"", 0);
        else if (v->value.symbol != SymObject || !AsObject(v->value.object) ||
                 !AsObject(v->value.object)->GetOwnProp(L"Message", message))
            message = v->value;
        std::wstring text = message.symbol == SymString ? std::wstring(message.marker) : std::wstring();
        ClearThrown(*g_thread);
        return text;
    }

private:
    // TearDown restores this saved mode, so the caught flag does not leak into other tests.
    uint8_t m_savedMode = 0;
};

// FrParam(n) is reported as parameter #n+1, even beyond the arguments given (5 gives #6). The
// other codes map to fixed messages, and both the raw FResult value and FrFailedWith(77) raise the
// plain "Failed".
TEST_F(MdFuncErrors, ParameterFailuresQuoteTheArgument) {
    ValueToken text, object;
    text.SetString(L"bad");
    Ref<Object> o(Object::Create());
    object.SetObject(o.get());
    ValueToken* args[] = {&text, &object};
    Char scratch[kScratchChars];
    CallResult r(scratch);
    EXPECT_EQ(DecodeFResult(FrParam(1), r, args, 2), Status::Fail);
    EXPECT_EQ(Raised(), L"Parameter #2 invalid.");
    EXPECT_EQ(DecodeFResult(FrParam(5), r, args, 2), Status::Fail);  // beyond the arguments: nothing to quote
    EXPECT_EQ(Raised(), L"Parameter #6 invalid.");
    EXPECT_EQ(DecodeFResult(FrInvalidParams, r, args, 2), Status::Fail);
    EXPECT_EQ(Raised(), L"Invalid parameter(s).");
    EXPECT_EQ(DecodeFResult(FrOutOfMemory, r, args, 2), Status::Fail);
    EXPECT_EQ(Raised(), L"Out of memory.");
    EXPECT_EQ(DecodeFResult(FResult{static_cast<int32_t>(0xA0050002u)}, r, args, 2), Status::Fail);
    EXPECT_EQ(Raised(), L"Failed");
    EXPECT_EQ(DecodeFResult(FrFailedWith(77), r, args, 2), Status::Fail);
    EXPECT_EQ(Raised(), L"Failed");
}

// A failed call leaves its output variables unset, whatever the routine wrote.
TEST_F(MdFuncErrors, FailedCallUnsetsOutputs) {
    Var q, h;
    // q starts at 9, so IsUnset afterwards shows that the failure cleared a variable that was
    // already set.
    ASSERT_EQ(q.AssignInteger(9), Status::Ok);
    ValueToken a, zero, qRef, hRef;
    a.SetInteger(7);
    zero.SetInteger(0);
    qRef.SetVar(&q, VarUsageLValue);
    hRef.SetVar(&h, VarUsageLValue);
    ValueToken* args[] = {&a, &zero, &qRef, &hRef};
    Char scratch[kScratchChars];
    CallResult r(scratch);
    // The zero divisor makes Divide return FrParam(1).
    EXPECT_EQ(DivideTraits::Call<&Divide>(r, args, 4), Status::Fail);
    EXPECT_EQ(Raised(), L"Parameter #2 invalid.");
    EXPECT_TRUE(q.IsUnset());
    EXPECT_TRUE(h.IsUnset());
}

// An omitted required argument is reported by its number; an output argument must name a variable.
TEST_F(MdFuncErrors, OmittedAndNonVariableArguments) {
    // With only a missing argument, Divide fails on its one required parameter, #1. With three
    // arguments, the plain Integer in the quotient position fails as #3 because it is not a
    // variable reference.
    ValueToken missing, a, notVar;
    missing.SetMissing();
    a.SetInteger(7);
    notVar.SetInteger(1);
    Char scratch[kScratchChars];
    {
        CallResult r(scratch);
        ValueToken* args[] = {&missing};
        EXPECT_EQ(DivideTraits::Call<&Divide>(r, args, 1), Status::Fail);
        EXPECT_EQ(Raised(), L"Parameter #1 must not be omitted in this case.");
    }
    {
        CallResult r(scratch);
        ValueToken* args[] = {&a, &missing, &notVar};
        EXPECT_EQ(DivideTraits::Call<&Divide>(r, args, 3), Status::Fail);
        EXPECT_EQ(Raised(), L"Parameter #3 requires a VarRef, but received an Integer.");
    }
}

// A continued error empties the result like a failure: an object it held is released.
TEST_F(MdFuncErrors, ContinuedErrorReleasesTheResult) {
    Ref<Object> o(Object::Create());
    Char scratch[kScratchChars];
    CallResult r(scratch);
    // This AddRef is the reference the result holds. After FrContinued, a RefCount of 1 shows that
    // the result released it and now holds an empty string.
    o->AddRef();
    r.value.SetObject(o.get());
    EXPECT_EQ(DecodeFResult(FrContinued, r, nullptr, 0), Status::Ok);
    EXPECT_EQ(r.value.symbol, static_cast<uint32_t>(SymString));
    EXPECT_EQ(o->RefCount(), 1u);
}

// A typed method checks `this` against its owner before any argument is converted, and its parameter
// numbers do not count `this`.
IObject* g_seenSelf = nullptr;
// Records the object it was called on; a negative n returns FrParam(0), which is reported as #1
// because parameter numbers leave out this.
FResult Poke(Self self, int32_t n) {
    g_seenSelf = self.object;
    return n < 0 ? FrParam(0) : FrOk;
}
constexpr MdFuncDef kPoke = BRM_MD_ROW(L"Poke", Poke);

// As a method, Poke takes two required parameters, this and n. A Widget instance reaches Poke,
// while a plain Object fails the class check with a message naming both classes, and g_seenSelf
// staying null shows that Poke never ran.
TEST_F(MdFuncErrors, MethodRequiresAnInstanceOfItsClass) {
    Ref<Object> proto(CreatePrototype(L"Widget", BuiltInPrototype(ClassId::Object)));
    ASSERT_EQ(proto->SetOwnPropString(L"__Class", L"Widget"), Status::Ok);
    MdFunc* poke = MdFunc::CreateMethod(L"Widget.Prototype.Poke", &kPoke, proto.get());
    EXPECT_EQ(poke->MinParams(), 2);
    EXPECT_EQ(poke->MaxParams(), 2);
    EXPECT_FALSE(poke->ArgIsOptional(0));
    EXPECT_FALSE(poke->ArgIsOptional(1));
    Ref<Object> widget(Object::Create(proto.get()));
    Ref<Object> plain(Object::Create());
    ValueToken self, other, good, bad;
    self.SetObject(widget.get());
    other.SetObject(plain.get());
    good.SetInteger(1);
    bad.SetInteger(-1);
    Char scratch[kScratchChars];
    {
        CallResult r(scratch);
        ValueToken* args[] = {&self, &good};
        EXPECT_EQ(poke->Call(r, args, 2), Status::Ok);
        EXPECT_EQ(g_seenSelf, widget.get());
    }
    {
        CallResult r(scratch);
        ValueToken* args[] = {&self, &bad};
        EXPECT_EQ(poke->Call(r, args, 2), Status::Fail);
        EXPECT_EQ(Raised(), L"Parameter #1 invalid.");
    }
    {
        g_seenSelf = nullptr;
        CallResult r(scratch);
        ValueToken* args[] = {&other, &good};
        EXPECT_EQ(poke->Call(r, args, 2), Status::Fail);
        EXPECT_EQ(Raised(), L"Expected a Widget but got an Object.");
        EXPECT_EQ(g_seenSelf, nullptr);
    }
}

}  // namespace
}  // namespace brm::test
