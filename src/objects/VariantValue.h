// A VARIANT's value as a script value, and the conversions the COM face of script objects needs. The
// conversions wrap COM objects, which is native interop's work: it hands them over when its classes register.
#pragma once
#include <oaidl.h>
#include "expr/ValueToken.h"
#include "objects/IObject.h"

namespace brm {

struct Var;

// Take: the value moves out of the VARIANT (which is left empty). Borrow: nothing is copied and nothing
// changes hands, for a VARIANT that stays someone else's while the value is in use.
enum class VariantUse { Take, Borrow };

// A VARIANT's value as a token, and what the token points into: a BSTR or one object reference, released
// with the holder.
class VariantValue {
public:
    VariantValue() { token.SetString(L"", 0); }
    ~VariantValue();
    VariantValue(const VariantValue&) = delete;
    VariantValue& operator=(const VariantValue&) = delete;

    ValueToken token;
    BSTR text = nullptr;        // owned
    Ref<IObject> object;
};

struct VariantConversions {
    HRESULT (*toValue)(VARIANT& v, VariantValue& out, VariantUse use);
    Status (*toVar)(VARIANT& v, Var& var, VariantUse use);
    HRESULT (*fromValue)(const ValueToken& value, VARIANT& out, bool* shared);
};
// Until interop registers, every conversion fails (E_NOTIMPL, or Fail with nothing raised) and a COM client
// calling a script object is refused.
extern VariantConversions g_variantConversions;

}  // namespace brm
