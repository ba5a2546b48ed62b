// GuiParams: reading the parameters of the Gui and Gui.Control member routines (omitted, text, integer,
// output variable), shared by the files of the Gui concept.
#pragma once
#include <cwchar>
#include <string>
#include "exec/Raise.h"
#include "expr/Conversions.h"
#include "expr/Evaluator.h"
#include "expr/Var.h"
#include "objects/MdFunc.h"

namespace brm {

inline bool ParamOmitted(ValueToken** params, int count, int i) {
    if (i >= count || !params[i]) return true;
    const ValueToken* t = params[i];
    return t->symbol == SymMissing || (t->symbol == SymVariable && t->var->IsUnset());
}

inline ValueToken ParamValue(const ValueToken& t) {
    ValueToken v = t;
    if (v.symbol == SymVariable) t.var->ToToken(v);
    return v;
}

// A String parameter ("" when omitted); an object is the type error.
inline Status ParamText(ValueToken** params, int count, int i, Char* buffer, const Char*& text) {
    text = L"";
    if (ParamOmitted(params, count, i)) return Status::Ok;
    ValueToken v = ParamValue(*params[i]);
    if (v.symbol == SymObject) return RaiseParamTypeError(i, L"String", v);
    text = TokenToString(v, buffer);
    return Status::Ok;
}

// An item's or field's text: an object, like an omitted value, has none and gives "".
inline void ParamItemText(ValueToken** params, int count, int i, Char* buffer, const Char*& text) {
    text = L"";
    if (ParamOmitted(params, count, i)) return;
    ValueToken v = ParamValue(*params[i]);
    if (v.symbol != SymObject && v.symbol != SymMissing) text = TokenToString(v, buffer);
}

// An Integer parameter; `given` false (and value unchanged) when omitted.
inline Status ParamInt(ValueToken** params, int count, int i, int64_t& value, bool* given = nullptr) {
    if (given) *given = false;
    if (ParamOmitted(params, count, i)) return Status::Ok;
    ValueToken v = ParamValue(*params[i]);
    if (TokenIsNumeric(v) == NumericKind::None) return RaiseParamTypeError(i, L"Number", v);
    value = TokenToInt64(v);
    if (given) *given = true;
    return Status::Ok;
}

// Stores into an output parameter when the caller gave a variable.
inline Status ParamOutInt(ValueToken** params, int count, int i, int64_t value) {
    if (ParamOmitted(params, count, i) && !(i < count && params[i] && params[i]->symbol == SymVariable))
        return Status::Ok;
    Var* var = md::OutputVar(*params[i]);
    if (!var) return md::RaiseOutputNeedsVar(i, *params[i]);
    return var->AssignInteger(value);
}

inline Status ResultText(CallResult& result, const std::wstring& text) {
    size_t n = text.size();
    if (n < kScratchChars) {
        wmemcpy(result.buffer, text.c_str(), n + 1);
        result.value.SetString(result.buffer, static_cast<int32_t>(n));
        return Status::Ok;
    }
    Char* copy = static_cast<Char*>(malloc((n + 1) * sizeof(Char)));
    if (!copy) return RaiseMsg(ClassId::MemoryError, Msg::OutOfMemory);
    wmemcpy(copy, text.c_str(), n + 1);
    result.memToFree = copy;
    result.value.SetString(copy, static_cast<int32_t>(n));
    return Status::Ok;
}

inline Status ResultText(CallResult& result, const Char* text) {
    size_t n = wcslen(text);
    if (n < kScratchChars) {
        wmemcpy(result.buffer, text, n + 1);
        result.value.SetString(result.buffer, static_cast<int32_t>(n));
        return Status::Ok;
    }
    return ResultText(result, std::wstring(text, n));
}

inline std::wstring WindowText(HWND hwnd) {
    int n = GetWindowTextLengthW(hwnd);
    std::wstring text(static_cast<size_t>(n > 0 ? n : 0) + 1, L'\0');
    int got = GetWindowTextW(hwnd, text.data(), n + 1);
    text.resize(static_cast<size_t>(got > 0 ? got : 0));
    return text;
}

// A word as the extra text of "Invalid option.".
inline Status RaiseBadOption(const Char* word, size_t length, Msg id = Msg::InvalidOption) {
    std::wstring w(word, length);
    return RaiseMsg(ClassId::ValueError, id, w.c_str());
}

}  // namespace brm
