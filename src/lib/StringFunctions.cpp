// The string functions. Text is UTF-16; positions and lengths count code units and are 1-based in the
// script interface. Every routine works on a text together with its length, so embedded NULs survive.
#include "base/Regrow.h"
#include "lib/StringFunctions.h"
#include <windows.h>
#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <emmintrin.h>
#include "exec/Raise.h"
#include "expr/Conversions.h"
#include "expr/Evaluator.h"
#include "expr/Var.h"
#include "lib/StringCompare.h"
#include "lib/Timestamp.h"
#include "objects/Array.h"
#include "objects/BuiltInFunctions.h"

namespace brm {

namespace {

// --- Parameters and results ---

inline bool Given(ValueToken** params, int count, int i) { return i < count && params[i]->symbol != SymMissing; }

// Reads the identity number of the built-in definition behind result.func; Trim, StrCase and
// IsType serve several script functions each and branch on this value.
int Identity(const CallResult& result) { return static_cast<const BuiltInFunc*>(result.func)->def->identity; }

// A text parameter: a String as it is, a number as its text; an object is the type error.
Status ParamText(ValueToken** params, int i, Char* buffer, const Char*& text, size_t& length) {
    if (TokenKind(*params[i]) == SymObject)
        return RaiseParamTypeError(i, L"String", *params[i]);
    int32_t n = 0;
    // The count comes back through n; a negative count means no length was given, and the text is
    // then measured up to its first NUL.
    text = TokenToString(*params[i], buffer, &n);
    length = n < 0 ? wcslen(text) : static_cast<size_t>(n);
    return Status::Ok;
}

// A numeric parameter: a Float is truncated toward zero; values beyond the 64-bit range saturate instead
// of wrapping, so a huge position or length means "past the end" rather than some small number.
Status ParamInt(ValueToken** params, int i, int64_t& value) {
    ValueToken n;
    if (!TokenToNumber(*params[i], n))
        return RaiseParamTypeError(i, L"Number", *params[i]);
    if (n.symbol == SymInteger) {
        value = n.valueInt64;
    } else {
        // Truncation first, so -3.7 becomes -3. NaN (d != d) becomes 0. The ±9.2e18 bounds lie
        // just inside ±2^63 (about 9.223e18), which keeps the cast defined: 1e19 gives INT64_MAX.
        double d = std::trunc(n.valueDouble);
        value = d != d ? 0 : d >= 9.2e18 ? INT64_MAX : d <= -9.2e18 ? INT64_MIN : static_cast<int64_t>(d);
    }
    return Status::Ok;
}

// The message numbers parameters from 1, while i counts from 0.
Status RaiseOmitted(int i) { return RaiseFormatted(ClassId::ValueError, nullptr, Msg::ParamNotOmitted, i + 1); }

// "Parameter #n invalid." quoting the argument.
Status ParamInvalid(ValueToken** params, int i) { return RaiseParamError(i, *params[i]); }

// An omitted CaseSense means Off. ParseCaseMode can answer Invalid or Logical, and each caller
// decides which of these it rejects.
CaseMode ParamCase(ValueToken** params, int count, int i) {
    return Given(params, count, i) ? ParseCaseMode(*params[i]) : CaseMode::Off;
}


// Hands a heap block of length characters (room for the terminator included) to the result; a short text
// is moved to the scratch buffer instead.
void SetResultBlock(CallResult& result, Char* block, size_t length) {
    // A short text is copied into the scratch buffer and the heap block freed. A long one is
    // handed to result.memToFree for the caller to release. In both cases the block must have room
    // for length + 1 characters, because the terminator is written at block[length].
    if (length < static_cast<size_t>(kScratchChars)) {
        wmemcpy(result.buffer, block, length);
        free(block);
        block = result.buffer;
    } else {
        result.memToFree = block;
    }
    block[length] = L'\0';
    result.value.SetString(block, static_cast<int32_t>(length));
}

// Null when the parameter is omitted, so callers skip that output.
Var* OutputVar(ValueToken** params, int count, int i) {
    return Given(params, count, i) ? md::OutputVar(*params[i]) : nullptr;
}

inline bool InSet(Char c, const Char* set, size_t setLength) {
    for (size_t i = 0; i < setLength; ++i)
        if (set[i] == c)
            return true;
    return false;
}

// The U+0000 character is never trimmed, even though a terminated OmitChars "contains" its terminator.
void TrimRange(const Char* text, size_t& begin, size_t& end, const Char* omit, size_t omitLength, bool left,
               bool right) {
    // Each side stops at the other end, so a text made only of omitted characters leaves begin ==
    // end, an empty range.
    if (left)
        while (begin < end && text[begin] && InSet(text[begin], omit, omitLength))
            ++begin;
    if (right)
        while (end > begin && text[end - 1] && InSet(text[end - 1], omit, omitLength))
            --end;
}

// UTF-16 surrogate ranges: a high unit followed by a low unit encodes one character above U+FFFF.
inline bool IsHighSurrogate(Char c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsLowSurrogate(Char c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

// --- Measuring and cutting ---

Status BifStrLen(CallResult& result, ValueToken** params, int) {
    Char buffer[kScratchChars];
    const Char* s = L"";
    size_t length = 0;
    BRM_TRY(ParamText(params, 0, buffer, s, length));
    // The length counts code units, so a surrogate pair counts as 2.
    result.value.SetInteger(static_cast<int64_t>(length));
    return Status::Ok;
}

Status BifSubStr(CallResult& result, ValueToken** params, int count) {
    Char buffer[kScratchChars];
    const Char* s = L"";
    size_t length = 0;
    BRM_TRY(ParamText(params, 0, buffer, s, length));
    if (!Given(params, count, 1))
        return RaiseOmitted(1);
    int64_t start = 0, take = 0;
    BRM_TRY(ParamInt(params, 1, start));
    bool limited = Given(params, count, 2);
    if (limited)
        BRM_TRY(ParamInt(params, 2, take));
    const int64_t L = static_cast<int64_t>(length);
    // A StartingPos of 0 or one past the end gives an empty result, not an error.
    if (start == 0 || start > L)
        return result.SetText(L"", 0);
    // A negative start counts from the end. With L = 5, start -2 gives offset 3 (the last two
    // units); a start of -9 clamps to offset 0.
    int64_t offset = start > 0 ? start - 1 : (L + start < 0 ? 0 : L + start);
    int64_t rest = L - offset;
    if (limited) {
        // A negative length drops that many units from the end. With L = 5, start 1 and take -2,
        // rest is 3; take -5 or less leaves nothing. A positive take only shortens rest.
        if (take < 0)
            rest = take <= -rest ? 0 : rest + take;
        else if (take < rest)
            rest = take;
    }
    return result.SetText(s + offset, static_cast<size_t>(rest));
}

// --- Searching ---

// InStr(Haystack, Needle, CaseSense := "Off", StartingPos := 1, Occurrence := 1)
Status BifInStr(CallResult& result, ValueToken** params, int count) {
    Char hayBuffer[kScratchChars], needleBuffer[kScratchChars];
    const Char *hay = L"", *needle = L"";
    size_t hayLength = 0, needleLength = 0;
    BRM_TRY(ParamText(params, 0, hayBuffer, hay, hayLength));
    BRM_TRY(ParamText(params, 1, needleBuffer, needle, needleLength));
    // An empty needle is rejected here, unlike in StrReplace, where it leaves the haystack
    // unchanged.
    if (!needleLength)
        return ParamInvalid(params, 1);
    CaseMode mode = ParamCase(params, count, 2);
    // The search accepts only the On, Off and Locale modes.
    if (mode == CaseMode::Logical || mode == CaseMode::Invalid)
        return ParamInvalid(params, 2);
    const bool startGiven = Given(params, count, 3), occurrenceGiven = Given(params, count, 4);
    int64_t start = 1, occurrence = 1;
    if (startGiven)
        BRM_TRY(ParamInt(params, 3, start));
    if (start == 0)
        return ParamInvalid(params, 3);
    if (occurrenceGiven)
        BRM_TRY(ParamInt(params, 4, occurrence));
    if (occurrence == 0)
        return ParamInvalid(params, 4);
    const int64_t L = static_cast<int64_t>(hayLength);
    // A negative start means a backward search ending at that position, and an omitted Occurrence
    // becomes -1, the last match. With L = 10, start -1 becomes 10 (the whole text) and start -3
    // becomes 8; a start below -11 becomes 0.
    if (start < 0) {
        if (!occurrenceGiven)
            occurrence = -1;
        start = start < -L - 1 ? 0 : start + L + 1;  // guarded: start + L could wrap below INT64_MIN
    }
    result.value.SetInteger(0);
    if (occurrence > 0) {
        // Clamped into [0, L], so a start past the end searches from the end and finds nothing.
        int64_t from = start - 1 < 0 ? 0 : start - 1 > L ? L : start - 1;
        for (;;) {
            ptrdiff_t at = FindText(hay, hayLength, static_cast<size_t>(from), needle, needleLength, mode);
            if (at < 0)
                return Status::Ok;
            if (--occurrence == 0) {
                result.value.SetInteger(at + 1);
                return Status::Ok;
            }
            // Searching "aaaa" for "aa" with Occurrence 2 finds 0, resumes at 2 and finds 2,
            // answering 3; the overlapping match at 1 is never seen.
            from = at + static_cast<int64_t>(needleLength);  // matches never overlap
        }
    }
    // The backward search covers the first end units. A converted start of 0 (from a far negative
    // start) finds nothing. A negative Occurrence with no start searches the whole text.
    int64_t end = !startGiven ? L : start < 0 ? 0 : start > L ? L : start;
    for (;;) {
        ptrdiff_t at = FindTextBackward(hay, static_cast<size_t>(end), needle, needleLength, mode);
        if (at < 0)
            return Status::Ok;
        // Occurrence counts up toward 0, so -2 answers the second match from the end.
        if (++occurrence == 0) {
            result.value.SetInteger(at + 1);
            return Status::Ok;
        }
        end = at;  // the next match must end before this one begins
    }
}

// --- Replacing ---

namespace {

// The longest text StrReplace builds: a string's length is a 32-bit count, and twice this many bytes is
// more than a 32-bit process can hold anyway; beyond it the size arithmetic itself would wrap.
constexpr uint64_t kMaxResultChars = 0x3FFFFFFF;

// The growth of StrReplace's output block: the length needed now plus an estimate of what the rest of
// the haystack will add, so that a text with many matches is copied a few times, not once per match.
// d: change in length per replacement; k: replacements so far; r: replacements still allowed (negative
// when unlimited); n: haystack length; p: position of the current match.
size_t ReplaceGrowth(size_t needed, int64_t d, int64_t k, int64_t r, size_t n, size_t p) {
    // Only the d == 0 case or the start of the text skips the estimate; there the growth is just d
    // plus the unread tail.
    constexpr double kGrowthCap = 10485760.0;  // 10 Mi characters: bounds one step's guess for a huge text
    double extra;
    if (d == 0 || p == 0 || n == 0) {
        extra = static_cast<double>(d);
    } else {
        double sign = d > 0 ? 1.0 : -1.0;
        // h is the share of the haystack already scanned, and m extrapolates the matches so far
        // over the rest. With n = 1000, p = 250, k = 5 and d = -2: h = 0.25, so m = 5 / 0.25 *
        // 0.75 - 1 = 14.
        double h = static_cast<double>(p) / static_cast<double>(n);
        double m = h >= 1.0 ? 0.0 : static_cast<double>(k) / h * (1.0 - h) + sign;
        double rr = static_cast<double>(r);
        // If there is no limit, or the limit allows at least m more, the guess is m padded by 20%
        // plus one. With m = 14 and d = -2 that gives rr = 14 - 3.8 = 10.2.
        if (r < 0 || rr >= m)
            rr = m + (m * 0.2 + 1.0) * sign;
        // big ends up the largest of n, needed and kGrowthCap.
        double big = static_cast<double>(n);
        if (static_cast<double>(needed) > big)
            big = static_cast<double>(needed);
        if (kGrowthCap > big)
            big = kGrowthCap;
        double kr = static_cast<double>(k) + rr;
        // factor shrinks as the guessed remainder takes up more of the total. With k = 5 and rr =
        // 10.2: kr = 15.2 and factor = 2 * (1 - 0.671) + 1 ≈ 1.66.
        double factor = kr != 0.0 ? 2.0 * (1.0 - rr / kr) + 1.0 : 1.0;
        double byCount = std::fabs(static_cast<double>(d)) * rr;
        double cap = factor * big;
        // extra is the expected total change in length, signed by d. In the example it is -(2 *
        // 10.2) = -20.4, far under the cap.
        extra = sign * (byCount < cap ? byCount : cap);
    }
    // Adds the unread haystack, n - p. In the example that is 750 - 20.4 = 729.6, so the block
    // grows to needed + 729 + 1.
    double more = extra + static_cast<double>(n - p);
    // A negative or NaN estimate adds nothing, and one step never adds more than 1e9 characters.
    if (!(more > 0.0))
        more = 0.0;
    if (more > 1e9)
        more = 1e9;
    return needed + static_cast<size_t>(more) + 1;
}

// The result when nothing was replaced: the haystack as it is.
Status FinishReplace(CallResult& result, const Char* hay, size_t hayLength, Var* countVar, int64_t replaced) {
    BRM_TRY(result.SetText(hay, hayLength));
    // The count variable is still set, to 0, when nothing was replaced.
    return countVar ? countVar->AssignInteger(replaced) : Status::Ok;
}

}  // namespace

// StrReplace(Haystack, Needle, ReplaceText := "", CaseSense := "Off", &OutputVarCount, Limit := -1)
Status BifStrReplace(CallResult& result, ValueToken** params, int count) {
    Char hayBuffer[kScratchChars], needleBuffer[kScratchChars], replaceBuffer[kScratchChars];
    const Char *hay = L"", *needle = L"", *replacement = L"";
    size_t hayLength = 0, needleLength = 0, replaceLength = 0;
    BRM_TRY(ParamText(params, 0, hayBuffer, hay, hayLength));
    BRM_TRY(ParamText(params, 1, needleBuffer, needle, needleLength));
    if (Given(params, count, 2))
        BRM_TRY(ParamText(params, 2, replaceBuffer, replacement, replaceLength));
    CaseMode mode = ParamCase(params, count, 3);
    if (mode == CaseMode::Logical || mode == CaseMode::Invalid)
        return ParamInvalid(params, 3);
    int64_t limit = -1;
    if (Given(params, count, 5))
        BRM_TRY(ParamInt(params, 5, limit));
    Var* countVar = OutputVar(params, count, 4);

    int64_t replaced = 0;
    Char* out = nullptr;
    size_t outLength = 0, capacity = 0, scan = 0;
    // An empty haystack, an empty needle or a Limit of 0 replaces nothing and returns the haystack
    // as it is.
    if (hayLength && needleLength && limit != 0) {
        // d > 0 means the output grows. Only that case is sized in advance, so in the loop below
        // ReplaceGrowth runs only when d is 0 or negative.
        const int64_t d = static_cast<int64_t>(replaceLength) - static_cast<int64_t>(needleLength);
        if (d > 0) {
            // A growing output would be copied whole at each step, and a large block's copy costs far
            // more than a second search: the matches are counted first and the block made to measure.
            int64_t matches = 0;
            for (size_t from = 0;; ++matches) {
                ptrdiff_t at = FindText(hay, hayLength, from, needle, needleLength, mode);
                // A Limit of -1 (or any negative) never equals matches, so every match is counted.
                if (at < 0 || matches == limit)
                    break;
                from = static_cast<size_t>(at) + needleLength;
            }
            if (!matches)
                return FinishReplace(result, hay, hayLength, countVar, 0);
            // The sum is done in 64 bits: matches can be no more than hayLength, and multiplying
            // by d in size_t could wrap on a 32-bit build.
            const uint64_t total = static_cast<uint64_t>(hayLength) + static_cast<uint64_t>(matches) * static_cast<uint64_t>(d);
            if (total > kMaxResultChars)
                return RaiseMsg(ClassId::MemoryError, Msg::OutOfMemory);
            // The block is exactly the final length plus a terminator, so the main loop never
            // needs to grow it.
            capacity = static_cast<size_t>(total) + 1;
            out = static_cast<Char*>(AllocGrown(capacity * sizeof(Char)));
            if (!out)
                return RaiseMsg(ClassId::MemoryError, Msg::OutOfMemory);
        }
        for (;;) {
            ptrdiff_t at = FindText(hay, hayLength, scan, needle, needleLength, mode);
            if (at < 0)
                break;
            size_t p = static_cast<size_t>(at);
            size_t needed = outLength + (p - scan) + replaceLength;
            // The + 1 keeps room for the terminator that SetResultBlock writes.
            if (needed + 1 > capacity) {
                // The number of replacements still allowed, or -1 without a limit, as
                // ReplaceGrowth expects.
                int64_t remaining = limit < 0 ? -1 : limit - replaced;
                size_t size = ReplaceGrowth(needed, d, replaced, remaining, hayLength, p);
                // Regrow keeps the outLength characters already written. On the first match out is
                // still null.
                auto* grown = static_cast<Char*>(Regrow(out, outLength * sizeof(Char), size * sizeof(Char)));
                if (!grown) {
                    free(out);
                    return RaiseMsg(ClassId::MemoryError, Msg::OutOfMemory);
                }
                out = grown;
                capacity = size;
            }
            wmemcpy(out + outLength, hay + scan, p - scan);
            outLength += p - scan;
            wmemcpy(out + outLength, replacement, replaceLength);
            outLength += replaceLength;
            scan = p + needleLength;  // replaced text is never searched again
            // With a negative limit ++replaced never equals it, so replacing goes on until no
            // match is left.
            if (++replaced == limit)
                break;
        }
    }
    if (!replaced) {
        free(out);
        return FinishReplace(result, hay, hayLength, countVar, 0);
    } else {
        // Whatever follows the last replaced match is copied unchanged.
        size_t tail = hayLength - scan;
        if (outLength + tail + 1 > capacity) {
            auto* grown = static_cast<Char*>(Regrow(out, outLength * sizeof(Char), (outLength + tail + 1) * sizeof(Char)));
            if (!grown) {
                free(out);
                return RaiseMsg(ClassId::MemoryError, Msg::OutOfMemory);
            }
            out = grown;
        }
        wmemcpy(out + outLength, hay + scan, tail);
        // Ownership of out passes to the result here, so it must not be freed afterwards.
        SetResultBlock(result, out, outLength + tail);
    }
    if (countVar)
        return countVar->AssignInteger(replaced);
    return Status::Ok;
}

// --- Splitting ---

namespace {

constexpr int kInlineDelimiters = 16;  // delimiter lists up to this size need no heap block

// A delimiter as a pointer into its source text plus its length; text is not terminated at length.
struct Delimiter {
    const Char* text;
    size_t length = 0;
};

// The earliest delimiter at or after from, the first in list order at that position; -1 when none.
ptrdiff_t FindDelimiter(const Char* text, size_t length, size_t from, const Delimiter* list, int count,
                        int& which) {
    // One delimiter uses FindText with CaseMode::On, an exact code-unit match.
    if (count == 1) {
        which = 0;
        return FindText(text, length, from, list[0].text, list[0].length, CaseMode::On);
    }
    // At each position the delimiters are tried in list order. With ["a", "ab"] at "ab", "a" wins.
    // The length check keeps wmemcmp within the text.
    for (size_t i = from; i < length; ++i) {
        Char c = text[i];
        for (int k = 0; k < count; ++k)
            if (list[k].text[0] == c && list[k].length <= length - i &&
                wmemcmp(text + i + 1, list[k].text + 1, list[k].length - 1) == 0) {
                which = k;
                return static_cast<ptrdiff_t>(i);
            }
    }
    return -1;
}

// One delimiter of one character, nothing to omit and no limit: the commonest split (fields, lines) finds
// its delimiters eight units at a time in one pass, instead of starting a search for each one.
bool SplitAtCharacter(Array* parts, const Char* text, size_t length, Char delimiter) {
    // SSE2: eight 16-bit units are compared with the delimiter in one step.
    const __m128i wanted = _mm_set1_epi16(static_cast<short>(delimiter));
    size_t begin = 0, i = 0;
    for (; i + 8 <= length; i += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        // movemask gives two bits per 16-bit unit, so the lowest set bit divided by 2 is the
        // unit's index. A delimiter at unit 3 sets bits 6 and 7, ctz is 6, and at = i + 3.
        unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(units, wanted)));
        while (hits) {
            const size_t at = i + (static_cast<unsigned>(__builtin_ctz(hits)) >> 1);
            if (parts->AppendText(text + begin, static_cast<int32_t>(at - begin)) != Status::Ok)
                return false;
            begin = at + 1;
            hits &= hits - 1;
            hits &= hits - 1;  // both bytes of the unit
        }
    }
    // The last fewer than eight units are checked one at a time.
    for (; i < length; ++i) {
        if (text[i] == delimiter) {
            if (parts->AppendText(text + begin, static_cast<int32_t>(i - begin)) != Status::Ok)
                return false;
            begin = i + 1;
        }
    }
    // The text after the last delimiter is always appended, so "a,b," yields "a", "b" and "".
    return parts->AppendText(text + begin, static_cast<int32_t>(length - begin)) == Status::Ok;
}

}  // namespace

FResult BifStrSplit(Text textArg, ValueToken* delimiterArg, Opt<const Char*> omitChars, Opt<int32_t> maxParts,
                    ValueRet ret) {
    const Char* text = textArg.text;
    const size_t length = textArg.length;
    // Omitted OmitChars trims nothing; omitLength is measured to the first NUL.
    const Char* omit = omitChars ? *omitChars : L"";
    const size_t omitLength = wcslen(omit);

    Delimiter inlineList[kInlineDelimiters];
    Delimiter* list = inlineList;
    int delimiterCount = 0;
    Char delimiterBuffer[kScratchChars];
    struct HeapList {
        Delimiter* p = nullptr;
        ~HeapList() { free(p); }
    } heapList;
    // An Array of delimiters: an empty array, or an element that is not a non-empty String, makes
    // it parameter error 1.
    if (delimiterArg && TokenKind(*delimiterArg) == SymObject) {
        IObject* object = delimiterArg->symbol == SymObject ? delimiterArg->object : delimiterArg->var->Object();
        auto* array = dynamic_cast<Array*>(object);
        if (!array || !array->Length())
            return FrParam(1);
        uint32_t n = array->Length();
        if (n > kInlineDelimiters) {
            heapList.p = static_cast<Delimiter*>(malloc(n * sizeof(Delimiter)));
            if (!heapList.p)
                return FrOutOfMemory;
            list = heapList.p;
        }
        for (uint32_t i = 0; i < n; ++i) {
            const ValueCell& cell = array->ItemAt(i);
            if (cell.kind != PropKind::String || !cell.string->length)
                return FrParam(1);
            // Entries point into the array's own strings; no copies are made.
            list[i] = {cell.string->text, cell.string->length};
        }
        delimiterCount = static_cast<int>(n);
    } else if (delimiterArg) {
        int32_t n = 0;
        const Char* d = TokenToString(*delimiterArg, delimiterBuffer, &n);
        size_t dl = n < 0 ? wcslen(d) : static_cast<size_t>(n);
        // An empty delimiter leaves delimiterCount at 0, which selects the split into single
        // characters below.
        if (dl) {
            list[0] = {d, dl};
            delimiterCount = 1;
        }
    }

    Array* parts = Array::Create();
    if (!parts)
        return FrOutOfMemory;
    Ref<Array> owner(parts);
    // left: the parts still to be split off before the rest becomes the last one; negative is unlimited.
    int64_t left = maxParts ? static_cast<int64_t>(*maxParts) - 1 : -1;
    // An empty text or MaxParts 0 returns an empty array.
    if (!length || (maxParts && *maxParts == 0)) {
        ret.result->value.SetObject(owner.Detach());
        return FrOk;
    }
    // Each part is trimmed of OmitChars at both ends before it is appended.
    auto add = [&](size_t begin, size_t end) {
        if (omitLength)
            TrimRange(text, begin, end, omit, omitLength, true, true);
        return parts->AppendText(text + begin, static_cast<int32_t>(end - begin)) == Status::Ok;
    };
    size_t pos = 0;
    // The fast path is taken only when nothing needs trimming and there is no limit, because
    // SplitAtCharacter does neither.
    if (delimiterCount == 1 && list[0].length == 1 && !omitLength && left < 0) {
        if (!SplitAtCharacter(parts, text, length, list[0].text[0]))
            return FrFail;
    } else if (delimiterCount) {
        while (left != 0 && pos < length) {
            int which = 0;
            ptrdiff_t at = FindDelimiter(text, length, pos, list, delimiterCount, which);
            if (at < 0)
                break;
            if (!add(pos, static_cast<size_t>(at)))
                return FrFail;
            pos = static_cast<size_t>(at) + list[which].length;
            if (left > 0)
                --left;
        }
        // The remainder is always appended, even when empty, trimmed like the other parts.
        if (!add(pos, length))
            return FrFail;
    } else {
        // With no delimiter every character becomes a part. Characters in OmitChars are dropped
        // instead of trimmed, and they do not count toward MaxParts.
        while (pos < length) {
            if (left == 0) {
                if (!add(pos, length))
                    return FrFail;
                break;
            }
            // A surrogate pair is one character: splitting it would make two halves that encode nothing.
            size_t width = IsHighSurrogate(text[pos]) && pos + 1 < length && IsLowSurrogate(text[pos + 1]) ? 2 : 1;
            // A surrogate pair (width 2) is never dropped, even when OmitChars holds one of its
            // halves.
            if (!(width == 1 && InSet(text[pos], omit, omitLength))) {
                if (parts->AppendText(text + pos, static_cast<int32_t>(width)) != Status::Ok)
                    return FrFail;
                if (left > 0)
                    --left;
            }
            pos += width;
        }
    }
    ret.result->value.SetObject(owner.Detach());
    return FrOk;
}

// --- Trimming and case ---

// Trim 0, LTrim 1, RTrim 2.
Status BifTrim(CallResult& result, ValueToken** params, int count) {
    Char buffer[kScratchChars], omitBuffer[kScratchChars];
    const Char* s = L"";
    const Char* omit = L" \t";
    // The default OmitChars is space and tab.
    size_t length = 0, omitLength = 2;
    BRM_TRY(ParamText(params, 0, buffer, s, length));
    if (Given(params, count, 1))
        BRM_TRY(ParamText(params, 1, omitBuffer, omit, omitLength));
    int which = Identity(result);
    size_t begin = 0, end = length;
    // Identity 0 trims both ends, 1 only the left (which != 2), and 2 only the right (which != 1).
    TrimRange(s, begin, end, omit, omitLength, which != 2, which != 1);
    return result.SetText(s + begin, end - begin);
}

// StrLower 0, StrUpper 1, StrTitle 2: the system's case mapping on a copy.
Status BifStrCase(CallResult& result, ValueToken** params, int) {
    Char buffer[kScratchChars];
    const Char* s = L"";
    size_t length = 0;
    BRM_TRY(ParamText(params, 0, buffer, s, length));
    // The text is copied to the result first, then changed in place through result.value.marker,
    // so the input is left unchanged.
    BRM_TRY(result.SetText(s, length));
    Char* text = const_cast<Char*>(result.value.marker);
    if (!length)
        return Status::Ok;
    switch (Identity(result)) {
    case 0:
        CharLowerBuffW(text, static_cast<DWORD>(length));
        break;
    case 1:
        CharUpperBuffW(text, static_cast<DWORD>(length));
        break;
    default: {
        // A word starts at the beginning and after whitespace. Other characters change nothing, so
        // "hELLO o'NEIL" becomes "Hello O'neil": the letter after the apostrophe is lowered.
        bool wordStart = true;
        for (size_t i = 0; i < length; ++i) {
            if (IsCharAlphaW(text[i])) {
                if (wordStart)
                    CharUpperBuffW(text + i, 1);
                else
                    CharLowerBuffW(text + i, 1);
                wordStart = false;
            } else if (IsCharAlphaNumericW(text[i])) {
                wordStart = false;  // a word that starts with a digit keeps its letters as they come: "2go"
            } else if (iswspace(static_cast<wint_t>(text[i]))) {
                wordStart = true;
            }
        }
        break;
    }
    }
    return Status::Ok;
}

// --- Comparing ---

Status BifStrCompare(CallResult& result, ValueToken** params, int count) {
    Char aBuffer[kScratchChars], bBuffer[kScratchChars];
    const Char *a = L"", *b = L"";
    size_t aLength = 0, bLength = 0;
    BRM_TRY(ParamText(params, 0, aBuffer, a, aLength));
    BRM_TRY(ParamText(params, 1, bBuffer, b, bLength));
    CaseMode mode = ParamCase(params, count, 2);
    // Unlike InStr and StrReplace, Logical is accepted here.
    if (mode == CaseMode::Invalid)
        return ParamInvalid(params, 2);
    result.value.SetInteger(CompareText(a, aLength, b, bLength, mode));
    return Status::Ok;
}

namespace {

// A side of a version comparison: the text and where reading has got to.
struct VersionCursor {
    const Char* p;
    const Char* end;
    // A side ends at its end pointer or at a NUL, whichever comes first.
    bool AtEnd() const { return p == end || !*p; }
    Char Peek() const { return AtEnd() ? L'\0' : *p; }
};

// One component: "+" counts as 0 and stays; otherwise a number is read as wcstol reads one (blanks, a
// sign, decimal digits; saturating). It is numeric when followed by ".", "-", "+" or the end; anything
// else is greater than every number (2147483647) and stays.
int64_t ReadComponent(const VersionCursor& v, const Char*& after, bool& numeric) {
    after = v.p;
    numeric = false;
    // "+" reads as 0 and after stays put, so the character comparison in CompareVersions then
    // meets the "+".
    if (v.Peek() == L'+')
        return 0;
    const Char* q = v.p;
    while (q < v.end && iswspace(static_cast<wint_t>(*q)))
        ++q;
    bool negative = false;
    if (q < v.end && (*q == L'-' || *q == L'+'))
        negative = *q++ == L'-';
    const Char* digits = q;
    int64_t value = 0;
    while (q < v.end && *q >= L'0' && *q <= L'9') {
        // Accumulation stops once the value exceeds 2147483648, enough to clamp it below while
        // keeping it from overflowing.
        if (value <= 2147483648)
            value = value * 10 + (*q - L'0');
        ++q;
    }
    if (q == digits) {
        // The position goes back to before any blanks and sign that were skipped.
        q = v.p;  // no number: wcstol leaves the position where it was
        value = 0;
    } else if (negative) {
        value = value > 2147483648 ? -2147483648LL : -value;
    } else if (value > 2147483647) {
        value = 2147483647;
    }
    Char next = q < v.end ? *q : L'\0';
    // "10a" is followed by "a", so it is not numeric. It reads as 2147483647 and after stays at
    // the component's start, so equal non-numeric components are then compared character by
    // character.
    if (next == L'.' || next == L'-' || next == L'+' || next == L'\0') {
        numeric = true;
        after = q;
        return value;
    }
    return 2147483647;
}

inline bool IsVersionTerminator(Char c) { return c == L'+' || c == L'.' || c == L'\0'; }

// Components are compared numerically one at a time. A side that has run out reads as 0 (an empty
// component is numeric with value 0), so "1" equals "1.0" and "1" is less than "1.2".
int CompareVersions(VersionCursor a, VersionCursor b) {
    for (;;) {
        if (a.AtEnd() && b.AtEnd())
            return 0;
        bool aNumeric, bNumeric;
        const Char *aAfter, *bAfter;
        int64_t av = ReadComponent(a, aAfter, aNumeric), bv = ReadComponent(b, bAfter, bNumeric);
        if (av != bv)
            return av < bv ? -1 : 1;
        a.p = aAfter;
        b.p = bAfter;
        // If either side has a "." after its component, both step past their dots and the next
        // component is read.
        if (a.Peek() == L'.' || b.Peek() == L'.') {
            if (a.Peek() == L'.')
                ++a.p;
            if (b.Peek() == L'.')
                ++b.p;
            continue;
        }
        // A pre-release part ("-") makes a version less than the same version without one:
        // "1.0-beta" is less than "1.0".
        if ((a.Peek() == L'-') != (b.Peek() == L'-'))
            return a.Peek() == L'-' ? -1 : 1;
        for (;;) {
            Char ca = a.Peek(), cb = b.Peek();
            bool ta = IsVersionTerminator(ca), tb = IsVersionTerminator(cb);
            if (ta && tb) {
                if (ca == L'.' || cb == L'.') {
                    if (ca == L'.')
                        ++a.p;
                    if (cb == L'.')
                        ++b.p;
                    break;
                }
                return 0;  // whatever follows a "+" is build metadata
            }
            // Otherwise the rest is compared by code unit until "+", "." or the end. A terminator
            // counts as U+0000, so a shorter text is less: "-rc" is less than "-rc2".
            Char xa = ta ? L'\0' : ca, xb = tb ? L'\0' : cb;
            if (xa != xb)
                return static_cast<uint16_t>(xa) < static_cast<uint16_t>(xb) ? -1 : 1;
            ++a.p;
            ++b.p;
        }
    }
}

}  // namespace

Status BifVerCompare(CallResult& result, ValueToken** params, int) {
    Char aBuffer[kScratchChars], bBuffer[kScratchChars];
    const Char *a = L"", *b = L"";
    size_t aLength = 0, bLength = 0;
    BRM_TRY(ParamText(params, 0, aBuffer, a, aLength));
    BRM_TRY(ParamText(params, 1, bBuffer, b, bLength));
    const Char* bEnd = b + bLength;
    bool less = false, greater = false, equal = false;
    // The operator prefix is read only from the second version, in the order "<", ">", "=".
    // "<=1.2" sets less and equal, and "=<" stops after "=".
    if (b < bEnd && *b == L'<') { less = true; ++b; }
    if (b < bEnd && *b == L'>') { greater = true; ++b; }
    if (b < bEnd && *b == L'=') { equal = true; ++b; }
    const bool hasOperator = less || greater || equal;
    // A leading lowercase "v" is skipped on both sides, so "v1.2" equals "1.2".
    if (aLength && *a == L'v') { ++a; --aLength; }
    if (b < bEnd && *b == L'v') ++b;
    int c = CompareVersions({a, a + aLength}, {b, bEnd});
    // With an operator the answer is 1 or 0; without one it is the comparison's sign, -1, 0 or 1.
    if (hasOperator)
        result.value.SetInteger((c < 0 && less) || (c > 0 && greater) || (c == 0 && equal) ? 1 : 0);
    else
        result.value.SetInteger(c);
    return Status::Ok;
}

// --- Characters ---

Status BifOrd(CallResult& result, ValueToken** params, int) {
    const Char* s = L"";
    size_t length = 0;
    // The scratch buffer of the result serves as the text buffer, since the result is only a
    // number.
    BRM_TRY(ParamText(params, 0, result.buffer, s, length));
    int64_t code = length ? static_cast<uint16_t>(s[0]) : 0;
    // A surrogate pair is combined into one code point. D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600.
    if (length > 1 && IsHighSurrogate(s[0]) && IsLowSurrogate(s[1]))
        code = 0x10000 + ((static_cast<int64_t>(s[0]) - 0xD800) << 10) + (s[1] - 0xDC00);
    result.value.SetInteger(code);
    return Status::Ok;
}

Status BifChr(CallResult& result, ValueToken** params, int) {
    int64_t code = 0;
    BRM_TRY(ParamInt(params, 0, code));
    // Only code points 0 to 0x10FFFF are valid; Chr(0) gives a one-unit text holding U+0000.
    if (code < 0 || code > 0x10FFFF)
        return ParamInvalid(params, 0);
    Char text[2];
    size_t length = 1;
    if (code > 0xFFFF) {
        // Split into a surrogate pair. 0x1F600 becomes 0xF600, so the high unit is 0xD800 + 0x3D
        // and the low unit is 0xDC00 + 0x200.
        code -= 0x10000;
        text[0] = static_cast<Char>(0xD800 + (code >> 10));
        text[1] = static_cast<Char>(0xDC00 + (code & 0x3FF));
        length = 2;
    } else {
        text[0] = static_cast<Char>(code);
    }
    return result.SetText(text, length);
}

// The address of a String's text; a variable's own buffer, valid while the variable keeps that text.
Status BifStrPtr(CallResult& result, ValueToken** params, int) {
    // Only a String qualifies; a number is a type error instead of being formatted as text.
    if (TokenKind(*params[0]) != SymString)
        return RaiseTypeError(L"String", *params[0]);
    const Char* text = TokenToString(*params[0], result.buffer);
    result.value.SetInteger(static_cast<int64_t>(reinterpret_cast<uintptr_t>(text)));
    return Status::Ok;
}

// --- Type tests ---

namespace {

// The values are the built-in identities. IsType depends on their order: tests after kIsFloat need
// a String, and the range from kIsAlnum to kIsLower takes a CaseSense parameter.
enum TypeTest : int {
    kIsNumber = 1, kIsInteger, kIsFloat, kIsTime, kIsDigit, kIsXDigit, kIsAlnum, kIsAlpha, kIsUpper, kIsLower,
    kIsSpace,
};

// Without locale, letters and alphanumerics are ASCII only. Digits are ASCII in both modes, hex
// digits are limited to units below 0x80, and the default branch serves kIsSpace.
bool CharPasses(int test, Char c, bool locale) {
    switch (test) {
    case kIsDigit: return c >= L'0' && c <= L'9';
    case kIsXDigit: return c < 0x80 && iswxdigit(static_cast<wint_t>(c));
    case kIsAlnum: return locale ? IsCharAlphaNumericW(c) != 0 : (c < 0x80 && iswalnum(static_cast<wint_t>(c)));
    case kIsAlpha: return locale ? IsCharAlphaW(c) != 0 : ((c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'));
    case kIsUpper: return locale ? IsCharUpperW(c) != 0 : (c >= L'A' && c <= L'Z');
    case kIsLower: return locale ? IsCharLowerW(c) != 0 : (c >= L'a' && c <= L'z');
    default: return iswspace(static_cast<wint_t>(c)) != 0;
    }
}

}  // namespace

Status BifIsType(CallResult& result, ValueToken** params, int count) {
    const int test = Identity(result);
    const ValueToken& value = *params[0];
    const uint32_t kind = TokenKind(value);
    // A non-String answers the number tests from its type: an Integer passes IsNumber and
    // IsInteger, a Float passes IsNumber and IsFloat, and an object passes none. Any other test,
    // or any other kind, is a type error.
    if (kind != SymString) {
        if (test > kIsFloat || (kind != SymInteger && kind != SymFloat && kind != SymObject))
            return RaiseParamTypeError(0, L"String", value);
        bool yes = kind == SymInteger ? test != kIsFloat : kind == SymFloat ? test != kIsInteger : false;
        result.value.SetInteger(yes ? 1 : 0);
        return Status::Ok;
    }
    bool locale = false;
    // Only the letter tests read CaseSense; "Locale" switches them to the system's character
    // classes.
    if (test >= kIsAlnum && test <= kIsLower) {
        CaseMode mode = ParamCase(params, count, 1);
        if (mode == CaseMode::Logical || mode == CaseMode::Invalid)
            return ParamInvalid(params, 1);
        locale = mode == CaseMode::Locale;
    }
    Char buffer[kScratchChars];
    const Char* s = L"";
    size_t length = 0;
    BRM_TRY(ParamText(params, 0, buffer, s, length));
    bool yes;
    switch (test) {
    // IsNumeric reads up to the first NUL, while IsTime is given the length.
    case kIsNumber: yes = IsNumeric(s) != NumericKind::None; break;
    case kIsInteger:
        yes = IsNumeric(s, AllowNegative::Yes, AllowEmpty::No, AllowFloat::No) == NumericKind::Integer;
        break;
    case kIsFloat: yes = IsNumeric(s) == NumericKind::Float; break;
    case kIsTime: {
        SYSTEMTIME st;
        yes = ParseTimestamp(s, st, ValidateTime::Yes, static_cast<ptrdiff_t>(length));
        break;
    }
    default: {
        size_t i = 0;
        // A "0x" prefix is skipped, so "0x1F" passes IsXDigit. The loop does not run for "0x"
        // alone or for an empty text, and both pass.
        if (test == kIsXDigit && length >= 2 && s[0] == L'0' && (s[1] == L'x' || s[1] == L'X'))
            i = 2;
        yes = true;
        for (; i < length && yes; ++i)
            yes = CharPasses(test, s[i], locale);
        break;
    }
    }
    result.value.SetInteger(yes ? 1 : 0);
    return Status::Ok;
}

// --- SplitPath ---

namespace {

// Offsets into the path: the name runs from nameBegin to the end, the directory from 0 to dirEnd,
// and the drive from driveBegin to driveEnd.
struct PathParts {
    size_t nameBegin = 0, dirEnd = 0, driveBegin = 0, driveEnd = 0;
};

// Searches the half-open range [from, to) forward; FindLastChar searches it backward. Both answer
// -1 when c is absent.
ptrdiff_t FindChar(const Char* s, size_t from, size_t to, Char c) {
    for (size_t i = from; i < to; ++i)
        if (s[i] == c)
            return static_cast<ptrdiff_t>(i);
    return -1;
}

ptrdiff_t FindLastChar(const Char* s, size_t from, size_t to, Char c) {
    for (size_t i = to; i > from; --i)
        if (s[i - 1] == c)
            return static_cast<ptrdiff_t>(i - 1);
    return -1;
}

PathParts SplitPathParts(const Char* path, size_t length) {
    PathParts parts;
    size_t s = 0;
    // Leading blanks are skipped only for the drive piece; the other pieces still start at 0.
    while (s < length && (path[s] == L' ' || path[s] == L'\t'))
        ++s;
    parts.driveBegin = s;
    ptrdiff_t scheme = -1;
    for (size_t i = 0; i + 3 <= length; ++i)
        if (path[i] == L':' && path[i + 1] == L'/' && path[i + 2] == L'/') {
            scheme = static_cast<ptrdiff_t>(i);
            break;
        }
    if (scheme >= 0) {
        size_t host = static_cast<size_t>(scheme) + 3;
        ptrdiff_t sep = FindChar(path, host, length, L'/');
        if (sep < 0)
            sep = FindChar(path, host, length, L'\\');
        size_t hostEnd = sep < 0 ? length : static_cast<size_t>(sep);
        parts.driveEnd = hostEnd;
        if (sep >= 0 && static_cast<size_t>(sep) + 1 < length) {
            ptrdiff_t last = FindLastChar(path, 0, length, L'/');
            // If the last "/" is the one in "://", the separator was a backslash, and the name
            // follows the last backslash instead.
            if (last == scheme + 2)
                last = FindLastChar(path, 0, length, L'\\');
            parts.nameBegin = static_cast<size_t>(last) + 1;
            parts.dirEnd = static_cast<size_t>(last);
        } else {
            parts.nameBegin = length;
            parts.dirEnd = hostEnd;
        }
        return parts;
    }
    // A UNC path such as "\\srv\share\f.txt" takes "\\srv" as its drive, up to the next backslash.
    if (length - s >= 2 && path[s] == L'\\' && path[s + 1] == L'\\') {
        ptrdiff_t next = FindChar(path, s + 2, length, L'\\');
        parts.driveEnd = next < 0 ? length : static_cast<size_t>(next);
    } else if (length - s >= 2 && path[s + 1] == L':') {
        parts.driveEnd = s + 2;
    } else {
        parts.driveEnd = s;
    }
    ptrdiff_t slash = FindLastChar(path, 0, length, L'\\');
    if (slash >= 0) {
        parts.nameBegin = static_cast<size_t>(slash) + 1;
        parts.dirEnd = static_cast<size_t>(slash);
    } else {
        // Without a backslash the name follows the last colon. "C:f.txt" gives the name "f.txt"
        // and the directory "C:", colon included.
        ptrdiff_t colon = FindLastChar(path, 0, length, L':');
        parts.nameBegin = colon < 0 ? 0 : static_cast<size_t>(colon) + 1;
        parts.dirEnd = parts.nameBegin;
    }
    return parts;
}

}  // namespace

// SplitPath(Path, &OutFileName, &OutDir, &OutExtension, &OutNameNoExt, &OutDrive)
Status BifSplitPath(CallResult& result, ValueToken** params, int count) {
    Char buffer[kScratchChars];
    const Char* given = L"";
    size_t length = 0;
    BRM_TRY(ParamText(params, 0, buffer, given, length));
    // A copy: the path may be a variable that is also one of the outputs.
    Char local[kScratchChars];
    Char* path = local;
    struct Owned {
        Char* p = nullptr;
        ~Owned() { free(p); }
    } owned;
    // A path of kScratchChars or more units is copied into a heap block instead, freed when owned
    // goes out of scope.
    if (length >= static_cast<size_t>(kScratchChars)) {
        owned.p = static_cast<Char*>(malloc((length + 1) * sizeof(Char)));
        if (!owned.p)
            return RaiseMsg(ClassId::MemoryError, Msg::OutOfMemory);
        path = owned.p;
    }
    wmemcpy(path, given, length);
    path[length] = 0;

    PathParts parts = SplitPathParts(path, length);
    const Char* name = path + parts.nameBegin;
    size_t nameLength = length - parts.nameBegin;
    // The extension follows the last dot of the name only. "a.tar.gz" gives the extension "gz" and
    // the stem "a.tar"; ".profile" gives an empty stem.
    ptrdiff_t dot = FindLastChar(name, 0, nameLength, L'.');
    size_t stemLength = dot < 0 ? nameLength : static_cast<size_t>(dot);
    const Char* ext = dot < 0 ? name + nameLength : name + dot + 1;
    size_t extLength = dot < 0 ? 0 : nameLength - static_cast<size_t>(dot) - 1;

    struct Piece {
        const Char* text;
        size_t length = 0;
    } pieces[5] = {{name, nameLength}, {path, parts.dirEnd}, {ext, extLength}, {name, stemLength},
                   {path + parts.driveBegin, parts.driveEnd - parts.driveBegin}};
    // The pieces are listed in the order of parameters 1 to 5. An assignment that fails returns at
    // once, so the outputs after it stay as they were.
    for (int i = 0; i < 5; ++i)
        if (Var* var = OutputVar(params, count, i + 1))
            BRM_TRY(var->AssignString(pieces[i].text, static_cast<int32_t>(pieces[i].length)));
    // The function's own result is an empty string; its answers go to the output variables.
    result.value.SetString(L"", 0);
    return Status::Ok;
}

}  // namespace brm
