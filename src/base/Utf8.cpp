// Bulk UTF-8 decoding: sixteen ASCII bytes at a time, other sequences one by one with the strict rules.
#include "base/Utf8.h"
#include <emmintrin.h>

namespace brm {

namespace {
// A continuation byte has the form 10xxxxxx.
inline bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }
}  // namespace

size_t DecodeUtf8(const uint8_t* bytes, size_t count, wchar_t* out) {
    const uint8_t* p = bytes;
    const uint8_t* end = bytes + count;
    wchar_t* o = out;
    const __m128i zero = _mm_setzero_si128();
    while (p < end) {
        if (end - p >= 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // The movemask gathers the top bit of each of the sixteen bytes, so zero means they
            // are all ASCII.
            unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
            if (!high) {
                // Unpacking with zero widens each byte to a 16-bit unit. The low eight bytes go to
                // o[0..7] and the high eight to o[8..15].
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(v, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(v, zero));
                p += 16;
                o += 16;
                continue;
            }
            // The ASCII bytes before the first other one, then that sequence below.
            unsigned ascii = static_cast<unsigned>(__builtin_ctz(high));
            // high is nonzero here, so ctz counts the leading ASCII bytes. For a mask of 0x20,
            // five bytes are copied and p then sits on the sixth.
            for (unsigned k = 0; k < ascii; ++k) o[k] = p[k];
            p += ascii;
            o += ascii;
        }
        const uint8_t lead = *p;
        if (lead < 0x80) {
            *o++ = lead;
            ++p;
            continue;
        }
        const size_t avail = static_cast<size_t>(end - p);
        uint32_t cp;
        // C0 and C1 are refused because they could only encode values below 0x80.
        if (lead >= 0xC2 && lead <= 0xDF) {
            if (avail < 2 || !IsContinuation(p[1]))
                return SIZE_MAX;
            // For example, C3 A9 gives (3 << 6) | 0x29 = 0xE9.
            cp = ((lead & 0x1Fu) << 6) | (p[1] & 0x3Fu);
            p += 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            if (avail < 3 || !IsContinuation(p[1]) || !IsContinuation(p[2]))
                return SIZE_MAX;
            cp = ((lead & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
            // Overlong E0 forms and the surrogate range reached through ED are refused.
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))
                return SIZE_MAX;
            p += 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            if (avail < 4 || !IsContinuation(p[1]) || !IsContinuation(p[2]) || !IsContinuation(p[3]))
                return SIZE_MAX;
            cp = ((lead & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
            // This refuses overlong F0 forms and F4 sequences above 0x10FFFF.
            if (cp < 0x10000 || cp > 0x10FFFF)
                return SIZE_MAX;
            // U+1F600 becomes 0xF600 here, which splits into D800 + 0x3D = D83D and DC00 + 0x200 =
            // DE00.
            cp -= 0x10000;
            *o++ = static_cast<wchar_t>(0xD800 + (cp >> 10));
            *o++ = static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
            p += 4;
            continue;
        } else {
            return SIZE_MAX;  // a continuation byte without a lead, an overlong lead, or F5 to FF
        }
        *o++ = static_cast<wchar_t>(cp);
    }
    // The result counts wchar_t units, so a surrogate pair counts as two.
    return static_cast<size_t>(o - out);
}

}  // namespace brm
