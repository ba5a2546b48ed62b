// The match object: building it from an engine run, choosing a group by number or name, and the members
// of RegExMatchInfo.Prototype.
#include "lib/RegExMatchInfo.h"
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include "exec/Raise.h"
#include "expr/Conversions.h"
#include "expr/Var.h"
#include "lib/RegEx.h"
#include "lib/StringFunctions.h"
#include "objects/Array.h"
#include "objects/Enumerator.h"
#include "objects/NativeClass.h"

namespace brm {

namespace {

// Each value picks one case of the switch in RegExMatchObject::Member; the method row and the
// property row of Len, Pos and Name share one identity, so both forms run the same code.
enum MatchMember : uint8_t { kEnum, kGet, kItem, kCount, kLen, kMark, kName, kPos };

// Pos, Len and Name are both methods and read-only properties: m.Pos, m.Pos[2] and m.Pos(2) all work.
const ObjectMemberDef kMatchMembers[] = {
    {L"__Enum", MemberThunk<RegExMatchObject, &RegExMatchObject::Member>, kEnum, MemberKind::Method, 0, 1},
    {L"__Get", MemberThunk<RegExMatchObject, &RegExMatchObject::Member>, kGet, MemberKind::Method, 2, 2},
    {L"__Item", MemberThunk<RegExMatchObject, &RegExMatchObject::Member>, kItem, MemberKind::ReadOnlyProperty, 0, 1},
    {L"Count", MemberThunk<RegExMatchObject, &RegExMatchObject::Member>, kCount, MemberKind::ReadOnlyProperty, 0, 0},
    {L"Len", MemberThunk<RegExMatchObject, &RegExMatchObject::Member>, kLen, MemberKind::Method, 0, 1},
    {L"Len", MemberThunk<RegExMatchObject, &RegExMatchObject::Member>, kLen, MemberKind::ReadOnlyProperty, 0, 1},
    {L"Mark", MemberThunk<RegExMatchObject, &RegExMatchObject::Member>, kMark, MemberKind::ReadOnlyProperty, 0, 0},
    {L"Name", MemberThunk<RegExMatchObject, &RegExMatchObject::Member>, kName, MemberKind::Method, 1, 1},
    {L"Name", MemberThunk<RegExMatchObject, &RegExMatchObject::Member>, kName, MemberKind::ReadOnlyProperty, 1, 1},
    {L"Pos", MemberThunk<RegExMatchObject, &RegExMatchObject::Member>, kPos, MemberKind::Method, 0, 1},
    {L"Pos", MemberThunk<RegExMatchObject, &RegExMatchObject::Member>, kPos, MemberKind::ReadOnlyProperty, 0, 1},
};

// An argument counts as omitted when its slot is null, marked missing, or a variable holding no
// value; callers then fall back to group 0 or to zero loop variables.
bool IsOmitted(const ValueToken* t) {
    return !t || t->symbol == SymMissing || (t->symbol == SymVariable && t->var->IsUnset());
}

// Gives an empty string when the group did not take part (start -1) or matched nothing, so
// GroupText is reached only for a group with text; m_span is null when no group has text.
Status GroupValue(RegExMatchObject& m, int group, CallResult& result) {
    const RegExGroup& g = m.Group(group);
    if (g.start < 0 || g.length <= 0) {
        result.value.SetString(L"", 0);
        return Status::Ok;
    }
    return result.SetText(m.GroupText(group), static_cast<size_t>(g.length));
}

// Enumerator step called once per loop iteration: position walks the groups from 0 up to
// Count()-1. With mode 2 or more, first receives the group's name or number and second its text;
// otherwise first receives the text.
Status MatchStep(Object* target, uint32_t& position, int mode, Var* first, Var* second, StepResult& step) {
    auto* m = static_cast<RegExMatchObject*>(target);
    // Count() includes group 0, so with 3 pairs positions 0, 1 and 2 yield a group and position 3
    // ends the loop.
    if (position >= static_cast<uint32_t>(m->Count())) {
        step = StepResult::End;
        return Status::Ok;
    }
    step = StepResult::Continue;
    int group = static_cast<int>(position);
    const RegExGroup& g = m->Group(group);
    // Same rule as GroupValue: an unset or empty group yields empty text of length 0 without
    // touching the span.
    const Char* text = g.start >= 0 && g.length > 0 ? m->GroupText(group) : L"";
    int32_t length = g.start >= 0 && g.length > 0 ? g.length : 0;
    Var* textVar = mode >= 2 ? second : first;
    if (mode >= 2 && first) {
        // A named group yields its name and an unnamed one its number, decided group by group.
        if (const Char* name = m->GroupName(group))
            BRM_TRY(first->AssignString(name));
        else
            BRM_TRY(first->AssignInteger(group));
    }
    if (textVar)
        BRM_TRY(textVar->AssignString(text, length));
    return Status::Ok;
}

}  // namespace

void RegisterRegExMatchClass() {
    // The count is taken from the table itself, so adding a row needs no other change here.
    constexpr int count = static_cast<int>(sizeof(kMatchMembers) / sizeof(kMatchMembers[0]));
    RegisterNativeClass(ClassId::RegExMatchInfo, {kMatchMembers, count, nullptr});
}


RegExMatchObject* RegExMatchObject::Create(const Char* haystack, const int* ovector, int pairCount, int setCount,
                                           const Char* mark, CompiledRegEx* pattern, const int* group0,
                                           bool* outOfMemory) {
    *outOfMemory = false;
    // No match (the engine returned 0 or less) or no pairs gives null with outOfMemory left false,
    // which lets callers tell "no match" from an allocation failure.
    if (setCount <= 0 || pairCount <= 0)
        return nullptr;
    // The set count can never exceed the pairs in ovector, so both loops below stay inside it.
    if (setCount > pairCount)
        setCount = pairCount;
    // The Ref owns the object, so every early return below releases it; Detach at the end hands
    // its one reference to the caller.
    Ref<RegExMatchObject> m(new (std::nothrow) RegExMatchObject(BuiltInPrototype(ClassId::RegExMatchInfo)));
    if (!m) {
        *outOfMemory = true;
        return nullptr;
    }
    // First pass: low and high become the smallest start and largest end of any set group, so one
    // copy covers every group's text. Groups (3,8) and (5,6) give low 3, high 8, a span of 5
    // characters; with no set group low stays INT32_MAX and the span is empty.
    int32_t low = INT32_MAX, high = 0;
    for (int i = 0; i < setCount; ++i) {
        int32_t start = i == 0 && group0 ? group0[0] : ovector[2 * i];
        int32_t end = i == 0 && group0 ? group0[1] : ovector[2 * i + 1];
        if (start < 0)
            continue;
        if (end < start)
            end = start;  // \K inside a lookahead can end a match before its start: never a negative length
        if (start < low) low = start;
        if (end > high) high = end;
    }
    size_t spanLength = low < high ? static_cast<size_t>(high - low) : 0;
    // One malloc holds the pair array and then the span with its terminator; the destructor frees
    // both through m_pairs alone.
    size_t pairBytes = static_cast<size_t>(pairCount) * sizeof(RegExGroup);
    auto* block = static_cast<char*>(malloc(pairBytes + (spanLength + 1) * sizeof(Char)));
    if (!block) {
        *outOfMemory = true;
        return nullptr;
    }
    m->m_pairs = reinterpret_cast<RegExGroup*>(block);
    m->m_count = pairCount;
    for (int i = 0; i < pairCount; ++i) {
        int32_t start = i == 0 && group0 ? group0[0] : ovector[2 * i];
        int32_t end = i == 0 && group0 ? group0[1] : ovector[2 * i + 1];
        // Pairs at or past setCount are stored as unset whatever ovector holds there; end at or
        // before start gives length 0, as in the first pass.
        if (i >= setCount || start < 0)
            m->m_pairs[i] = {-1, 0};
        else
            m->m_pairs[i] = {start, end > start ? end - start : 0};
    }
    if (spanLength) {
        m->m_span = reinterpret_cast<Char*>(block + pairBytes);
        wmemcpy(m->m_span, haystack + low, spanLength);
        m->m_span[spanLength] = 0;
        // GroupText maps a haystack position into the copy through m_spanStart: start 5 with low 3
        // reads m_span + 2.
        m->m_spanStart = low;
    }
    // The mark is copied into its own allocation, which the destructor frees.
    if (mark) {
        size_t n = wcslen(mark);
        m->m_mark = static_cast<Char*>(malloc((n + 1) * sizeof(Char)));
        if (!m->m_mark) {
            *outOfMemory = true;
            return nullptr;
        }
        wmemcpy(m->m_mark, mark, n + 1);
    }
    // m_names points into the pattern, so m_pattern holds the pattern to keep that array valid as
    // long as the match lives; without names neither is kept.
    if (pattern && pattern->groupNames) {
        m->m_pattern = Ref<CompiledRegEx>::Borrow(pattern);
        m->m_names = pattern->groupNames;
    }
    return m.Detach();
}

RegExMatchObject::~RegExMatchObject() {
    // m_span lies inside the m_pairs block and is not freed on its own; m_pattern releases itself
    // as a member.
    free(m_pairs);
    free(m_mark);
}

// No argument means group 0. A non-object numeric argument is taken as the group number; other
// text is looked up by name, case-insensitively, from group 1 on. An unknown name or out-of-range
// number raises and returns false.
bool RegExMatchObject::ChooseGroup(ValueToken** params, int paramCount, int& group, Status& st) {
    group = 0;
    if (paramCount < 1 || IsOmitted(params[0]))
        return true;
    ValueToken& p = *params[0];
    int64_t n;
    if (TokenKind(p) != SymObject && TokenIsNumeric(p) != NumericKind::None) {
        n = TokenToInt64(p);
    } else {
        // A name needs the pattern's names, and an object is never accepted as a group key.
        if (!m_names || TokenKind(p) == SymObject) {
            st = RaiseParamError(0, p);
            return false;
        }
        Char buffer[kScratchChars];
        const Char* name = TokenToString(p, buffer);
        // n stays -1 when no name matches, so the range check below raises for it.
        n = -1;
        for (int i = 1; i < m_count; ++i) {
            if (!m_names[i] || _wcsicmp(m_names[i], name) != 0)
                continue;
            // The first group with the name is kept as a fallback, so a duplicated name whose
            // groups all failed still resolves (to empty text).
            if (n < 0)
                n = i;
            if (m_pairs[i].start >= 0) {
                n = i;  // duplicate names: the first of them that took part
                break;
            }
        }
    }
    // With 3 pairs the valid numbers are 0, 1 and 2; negatives and 3 or more raise.
    if (n < 0 || n >= m_count) {
        st = RaiseParamError(0, p);
        return false;
    }
    group = static_cast<int>(n);
    return true;
}

Status RegExMatchObject::Member(CallResult& result, int identity, int, ValueToken** params, int paramCount) {
    int group = 0;
    // A bad group ends the member even when the thread continues from the error.
    Status st = Status::Ok;
    switch (identity) {
    case kEnum: {
        // The enumerator's variable count comes from the first argument, 0 when it is omitted.
        int varCount = paramCount && !IsOmitted(params[0]) ? static_cast<int>(TokenToInt64(*params[0])) : 0;
        IndexEnumerator* e = IndexEnumerator::Create(this, MatchStep, varCount);
        if (!e)
            return RaiseMsg(ClassId::MemoryError, Msg::OutOfMemory);
        result.value.SetObject(e);
        return Status::Ok;
    }
    case kGet: {
        // `m.Year` reaches here; `m.Year[1]` brings index arguments, which a group's text cannot take.
        if (paramCount >= 2) {
            // The second argument may be an object itself or a variable holding one; any other
            // kind gives null and skips the check.
            IObject* args = TokenKind(*params[1]) == SymObject
                                ? (params[1]->symbol == SymObject ? params[1]->object : params[1]->var->Object())
                                : nullptr;
            auto* array = dynamic_cast<Array*>(args);
            if (array && array->Length())
                return RaiseMsg(ClassId::Error, Msg::InvalidUsage);
        }
        // ChooseGroup only reads params[0], the member name, so the count passed is clamped to 1.
        if (!ChooseGroup(params, paramCount >= 1 ? 1 : 0, group, st))
            return st;
        return GroupValue(*this, group, result);
    }
    case kItem:
        if (!ChooseGroup(params, paramCount, group, st))
            return st;
        return GroupValue(*this, group, result);
    case kCount:
        // m_count includes the whole match, so Count reports capture groups only: 3 pairs give 2.
        result.value.SetInteger(m_count - 1);
        return Status::Ok;
    case kLen:
        if (!ChooseGroup(params, paramCount, group, st))
            return st;
        // An unset group reports 0 instead of its stored length.
        result.value.SetInteger(m_pairs[group].start >= 0 ? m_pairs[group].length : 0);
        return Status::Ok;
    case kPos:
        if (!ChooseGroup(params, paramCount, group, st))
            return st;
        // Script positions are 1-based: haystack offset 0 becomes 1, and 0 means the group was not
        // set.
        result.value.SetInteger(m_pairs[group].start >= 0 ? m_pairs[group].start + 1 : 0);
        return Status::Ok;
    case kName: {
        if (!ChooseGroup(params, paramCount, group, st))
            return st;
        const Char* name = GroupName(group);
        // An unnamed group leaves result as it was.
        return name ? result.SetText(name, wcslen(name)) : Status::Ok;
    }
    case kMark:
        // Without a mark the result is left as it was.
        return m_mark ? result.SetText(m_mark, wcslen(m_mark)) : Status::Ok;
    }
    // Any identity outside the table reaches here.
    return Status::NotHandled;
}

}  // namespace brm
