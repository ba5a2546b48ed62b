// The IDispatch calls com_dict.brm makes, by a C++ client: each call looks up the member's name and then
// invokes it with a new BSTR argument as a method, and again as a method or property when the server has
// no such method (Item is a property), as a late-bound script call does.
#include <windows.h>
#include <oleauto.h>
#include <cstdio>

int main() {
    OleInitialize(nullptr);
    CLSID clsid;
    IDispatch* d = nullptr;
    if (FAILED(CLSIDFromProgID(L"Scripting.Dictionary", &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&d))))
        return 1;
    LPOLESTR addName = const_cast<LPOLESTR>(L"Add");
    DISPID add;
    d->GetIDsOfNames(IID_NULL, &addName, 1, LOCALE_USER_DEFAULT, &add);
    VARIANT args[2];
    VariantInit(&args[0]);
    V_VT(&args[0]) = VT_I4;
    V_I4(&args[0]) = 3;
    VariantInit(&args[1]);
    V_VT(&args[1]) = VT_BSTR;
    V_BSTR(&args[1]) = SysAllocString(L"key");
    DISPPARAMS dp = {args, nullptr, 2, 0};
    d->Invoke(add, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &dp, nullptr, nullptr, nullptr);
    VariantClear(&args[1]);

    DWORD t0 = GetTickCount();
    long long s = 0;
    for (int i = 0; i < 200000; ++i) {
        LPOLESTR name = const_cast<LPOLESTR>(L"Item");
        DISPID item;
        d->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &item);
        VARIANT key, result;
        VariantInit(&key);
        V_VT(&key) = VT_BSTR;
        V_BSTR(&key) = SysAllocString(L"key");
        VariantInit(&result);
        DISPPARAMS one = {&key, nullptr, 1, 0};
        if (d->Invoke(item, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &one, &result, nullptr, nullptr) ==
            DISP_E_MEMBERNOTFOUND)
            d->Invoke(item, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &one, &result,
                      nullptr, nullptr);
        VariantClear(&key);
        if (V_VT(&result) == VT_I4) s += V_I4(&result);
        VariantClear(&result);
    }
    DWORD t1 = GetTickCount();
    printf("%lld\n", s);
    fprintf(stderr, "time %lu\n", static_cast<unsigned long>(t1 - t0));
    d->Release();
    return 0;
}
