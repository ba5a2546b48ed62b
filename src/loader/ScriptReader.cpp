// Physical lines to logical lines: comments, block comments, continuation sections and continued
// expressions. Line numbers count every physical line so each logical line carries its first line's number.
#include "base/Regrow.h"
#include "loader/ScriptReader.h"
#include "loader/LineParser.h"
#include "loader/LoadError.h"
#include "base/ScriptHost.h"
#include "base/TextStream.h"

namespace brm {

namespace {

// Depth of the expected-closer stack in BracketState. Past 100 open brackets, further openers are
// still counted but their closers go unchecked, and a closer still missing at the end of input
// then gets a generic error.
constexpr size_t kMaxTrackedBrackets = 100;  // deeper closers are counted but no longer matched
// A space is added between a trailing word character and the first content line of a section only
// while the logical line is shorter than this many characters.
constexpr size_t kSpaceBeforeSectionLimit = 16384;
// A Join option keeps at most this many characters after "`s" and "`t" are expanded, and drops the
// rest; the join buffer has one more slot for the terminator.
constexpr size_t kMaxJoinChars = 15;

bool IsBlank(Char c) { return c == L' ' || c == L'\t'; }
// Every character above 127 counts as a word character, so non-ASCII letters work in names and
// hotkeys.
bool IsWordChar(Char c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || c == L'_' || c > 127; }
// Folds only ASCII capitals, so comparisons of other letters are exact.
Char FoldAZ(Char c) { return c >= L'A' && c <= L'Z' ? static_cast<Char>(c + 32) : c; }

// True only when the n characters equal the whole of word, ignoring ASCII case. "if" matches "If",
// but "iff" and "i" do not.
bool EqualsNoCase(const Char* a, size_t n, const Char* word) {
    for (size_t i = 0; i < n; ++i, ++word)
        if (!*word || FoldAZ(a[i]) != FoldAZ(*word)) return false;
    return *word == 0;
}

bool IsOneOf(const Char* a, size_t n, std::initializer_list<const Char*> words) {
    for (const Char* w : words)
        if (EqualsNoCase(a, n, w)) return true;
    return false;
}

bool StartsWith(const Char* s, size_t len, const Char* prefix) {
    size_t n = wcslen(prefix);
    return len >= n && wcsncmp(s, prefix, n) == 0;
}

// The prefix may be any text here: ReadSection passes an option word as the prefix and tests it
// against "Comments".
bool StartsWithNoCase(const Char* s, size_t len, const Char* prefix) {
    size_t n = wcslen(prefix);
    if (len < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (FoldAZ(s[i]) != FoldAZ(prefix[i])) return false;
    return true;
}

// Removes only spaces and tabs. Other whitespace stays.
void TrimRight(LineBuffer& b) {
    size_t n = b.Length();
    while (n && IsBlank(b.Data()[n - 1])) --n;
    b.SetLength(n);
}

void TrimLeft(LineBuffer& b) {
    size_t skip = 0;
    while (skip < b.Length() && IsBlank(b.Data()[skip])) ++skip;
    if (skip) {
        wmemmove(b.Data(), b.Data() + skip, b.Length() - skip);
        b.SetLength(b.Length() - skip);
    }
}

// The first word (letters, digits, underscore, characters above 127) when a blank, "(" or "{" follows it.
size_t WordAt(const Char* s, size_t len, size_t at) {
    size_t end = at;
    while (end < len && IsWordChar(s[end])) ++end;
    if (end == at) return 0;
    // A word that runs straight into any other character, as in "x:=" or "If!", is not a statement
    // word, so the result is 0. "If(" gives 2.
    if (end < len && !IsBlank(s[end]) && s[end] != L'(' && s[end] != L'{') return 0;
    return end - at;
}

size_t SkipBlanks(const Char* s, size_t len, size_t at) {
    while (at < len && IsBlank(s[at])) ++at;
    return at;
}

// A line that ends in an operator is not joined to a next line that begins with one of these
// words.
const std::initializer_list<const Char*> kStatementWords = {
    L"If", L"Else", L"Loop", L"For", L"While", L"Until", L"Break", L"Continue", L"Goto", L"Return",
    L"Try", L"Catch", L"Finally", L"Throw", L"Switch", L"Case"};

// Tells whether a line's last token is an operator that still needs a right operand from the next
// line.
bool EndsWithContinuationOperator(const Char* s, size_t len) {
    if (!len) return false;
    Char last = s[len - 1];
    if (wcschr(L"<>=/|^,?:+-*&!~", last)) {
        // A trailing "++" or "--" is a postfix operator and complete on its own.
        if ((last == L'+' || last == L'-') && len >= 2 && s[len - 2] == last) return false;
        return true;
    }
    // A final "." continues the line only as the spaced concatenation operator: "a ." joins, but
    // "x." does not.
    if (last == L'.') return len >= 2 && IsBlank(s[len - 2]);
    size_t start = len;
    while (start && IsWordChar(s[start - 1])) --start;
    if (start == len) return false;
    if (start && s[start - 1] == L'.') return false;  // a property name, not an operator
    return IsOneOf(s + start, len - start, {L"or", L"and", L"not", L"is", L"as", L"contains", L"in"});
}

// A hotkey's text: modifier symbols, then a key name or a character, or "key & key", optionally " up".
bool LooksLikeHotkey(const Char* s, size_t len) {
    size_t i = 0;
    while (i < len && wcschr(L"#!^+<>*~$", s[i]) && i + 1 < len) ++i;
    if (i >= len) return false;
    size_t rest = len - i;
    const Char* k = s + i;
    // A trailing " up" is set aside before the key name is checked.
    if (rest >= 3 && EqualsNoCase(k + rest - 3, 3, L" up")) rest -= 3;
    // A single remaining character is taken as a key.
    if (rest == 1) return true;
    for (size_t j = 0; j < rest; ++j)
        if (!IsWordChar(k[j]) && !(k[j] == L' ' || k[j] == L'&')) return false;
    for (size_t j = 0; j < rest; ++j)  // spaces only around a single "&"
        if (k[j] == L' ' && !(j + 1 < rest && k[j + 1] == L'&') && !(j && k[j - 1] == L'&')) return false;
    return true;
}

// A hotstring is a ":", then option characters (word characters, "?", "*", "-", blanks), then a
// second ":". ":*:btw" qualifies; ":=" does not.
bool IsHotstringDefinition(const Char* s, size_t len) {
    if (!len || s[0] != L':') return false;
    for (size_t i = 1; i < len; ++i) {
        if (s[i] == L':') return true;
        if (!IsWordChar(s[i]) && !wcschr(L"?*- \t", s[i])) return false;
    }
    return false;
}

// Tells whether the next line starts with an operator that makes it the tail of the line before.
bool BeginsWithContinuationOperator(const Char* s, size_t len) {
    if (!len) return false;
    Char c = s[0];
    if (wcschr(L"<>=/|^,?:.+-*&!~", c)) {
        // A leading "++" or "--" starts a new statement, not a continuation.
        if ((c == L'+' || c == L'-') && len >= 2 && s[1] == c) return false;
        if (c == L':' && len >= 2 && s[1] == L':') return false;
        // If the text before the first "::" looks like a hotkey, the line is a hotkey definition.
        // For "+a::", "+" is skipped and "a" is left, so the line is not joined.
        for (size_t i = 0; i + 1 < len; ++i)
            if (s[i] == L':' && s[i + 1] == L':') {
                if (i && LooksLikeHotkey(s, i)) return false;
                break;
            }
        if (IsHotstringDefinition(s, len)) return false;
        return true;
    }
    // Word operators count only when a blank follows them, so "isValid" is not read as "is".
    size_t w = 0;
    while (w < len && IsWordChar(s[w])) ++w;
    if (!w || w >= len || !IsBlank(s[w])) return false;
    return IsOneOf(s, w, {L"and", L"or", L"is", L"in", L"contains", L"as"});
}

// Index of the first ":" that is not part of ":=" and not inside quotes, brackets or a "? :" pair.
size_t FirstBareColon(const Char* s, size_t len) {
    Char quote = 0;
    int depth = 0, ternary = 0;
    for (size_t i = 0; i < len; ++i) {
        Char c = s[i];
        if (quote) {
            // Inside a string, a backquote skips the next character, so an escaped quote does not
            // end the string.
            if (c == L'`') ++i;
            else if (c == quote) quote = 0;
            continue;
        }
        switch (c) {
            case L'"': case L'\'': quote = c; break;
            case L'(': case L'[': case L'{': ++depth; break;
            case L')': case L']': case L'}': --depth; break;
            case L'?':
                if (i + 1 < len && s[i + 1] == L'?') ++i;
                else if (depth == 0) ++ternary;
                break;
            case L':':
                if (i + 1 < len && s[i + 1] == L'=') { ++i; break; }
                if (depth) break;
                // Each top-level "?" claims one later ":". In "x := a ? b :" the last colon closes
                // the ternary, so len is returned.
                if (ternary) { --ternary; break; }
                return i;
        }
    }
    return len;
}

// The stack of closers expected for the open brackets, plus any open quote. ContinueExpression
// keeps one across its scans, so each joined line continues the same state.
struct BracketState {
    Char expected[kMaxTrackedBrackets];
    size_t depth = 0;
    Char quote = 0;
};

}  // namespace

// ---- LineBuffer ----

LineBuffer::LineBuffer() : m_data(static_cast<Char*>(malloc((kInitialChars + kReserveChars) * sizeof(Char)))), m_capacity(kInitialChars) {
    // If malloc fails, capacity stays 0 and m_data is null, so the next Reserve call tries to grow
    // again.
    if (!m_data) m_capacity = 0;
    else m_data[0] = 0;
}

LineBuffer::~LineBuffer() { free(m_data); }

// Capacity counts only usable characters; kReserveChars more are always allocated beyond it.
// Growth doubles from the current capacity until it covers the request: needing three times
// kInitialChars from kInitialChars gives four times.
bool LineBuffer::Reserve(size_t chars) {
    if (chars <= m_capacity && m_data) return true;
    size_t capacity = m_capacity ? m_capacity : kInitialChars;
    while (capacity < chars) capacity *= 2;
    // Regrow receives the old and new byte sizes, both including the reserve.
    auto grown = static_cast<Char*>(Regrow(m_data, (m_capacity + kReserveChars) * sizeof(Char), (capacity + kReserveChars) * sizeof(Char)));
    if (!grown) return false;
    m_data = grown;
    m_capacity = capacity;
    return true;
}

// Copies after the current text. If Reserve fails, the text is left as it was and false is
// returned.
bool LineBuffer::Append(const Char* text, size_t count) {
    if (!Reserve(m_length + count)) return false;
    wmemcpy(m_data + m_length, text, count);
    SetLength(m_length + count);
    return true;
}

// Exchanges storage without copying. Run uses it to make the look-ahead line the current one.
void LineBuffer::Swap(LineBuffer& other) {
    std::swap(m_data, other.m_data);
    std::swap(m_length, other.m_length);
    std::swap(m_capacity, other.m_capacity);
}

// ---- ScriptReader ----

ScriptReader::ScriptReader(TextStream& stream, uint16_t fileIndex, LineSink sink, void* sinkContext)
    : m_stream(stream), m_fileIndex(fileIndex), m_sink(sink), m_sinkContext(sinkContext) {}

// Reads one physical line in chunks of 1024 characters and stops after a chunk that ends in a
// newline; that newline is dropped. A last line with no newline is still returned, and EndOfInput
// comes only when nothing was read. The line is then shaped by the section mode.
ScriptReader::ReadResult ScriptReader::ReadPhysical(LineBuffer& into) {
    into.Clear();
    bool gotAny = false;
    for (;;) {
        if (!into.Reserve(into.Length() + 1024)) return ReadResult::EndOfInput;  // cannot grow: treat as the end
        size_t room = 1024;
        uint32_t n = m_stream.ReadText(into.Data() + into.Length(), static_cast<uint32_t>(room), true);
        if (n == 0) break;
        gotAny = true;
        into.SetLength(into.Length() + n);
        if (into.Data()[into.Length() - 1] == L'\n') {
            into.SetLength(into.Length() - 1);
            break;
        }
    }
    if (!gotAny) return ReadResult::EndOfInput;
    // Standard input is never checked for a byte-order mark, so a piped script may still start with one.
    if (m_physicalLines == 0 && into.Length() && into.Data()[0] == 0xFEFF) {
        wmemmove(into.Data(), into.Data() + 1, into.Length() - 1);
        into.SetLength(into.Length() - 1);
    }
    // Counted before any filtering, so comment and section lines still advance line numbers.
    ++m_physicalLines;

    const Char* s = into.Data();
    size_t first = SkipBlanks(s, into.Length(), 0);
    // Plain section content keeps its blanks and any ";". Only a line whose first non-blank is ")"
    // is trimmed and loses its trailing comment.
    if (m_section == SectionKind::Plain) {
        if (first >= into.Length() || s[first] != L')') return ReadResult::Line;
        TrimLeft(into);
        TrimRight(into);
        RemoveTrailingComment(into, 0);
        return ReadResult::Line;
    }
    // With the Comments option, full-line ";" comments are reported so ReadSection skips them.
    // Trailing comments are removed from every line.
    if (m_section == SectionKind::WithComments) {
        if (first < into.Length() && s[first] == L';') return ReadResult::Comment;
        if (first < into.Length() && s[first] == L')') TrimLeft(into);
        RemoveTrailingComment(into, 0);
        return ReadResult::Line;
    }
    TrimLeft(into);
    TrimRight(into);
    s = into.Data();
    if (m_inBlockComment) {
        if (!StartsWith(s, into.Length(), L"*/")) return ReadResult::Line;
    } else {
        // A full-line comment becomes an empty line, which ReadLogical skips.
        if (into.Length() && s[0] == L';') {
            into.Clear();
            return ReadResult::Line;
        }
        if (StartsWith(s, into.Length(), L"/*")) return ReadResult::Line;
    }
    RemoveTrailingComment(into, 0);
    return ReadResult::Line;
}

// A ";" at the start, or after a blank, starts a comment: "x := 1 ; note" becomes "x := 1". A ";"
// attached to the text before it is kept. With an odd run of backquotes before it, the escaping
// backquote is removed: "a`;b" becomes "a;b", while "a``;b" stays.
void ScriptReader::RemoveTrailingComment(LineBuffer& line, size_t from) {
    Char* s = line.Data();
    size_t len = line.Length();
    for (size_t i = from; i < len; ++i) {
        if (s[i] != L';') continue;
        if (i == 0) {
            line.Clear();
            return;
        }
        if (IsBlank(s[i - 1])) {
            line.SetLength(i - 1);
            TrimRight(line);
            return;
        }
        // With the literal-backquote section option, backquotes before a ";" stay as written.
        if (m_literalBackquote) continue;
        size_t run = 0;
        while (run < i && s[i - 1 - run] == L'`') ++run;
        if (run % 2) {  // "`;" is a plain semicolon
            wmemmove(s + i - 1, s + i, len - i);
            --len;
            line.SetLength(len);
            // i moves back to the shifted ";", so the scan resumes just after it.
            --i;
        }
    }
}

// Fills m_next with the next non-empty logical line, skipping block comments and blank lines, and
// folds any continuation section into m_line. At end of input it leaves m_next empty, sets
// m_endOfInput and still returns Status::Ok.
Status ScriptReader::ReadLogical() {
    for (;;) {
        ReadResult r = ReadPhysical(m_next);
        if (r == ReadResult::EndOfInput) {
            m_next.Clear();
            m_endOfInput = true;
            return Status::Ok;
        }
        const Char* s = m_next.Data();
        size_t len = m_next.Length();
        if (m_inBlockComment) {
            if (StartsWith(s, len, L"*/")) {
                m_inBlockComment = false;
                size_t rest = SkipBlanks(s, len, 2);
                wmemmove(m_next.Data(), s + rest, len - rest);
                m_next.SetLength(len - rest);
            } else {
                if (len >= 2 && s[len - 2] == L'*' && s[len - 1] == L'/') m_inBlockComment = false;
                continue;
            }
        } else if (StartsWith(s, len, L"/*")) {
            if (!(len >= 4 && s[len - 2] == L'*' && s[len - 1] == L'/')) m_inBlockComment = true;
            continue;
        }
        if (m_next.Empty()) continue;
        // The logical line takes the number of its first physical line; m_physicalLines was just
        // incremented for that line.
        m_nextLineNumber = m_physicalLines;
        s = m_next.Data();
        // A line starting with "(" but not "(:" may open a continuation section. If ReadSection
        // takes it, the content is already in m_line and the next line is read.
        if (s[0] == L'(' && s[1] != L':') {
            bool isSection = false;
            BRM_TRY(ReadSection(&isSection));
            if (isSection) continue;
        }
        return Status::Ok;
    }
}

// Decides whether the "(" line in m_next opens a section. Any option word containing "(" or ")"
// makes it an expression, which is returned with *isSection still false. Otherwise each line up to
// the closing ")" line is appended to m_line. The text after that ")" follows with no joiner: 'x
// := "' with lines a and b and a closing line ')"' gives 'x := "a', a newline, then 'b"'.
Status ScriptReader::ReadSection(bool* isSection) {
    // Options are read before the look-ahead buffer is reused for the section's lines.
    const Char* s = m_next.Data() + 1;
    size_t len = m_next.Length() - 1;
    Char join[kMaxJoinChars + 1] = L"\n";
    LTrimMode ltrim = LTrimMode::Automatic;
    bool rtrim = true, comments = false, literal = false;
    std::wstring invalid;
    bool haveInvalid = false;
    for (size_t i = 0; i < len;) {
        i = SkipBlanks(s, len, i);
        if (i >= len) break;
        size_t end = i;
        while (end < len && !IsBlank(s[end])) ++end;
        const Char* w = s + i;
        size_t n = end - i;
        i = end;
        for (size_t k = 0; k < n; ++k)
            if (w[k] == L'(' || w[k] == L')') return Status::Ok;  // an expression, not a section
        if (StartsWithNoCase(w, n, L"Join")) {
            // In the text after "Join", "`s" and "`t" become a space and a tab, and other
            // characters stay. "Join`s," gives " ,", and a bare "Join" gives an empty joiner.
            size_t j = 0;
            for (size_t k = 4; k < n && j < kMaxJoinChars; ++k) {
                if (w[k] == L'`' && k + 1 < n && (w[k + 1] == L's' || w[k + 1] == L't')) {
                    join[j++] = w[k + 1] == L's' ? L' ' : L'\t';
                    ++k;
                } else {
                    join[j++] = w[k];
                }
            }
            join[j] = 0;
        } else if (EqualsNoCase(w, n, L"LTrim")) {
            ltrim = LTrimMode::All;
        } else if (EqualsNoCase(w, n, L"LTrim0")) {
            ltrim = LTrimMode::None;
        } else if (EqualsNoCase(w, n, L"RTrim0")) {
            rtrim = false;
        } else if (EqualsNoCase(w, n, L"RTrim")) {
        } else if (n <= 8 && StartsWithNoCase(L"Comments", 8, std::wstring(w, n).c_str())) {
            comments = true;
        } else if (n == 1 && w[0] == L'`') {
            literal = true;
        } else if (!haveInvalid) {
            haveInvalid = true;
            invalid.assign(w, n);
        }
    }
    if (haveInvalid) return ReportLoadErrorMsg(Msg::InvalidOption, invalid.c_str());

    *isSection = true;
    // The settings take effect only after every option has parsed. ReadPhysical uses m_section
    // from the next line on.
    wcscpy(m_join, join);
    m_ltrim = ltrim;
    m_rtrim = rtrim;
    m_literalBackquote = literal;
    m_section = comments ? SectionKind::WithComments : SectionKind::Plain;
    m_contentLines = 0;
    m_indentChar = 0;
    m_indentCount = 0;

    // Does the logical line so far end inside a string? Then the section continues that string.
    m_quote = 0;
    const Char* line = m_line.Data();
    for (size_t i = 0; i < m_line.Length(); ++i) {
        if (m_quote) {
            // A backquote skips the next character, so an escaped quote does not end the string.
            if (line[i] == L'`') ++i;
            else if (line[i] == m_quote) m_quote = 0;
        } else if (line[i] == L'"' || line[i] == L'\'') {
            m_quote = line[i];
        }
    }

    for (;;) {
        ReadResult r = ReadPhysical(m_next);
        if (r == ReadResult::EndOfInput) {
            m_section = SectionKind::None;
            m_literalBackquote = false;
            m_next.Clear();
            // An unclosed section is an error that names the line it was meant to continue.
            // Section state is reset first.
            return ReportLoadErrorMsg(Msg::MissingCloseParen, m_line.Data());
        }
        if (r == ReadResult::Comment) continue;
        // In section mode, ReadPhysical left-trims only lines whose first non-blank is ")", so a
        // ")" at index 0 marks any closing line.
        if (m_next.Length() && m_next.Data()[0] == L')') {
            TrimRight(m_next);
            // The closing line's text after ")" is joined to m_line directly, with no joiner.
            bool ok = m_line.Append(m_next.Data() + 1, m_next.Length() - 1);
            m_section = SectionKind::None;
            m_literalBackquote = false;
            m_next.Clear();
            if (!ok) return ReportLoadErrorMsg(Msg::OutOfMemory);
            return Status::Ok;
        }
        if (!AppendSectionContent(m_next.Data(), m_next.Length())) return ReportLoadErrorMsg(Msg::OutOfMemory);
    }
}

// Appends one content line to m_line, with the joiner before every line but the first. When the
// section continues a string, each matching quote gets a backquote. With the literal option, each
// backquote is doubled.
bool ScriptReader::AppendSectionContent(const Char* text, size_t length) {
    bool first = m_contentLines == 0;
    // Before the first line, a space separates it from a trailing word: "MsgBox" plus content "hi"
    // gives "MsgBox hi". Inside a string no space is added.
    if (first && !m_quote && !m_line.Empty() && m_line.Length() < kSpaceBeforeSectionLimit &&
        IsWordChar(m_line.Data()[m_line.Length() - 1])) {
        if (!m_line.Append(L' ')) return false;
    }
    size_t start = 0;
    // Automatic trimming takes the first content line's run of leading tabs or spaces as the
    // indent and strips exactly that run from later lines. With a two-tab indent, a line with one
    // tab keeps it, and a line with three tabs keeps one.
    if (m_ltrim == LTrimMode::Automatic) {
        if (first) {
            m_indentChar = length && IsBlank(text[0]) ? text[0] : 0;
            m_indentCount = 0;
            if (m_indentChar)
                while (m_indentCount < length && text[m_indentCount] == m_indentChar) ++m_indentCount;
        }
        if (m_indentCount && length >= m_indentCount) {
            size_t k = 0;
            while (k < m_indentCount && text[k] == m_indentChar) ++k;
            // A line with less of the indent, or with a different blank, keeps all its blanks.
            if (k == m_indentCount) start = k;
        }
    } else if (m_ltrim == LTrimMode::All) {
        start = SkipBlanks(text, length, 0);
    }
    size_t end = length;
    if (m_rtrim)
        while (end > start && IsBlank(text[end - 1])) --end;
    // The joiner goes between lines, so an empty content line still adds one.
    if (!first && !m_line.Append(m_join, wcslen(m_join))) return false;
    ++m_contentLines;
    if (!m_quote && !m_literalBackquote) return m_line.Append(text + start, end - start);
    for (size_t i = start; i < end; ++i) {
        Char c = text[i];
        if (c == L'`') {
            if (m_literalBackquote) {
                if (!m_line.Append(L"``", 2)) return false;
            } else {
                if (!m_line.Append(c)) return false;
                // A backquote escape is copied together with its next character, so an escaped
                // quote is not escaped a second time.
                if (i + 1 < end && !m_line.Append(text[++i])) return false;
            }
        } else if (m_quote && c == m_quote) {
            if (!m_line.Append(L'`') || !m_line.Append(c)) return false;
        } else if (!m_line.Append(c)) {
            return false;
        }
    }
    return true;
}

// Each pass reads the next logical line into m_next while m_line holds the current one, so the
// sink or ClassifyLine sees one line ahead and ContinueExpression can join it. The first pass only
// fills the look-ahead, because m_line starts empty. The load position is set before each read, so
// errors in sections name the line being continued.
Status ScriptReader::Run(bool startedInsideBlock) {
    int32_t lineNumber = 0;
    m_line.Clear();
    m_next.Clear();
    for (;;) {
        g_script.loadFileIndex = m_fileIndex;
        g_script.loadLineNumber = lineNumber;
        BRM_TRY(ReadLogical());
        if (!m_line.Empty()) {
            BRM_TRY(m_sink ? m_sink(*this, m_sinkContext) : ClassifyLine(*this));
            g_script.loadFileIndex = m_fileIndex;  // an include in the line may have moved it
        }
        // Stops once a read has reached end of input with no look-ahead line left.
        if (m_endOfInput && m_next.Empty()) break;
        m_line.Swap(m_next);
        m_next.Clear();
        // The promoted line keeps the number ReadLogical recorded for it.
        lineNumber = m_nextLineNumber;
    }
    // FinishFile reports against the last line. Afterwards the position points one past it.
    g_script.loadLineNumber = lineNumber;
    BRM_TRY(FinishFile(startedInsideBlock));
    g_script.loadLineNumber = lineNumber + 1;
    return Status::Ok;
}

// Joins following logical lines onto m_line, separated by one space, while a bracket is open or
// the text shows the expression goes on: an operator at the end, a ternary's trailing ":", or an
// operator starting the next line. Each joined part is bracket-checked from where it starts. A
// mismatched closer, an unclosed quote, or a bracket still open at end of input is a load error.
Status ScriptReader::ContinueExpression(ContinueContext ctx) {
    BracketState st;
    auto count = [&](size_t from) -> Status {
        const Char* s = m_line.Data();
        for (size_t i = from; i < m_line.Length(); ++i) {
            Char c = s[i];
            if (st.quote) {
                if (c == L'`') ++i;
                else if (c == st.quote) st.quote = 0;
                continue;
            }
            switch (c) {
                case L'"': case L'\'': st.quote = c; break;
                case L'(': case L'[': case L'{':
                    // Openers past the tracked depth are counted, but their closers are not
                    // checked.
                    if (st.depth < kMaxTrackedBrackets) st.expected[st.depth] = c == L'(' ? L')' : c == L'[' ? L']' : L'}';
                    ++st.depth;
                    break;
                case L')': case L']': case L'}':
                    // A closer with nothing open, as in "x)", is an error.
                    if (!st.depth) return ReportLoadErrorF(m_line.Data(), Msg::UnexpectedChar, c);
                    --st.depth;
                    if (st.depth < kMaxTrackedBrackets && st.expected[st.depth] != c)
                        return ReportLoadErrorF(m_line.Data(), Msg::MissingBefore, st.expected[st.depth], c);
                    break;
            }
        }
        // A quote still open at the end of a scan is an error, so string state never carries into
        // the next joined line.
        if (st.quote) return ReportLoadErrorF(m_line.Data(), Msg::MissingChar, st.quote);
        return Status::Ok;
    };
    BRM_TRY(count(0));

    for (;;) {
        const Char* s = m_line.Data();
        size_t len = m_line.Length();
        // The statement word that decides how a trailing "{" is read: "Else If" counts as "If".
        size_t wordAt = 0, wordLen = WordAt(s, len, 0);
        // In a class body "Static" is skipped, so the word after it decides.
        if (ctx == ContinueContext::ClassBody && wordLen && EqualsNoCase(s, wordLen, L"Static")) {
            wordAt = SkipBlanks(s, len, wordLen);
            wordLen = WordAt(s, len, wordAt);
        }
        bool braceAfterElse = false;
        // Else, Try or Finally directly before "{" opens a block. Otherwise the word that follows,
        // such as If in "Else If", decides instead.
        if (wordLen && IsOneOf(s + wordAt, wordLen, {L"Else", L"Try", L"Finally"})) {
            size_t after = SkipBlanks(s, len, wordAt + wordLen);
            if (after < len && s[after] == L'{') braceAfterElse = true;
            else {
                size_t nextAt = after, nextLen = WordAt(s, len, after);
                if (nextLen) { wordAt = nextAt; wordLen = nextLen; }
            }
        }

        bool join = false;
        if (st.depth == 0) {
            // At depth 0 nothing is joined when there is no look-ahead line, or after a block
            // start such as "Else {".
            if (m_next.Empty() || len == 0 || braceAfterElse) return Status::Ok;
            const Char* n = m_next.Data();
            size_t nlen = m_next.Length();
            // A trailing ":" joins only when an earlier "?" claims it: "x := a ? b :" joins the
            // next line, but "Label:" does not.
            if (s[len - 1] == L':') {
                if (FirstBareColon(s, len) == len - 1) return Status::Ok;  // a label or similar
                join = true;
            } else if (EndsWithContinuationOperator(s, len)) {
                size_t w = 0;
                while (w < nlen && IsWordChar(n[w])) ++w;
                // An operator at the end joins unless the next line starts a statement, so "x :=
                // y," followed by "Return" stays apart.
                join = !(w && IsOneOf(n, w, kStatementWords));
            } else {
                join = BeginsWithContinuationOperator(n, nlen);
            }
            if (!join) return Status::Ok;
        } else if (st.depth == 1 && len >= 2 && s[len - 1] == L'{') {
            size_t before = len - 1;
            while (before && IsBlank(s[before - 1])) --before;
            // A "{" after ")" or "]", as in "f(x) {", opens a block.
            if (before && (s[before - 1] == L')' || s[before - 1] == L']')) return Status::Ok;
            // A control statement's "{" opens a block unless the text before it ends in an
            // operator.
            if (wordLen && IsOneOf(s + wordAt, wordLen, {L"If", L"Else", L"Loop", L"For", L"While", L"Try", L"Catch", L"Finally", L"Switch"}) &&
                !EndsWithContinuationOperator(s, before))
                return Status::Ok;
            // In a class body, a single word followed by "{", as in "Prop {", opens a block.
            if (ctx == ContinueContext::ClassBody && wordLen && SkipBlanks(s, len, wordAt + wordLen) == len - 1) return Status::Ok;
        }

        if (m_next.Empty()) {
            // Reached only with a bracket open and nothing left to read. Past the tracked depth,
            // which closer is missing is not known.
            if (st.depth > kMaxTrackedBrackets) return ReportLoadErrorMsg(Msg::MissingSymbol, m_line.Data());
            return ReportLoadErrorF(m_line.Data(), Msg::MissingChar, st.expected[st.depth - 1]);
        }
        // Counting resumes at the old end, so the added space and the joined text continue the
        // same bracket state. ReadLogical may also append a continuation section to m_line, and
        // that text is counted too.
        size_t from = m_line.Length();
        if (!m_line.Append(L' ') || !m_line.Append(m_next.Data(), m_next.Length())) return ReportLoadErrorMsg(Msg::OutOfMemory);
        m_next.Clear();
        BRM_TRY(ReadLogical());
        BRM_TRY(count(from));
    }
}

}  // namespace brm
