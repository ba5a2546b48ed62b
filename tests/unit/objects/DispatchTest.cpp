// Script objects seen by a COM client: interface queries, the case-sensitive name table, property gets and
// puts, method calls, errors coming back as exception records, and enumeration through DISPID_NEWENUM.
#include <gtest/gtest.h>
#include <oleauto.h>
#include "startup/BuiltInBinder.h"
#include "objects/Array.h"
#include "objects/NativeClass.h"
#include "objects/Object.h"

namespace brm::test {
namespace {

// SetUp binds the built-in classes before each test, so Object and Array are ready for use.
class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(BindBuiltIns(), Status::Ok); }

    // Every name gets an ID, even one the object has no member for; the "missing" lookup below
    // relies on this.
    static DISPID Id(IDispatch* d, const wchar_t* name) {
        LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
        DISPID id = DISPID_UNKNOWN;
        EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
        return id;
    }
    // Invoke requires a property put to name its single value with DISPID_PROPERTYPUT, so a put
    // carries that one named ID, and every other call passes no named arguments.
    static HRESULT Call(IDispatch* d, DISPID id, WORD flags, VARIANT* args, UINT count, VARIANT* result,
                        EXCEPINFO* info = nullptr) {
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params{args, (flags & DISPATCH_PROPERTYPUT) ? &named : nullptr, count,
                          (flags & DISPATCH_PROPERTYPUT) ? 1u : 0u};
        UINT argError = 0;
        return d->Invoke(id, IID_NULL, 0, flags, &params, result, info, &argError);
    }
};

// The IDispatch query returns the object's own IDispatch pointer, and each granted query is
// balanced by a Release. The object reports zero type infos even though the count was preset to 5,
// and the final RefCount of 1 shows that no query leaked a reference.
TEST_F(DispatchTest, GrantsDispatchAndTheProgramsOwnInterfaceOnlyByItsConstant) {
    Ref<Object> o(Object::Create());
    void* p = nullptr;
    ASSERT_EQ(o->QueryInterface(IID_IDispatch, &p), S_OK);
    EXPECT_EQ(p, static_cast<IDispatch*>(o.get()));
    static_cast<IUnknown*>(p)->Release();
    ASSERT_EQ(o->QueryInterface(IID_IObject, &p), S_OK);
    static_cast<IUnknown*>(p)->Release();
    IID copy = IID_IObject;  // the same value at another address is somebody else asking
    EXPECT_EQ(o->QueryInterface(copy, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(o->QueryInterface(IID_IEnumVARIANT, &p), E_NOINTERFACE);
    UINT typeInfos = 5;
    EXPECT_EQ(o->GetTypeInfoCount(&typeInfos), S_OK);
    EXPECT_EQ(typeInfos, 0u);
    EXPECT_EQ(o->RefCount(), 1u);
}

// Each spelling gets its own DISPID, which is at least 1 and stable across lookups. Both IDs still
// reach one property: the value put through "width" is read back through "WIDTH".
TEST_F(DispatchTest, NamesAreCaseSensitiveButReachTheSameMember) {
    Ref<Object> o(Object::Create());
    DISPID lower = Id(o.get(), L"width");
    DISPID upper = Id(o.get(), L"WIDTH");
    EXPECT_NE(lower, upper);
    EXPECT_EQ(Id(o.get(), L"width"), lower);
    EXPECT_GE(lower, 1);

    VARIANT value;
    VariantInit(&value);
    V_VT(&value) = VT_I4;
    V_I4(&value) = 42;
    ASSERT_EQ(Call(o.get(), lower, DISPATCH_PROPERTYPUT, &value, 1, nullptr), S_OK);
    VARIANT got;
    VariantInit(&got);
    ASSERT_EQ(Call(o.get(), upper, DISPATCH_PROPERTYGET, nullptr, 0, &got), S_OK);
    EXPECT_EQ(V_VT(&got), VT_I4);
    EXPECT_EQ(V_I4(&got), 42);

    // The BSTR put replaces the integer stored earlier, and the get hands back a BSTR that the
    // caller must free with VariantClear.
    VariantClear(&value);
    V_VT(&value) = VT_BSTR;
    V_BSTR(&value) = SysAllocString(L"text");
    ASSERT_EQ(Call(o.get(), lower, DISPATCH_PROPERTYPUT, &value, 1, nullptr), S_OK);
    VariantClear(&value);
    ASSERT_EQ(Call(o.get(), lower, DISPATCH_PROPERTYGET, nullptr, 0, &got), S_OK);
    ASSERT_EQ(V_VT(&got), VT_BSTR);
    EXPECT_STREQ(V_BSTR(&got), L"text");
    VariantClear(&got);

    // A name that was never assigned still has an ID but no member behind it, and an ID that was
    // never handed out also gives DISP_E_MEMBERNOTFOUND.
    EXPECT_EQ(Call(o.get(), Id(o.get(), L"missing"), DISPATCH_PROPERTYGET, nullptr, 0, &got), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(Call(o.get(), 987654, DISPATCH_PROPERTYGET, nullptr, 0, &got), DISP_E_MEMBERNOTFOUND);
    LPOLESTR two[2] = {const_cast<LPOLESTR>(L"a"), const_cast<LPOLESTR>(L"b")};
    DISPID ids[2];
    // Asking for two names in one call fails with DISP_E_UNKNOWNNAME, yet the ID for the first
    // name is still written to ids[0].
    EXPECT_EQ(o->GetIDsOfNames(IID_NULL, two, 2, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], Id(o.get(), L"a"));
}

// Push receives 1 and then 2.5, so the first Pop returns 2.5 and the second returns 1. A third Pop
// on the empty array comes back as DISP_E_EXCEPTION, with the script's error message placed in
// EXCEPINFO.
TEST_F(DispatchTest, MethodsTakeArgumentsInScriptOrderAndErrorsBecomeExceptionRecords) {
    Ref<Array> a(Array::Create());
    VARIANT args[2];  // COM order: last argument first
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    V_VT(&args[1]) = VT_I4;
    V_I4(&args[1]) = 1;
    V_VT(&args[0]) = VT_R8;
    V_R8(&args[0]) = 2.5;
    VARIANT got;
    VariantInit(&got);
    ASSERT_EQ(Call(a.get(), Id(a.get(), L"Push"), DISPATCH_METHOD, args, 2, &got), S_OK);
    VariantClear(&got);
    ASSERT_EQ(Call(a.get(), Id(a.get(), L"Pop"), DISPATCH_METHOD, nullptr, 0, &got), S_OK);
    EXPECT_EQ(V_VT(&got), VT_R8);
    EXPECT_EQ(V_R8(&got), 2.5);
    ASSERT_EQ(Call(a.get(), Id(a.get(), L"Pop"), DISPATCH_METHOD, nullptr, 0, &got), S_OK);
    EXPECT_EQ(V_I4(&got), 1);

    EXCEPINFO info{};
    EXPECT_EQ(Call(a.get(), Id(a.get(), L"Pop"), DISPATCH_METHOD, nullptr, 0, &got, &info), DISP_E_EXCEPTION);
    EXPECT_EQ(info.scode, DISP_E_EXCEPTION);
    ASSERT_NE(info.bstrDescription, nullptr);
    EXPECT_STREQ(info.bstrDescription, L"Array is empty.");
    // The caller owns the three BSTRs in EXCEPINFO, and SysFreeString does nothing on null, so all
    // three are freed whether or not they were set.
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrHelpFile);

    // A property read that a client makes as "method or get" is retried as a get.
    ASSERT_EQ(Call(a.get(), Id(a.get(), L"Length"), DISPATCH_METHOD | DISPATCH_PROPERTYGET, nullptr, 0, &got), S_OK);
    EXPECT_EQ(V_I4(&got), 0);
}

// Asking Next for 3 items from a 2-item array returns S_FALSE with fetched set to 2, and the items
// arrive as BSTRs in array order.
TEST_F(DispatchTest, NewEnumGivesAnEnumVariantOverTheItems) {
    Ref<Array> a(Array::Create());
    ASSERT_EQ(a->AppendText(L"x"), Status::Ok);
    ASSERT_EQ(a->AppendText(L"y"), Status::Ok);
    VARIANT got;
    VariantInit(&got);
    ASSERT_EQ(Call(a.get(), DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET, nullptr, 0, &got), S_OK);
    ASSERT_EQ(V_VT(&got), VT_UNKNOWN);
    IEnumVARIANT* items = nullptr;
    ASSERT_EQ(V_UNKNOWN(&got)->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&items)), S_OK);
    // The enumerator outlives this VariantClear because QueryInterface added a reference of its
    // own, which is released at the end.
    VariantClear(&got);
    VARIANT item[3];
    ULONG fetched = 0;
    EXPECT_EQ(items->Next(3, item, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_STREQ(V_BSTR(&item[0]), L"x");
    EXPECT_STREQ(V_BSTR(&item[1]), L"y");
    VariantClear(&item[0]);
    VariantClear(&item[1]);
    items->Release();
}

}  // namespace
}  // namespace brm::test
