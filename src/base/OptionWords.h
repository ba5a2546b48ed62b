// The words of an option text, separated by spaces and tabs, as every function taking option words reads them.
#pragma once
#include <cstddef>

namespace brm {

// Steps p past blanks to the next word: start and length describe it, and p ends after it. False when only
// blanks remain.
inline bool NextOptionWord(const wchar_t*& p, const wchar_t*& start, size_t& length) {
    while (*p == L' ' || *p == L'\t') ++p;
    if (!*p) return false;
    start = p;
    while (*p && *p != L' ' && *p != L'\t') ++p;
    length = static_cast<size_t>(p - start);
    return true;
}

}  // namespace brm
