// Decoding well-formed UTF-8 in bulk: the system's conversion takes about as long again as reading the
// file, and whole files of megabytes are read at once (FileRead).
#pragma once
#include <cstddef>
#include <cstdint>

namespace brm {

// Decodes well-formed UTF-8 into out, which holds at least count units (no sequence makes more units
// than it has bytes); no terminator is written. Returns the units written, or SIZE_MAX at the first
// sequence the strict rules refuse (cut off, overlong, a surrogate, above U+10FFFF, a stray continuation
// byte): what replaces such bytes is the system's conversion's business, so the caller converts the
// whole text with it instead.
size_t DecodeUtf8(const uint8_t* bytes, size_t count, wchar_t* out);

}  // namespace brm
