// The words of an option text, separated by spaces and tabs, as every function taking option words reads them.
#pragma once
#include <cstddef>
#include <cwchar>
#include "base/SortedTable.h"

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

// Whether a word (length characters) is name, or starts with it (rest: where the text after it begins), in
// the A-to-Z fold every option word is compared with.
inline bool WordIs(const wchar_t* word, size_t length, const wchar_t* name) {
    return CompareFoldAZ(word, length, name, wcslen(name)) == 0;
}
inline bool WordStarts(const wchar_t* word, size_t length, const wchar_t* name, size_t& rest) {
    size_t n = wcslen(name);
    if (length < n || CompareFoldAZ(word, n, name, n) != 0) return false;
    rest = n;
    return true;
}

}  // namespace brm
