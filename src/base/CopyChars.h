// Copying a few characters without a call into the runtime, which first picks a strategy by size: most
// texts a script stores or appends (fields, keys, numbers, separators) are a few characters long.
#pragma once
#include <cstddef>
#include <cwchar>

namespace brm {

// Copies count characters forward; the ranges may overlap only with to before from.
inline void CopyChars(wchar_t* to, const wchar_t* from, size_t count) {
    if (count <= 16) {
        for (size_t i = 0; i < count; ++i) to[i] = from[i];
    } else {
        wmemmove(to, from, count);
    }
}

}  // namespace brm
