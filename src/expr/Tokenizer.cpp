// The reference scan (while statements are split into arguments) and the lexer (at the start of
// compilation). The scan records names, strings and word operators without resolving anything, because
// variables and functions are looked up only once the whole script is known.
#include "expr/Tokenizer.h"
#include <cwchar>
#include <string>
#include <unordered_map>
#include <vector>
#include "base/Pool.h"
#include "expr/Compiler.h"
#include "expr/Conversions.h"
#include "exec/Scope.h"
#include "exec/StackGuard.h"
#include "loader/Definitions.h"
#include "loader/LoadError.h"
#include "objects/BuiltInFunctions.h"
#include "objects/Func.h"

namespace brm {

namespace {

constexpr size_t kRefGrowStep = 128;

// Space, tab, LF and CR are the blanks that both the scanner and the lexer skip between tokens.
inline bool IsBlank(Char c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r'; }

inline bool IsDigit(Char c) { return c >= L'0' && c <= L'9'; }

// Only ASCII hex digits count, so a 0x prefix followed by a non-hex character is not read as hex.
inline bool IsHexDigit(Char c) {
    return IsDigit(c) || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

// Compares a counted name with a null-terminated word through CompareFoldAZ, which reports
// equality as 0. The name itself need not be terminated because its length is passed.
inline bool EqualsFold(const Char* a, size_t aLength, const Char* b) {
    size_t bLength = wcslen(b);
    return CompareFoldAZ(a, aLength, b, bLength) == 0;
}

// One table entry: the word as written, and the symbol its record carries.
struct WordOperator {
    const Char* word;
    uint8_t symbol;
};
// The Missing value's word maps to its operand kind, `Super` to its marker kind.
constexpr WordOperator kWordOperators[] = {
    {L"or", SymOr},       {L"and", SymAnd},   {L"not", SymNot},      {L"is", SymIs},
    {L"IsSet", SymIsSet}, {L"Super", SymSuper}, {L"unset", SymMissing}, {L"as", SymReserved},
    {L"contains", SymReserved}, {L"in", SymReserved},
};

// 0: not a word operator; else the record type and symbol.
bool MatchWordOperator(const Char* name, size_t length, RefType& type, uint8_t& symbol) {
    // The longest word in the table is "contains", at eight characters. A longer name is therefore
    // rejected before any comparison is made.
    if (length >= 9)
        return false;
    // Reserved words (as, contains, in) match here with SymReserved. Whether that is an error is
    // left to the caller.
    for (const WordOperator& w : kWordOperators) {
        if (EqualsFold(name, length, w.word)) {
            type = RefType::WordOperator;
            symbol = w.symbol;
            return true;
        }
    }
    // true and false get a record type of their own, which the lexer turns into an integer
    // operand.
    if (EqualsFold(name, length, L"true") || EqualsFold(name, length, L"false")) {
        type = RefType::TrueFalse;
        // Of the two words, only "true" has four letters, so the length picks the value: "TRUE"
        // gives 1 and "False" gives 0.
        symbol = (length == 4) ? 1 : 0;
        return true;
    }
    return false;
}

// Walks one argument's text and records, in order of position, each name, string, dynamic-name
// piece and fat-arrow function. It recurses into brackets. Numbers, operators, member names and
// object-literal keys are stepped over without a record.
class Scanner {
public:
    // The map, when present, holds one flag per character of the text. A flagged quote neither
    // opens nor closes a string. Without a map, a backtick inside quotes makes the next character
    // be skipped.
    Scanner(const Char* text, size_t length, const bool* map) : m_text(text), m_end(text + length), m_map(map) {
        m_refs.reserve(kRefGrowStep);
    }

    // Scans until terminator (outside strings and brackets) or the end; p is left at the terminator.
    Status Scan(const Char*& p, Char terminator);

    // Public so that ScanReferences can copy the finished list into pool memory.
    std::vector<RefRecord> m_refs;

private:
    // Always false when there is no map.
    bool Literal(const Char* p) const { return m_map && m_map[p - m_text]; }
    // symbol holds per-type data: the operator symbol, the true/false value, the last-piece flag,
    // or 1 for a string. piece numbers the pieces of a dynamic name.
    Status Add(const Char* marker, RefType type, uint32_t length, uint8_t symbol = 0, uint8_t piece = 0);
    Status ScanString(const Char*& p);
    Status ScanDynamic(const Char* pieceStart, const Char*& p, bool member);
    const Char* SkipBlanks(const Char* p) const {
        while (p < m_end && IsBlank(*p))
            ++p;
        return p;
    }
    // Returns the last non-blank character before p, or null when only blanks precede it.
    const Char* PrevNonBlank(const Char* p) const {
        while (p > m_text && IsBlank(p[-1]))
            --p;
        return p > m_text ? p - 1 : nullptr;
    }
    // The matching closer of the bracket at p (skipping strings and nested brackets), or m_end.
    const Char* MatchBracket(const Char* p) const;
    // The closer of the opener at p (m_end when none); nested tells whether other openers lie inside, and
    // with remember set their closers are kept in m_closers.
    const Char* FindCloser(const Char* p, bool& nested, bool remember) const;
    // A function written in the expression: the header runs from start to headerEnd ("(params)",
    // "name(params)" or a lone parameter name), the body from bodyStart to the next comma or closer at this
    // level. Defines it and records a reference to the variable that holds it; p moves past the body.
    Status FatArrow(const Char* start, const Char* headerEnd, const Char* bodyStart, const Char*& p, Char terminator);

    const Char* m_text;
    const Char* m_end;
    const bool* m_map;
    // The closer of every opener that a look for a closer has passed: nested parentheses are each looked
    // at once, not once per enclosing pair.
    mutable std::unordered_map<const Char*, const Char*> m_closers;
};

// Capacity is grown under try, so a failed allocation becomes an OutOfMemory load error instead of
// an exception. The push_back that follows then stays within the reserved space.
Status Scanner::Add(const Char* marker, RefType type, uint32_t length, uint8_t symbol, uint8_t piece) {
    if (m_refs.size() == m_refs.capacity()) {
        try {
            m_refs.reserve(m_refs.size() + kRefGrowStep);
        } catch (...) {
            return ReportLoadErrorMsg(Msg::OutOfMemory);
        }
    }
    // var starts null; only FatArrow fills it in, right after adding the record.
    m_refs.push_back(RefRecord{marker, symbol, type, piece, length, nullptr});
    return Status::Ok;
}

const Char* Scanner::MatchBracket(const Char* p) const {
    // A pair cached by an enclosing bracket's second pass is answered here without any scanning.
    if (!m_closers.empty())
        if (const auto known = m_closers.find(p); known != m_closers.end())
            return known->second;
    // Most brackets hold none: only a pair with others inside is looked at again to remember theirs.
    bool nested = false;
    const Char* closer = FindCloser(p, nested, false);
    // For "(a (b) c)", the outer look meets "(" at depth 1 and sets nested. The second pass then
    // caches both pairs, so a later look at "(b)" is just a lookup.
    if (nested)
        FindCloser(p, nested, true);
    return closer;
}

// Expects p on an opener. Depth counts all three bracket kinds together, and the first closer that
// brings depth back to zero ends the look.
const Char* Scanner::FindCloser(const Char* p, bool& nested, bool remember) const {
    std::vector<const Char*> open;  // the openers passed and not yet closed, while there is memory to remember
    int depth = 0;
    for (; p < m_end; ++p) {
        Char c = *p;
        // A quoted run is skipped whole, so brackets inside strings do not count. A string left
        // unterminated ends the look with m_end.
        if ((c == L'"' || c == L'\'') && !Literal(p)) {
            Char quote = c;
            for (++p; p < m_end; ++p) {
                if (*p == quote && !Literal(p))
                    break;
                if (!m_map && *p == L'`')
                    ++p;
            }
            if (p >= m_end)
                break;
            continue;
        }
        if (c == L'(' || c == L'[' || c == L'{') {
            // nested turns true at the first opener met at depth 1 or more, that is, any opener
            // inside the first one.
            nested = nested || depth > 0;
            ++depth;
            // After a bad_alloc, remembering stops for the rest of this look. The closer is still
            // found; only the cache stays partial.
            try {
                if (remember)
                    open.push_back(p);
            } catch (const std::bad_alloc&) {
                remember = false;
            }
        } else if (c == L')' || c == L']' || c == L'}') {
            try {
                if (remember)
                    m_closers.emplace(open.back(), p);
            } catch (const std::bad_alloc&) {
                remember = false;
            }
            if (remember)
                open.pop_back();
            if (--depth == 0)
                return p;
        }
    }
    // Openers left open have no closer; after a failure to remember, the list no longer tells which.
    try {
        // Unclosed openers are cached as m_end, so a later look for any of them returns "no
        // closer" at once.
        if (remember)
            for (const Char* unclosed : open)
                m_closers.emplace(unclosed, m_end);
    } catch (const std::bad_alloc&) {
    }
    return m_end;
}

// p sits on the opening quote. The record marks the first character of the content, its length
// excludes both quotes, and its symbol and piece are 1. On success, p ends just past the closing
// quote; an unterminated string is reported at the opening quote.
Status Scanner::ScanString(const Char*& p) {
    Char quote = *p;
    const Char* start = p + 1;
    const Char* q = start;
    for (; q < m_end; ++q) {
        if (*q == quote && !Literal(q))
            break;
        if (!m_map && *q == L'`' && q + 1 < m_end)
            ++q;
    }
    if (q >= m_end)
        return ReportLoadErrorMsg(Msg::MissingCloseQuote, p);
    BRM_TRY(Add(start, RefType::String, static_cast<uint32_t>(q - start), 1, 1));
    p = q + 1;
    return Status::Ok;
}

// Records each literal piece of the name (possibly empty) as a LiteralPiece numbered from 1, with
// symbol 1 only on the last piece. Each %...% part is scanned recursively with '%' as the
// terminator, so its references fall between the pieces. For "a%x%b" the records are: piece
// "a"(1), Name x, piece "b"(2, last), then a zero-length end record.
Status Scanner::ScanDynamic(const Char* pieceStart, const Char*& p, bool member) {
    uint8_t piece = 1;
    for (;;) {
        bool last = (p >= m_end || *p != L'%');
        BRM_TRY(Add(pieceStart, RefType::LiteralPiece, static_cast<uint32_t>(p - pieceStart), last ? 1 : 0, piece));
        if (last)
            break;
        const Char* open = p;
        const Char* q = p + 1;
        BRM_TRY(Scan(q, L'%'));
        if (q >= m_end)
            return ReportLoadErrorMsg(Msg::MissingEndingPercent, open);
        // The piece after the closing % is the run of name characters directly following it, and
        // it may be empty.
        ++q;  // the closing %
        pieceStart = q;
        while (q < m_end && IsNameChar(*q))
            ++q;
        p = q;
        // piece is a byte, so numbering stops at 255 and any later pieces all carry 255.
        if (piece < 255)
            ++piece;
    }
    // The end record sits at p with length 0. member marks a name that followed '.'.
    return Add(p, member ? RefType::DynamicMemberEnd : RefType::DynamicEnd, 0);
}

Status Scanner::FatArrow(const Char* start, const Char* headerEnd, const Char* bodyStart, const Char*& p,
                         Char terminator) {
    // The body runs until one of three things: the enclosing terminator, a closer not opened
    // inside it, or a comma at its own level. Brackets within it are jumped by MatchBracket, and
    // strings are skipped whole.
    const Char* q = SkipBlanks(bodyStart);
    const Char* body = q;
    while (q < m_end) {
        Char c = *q;
        if (c == terminator && terminator)
            break;
        if ((c == L'"' || c == L'\'') && !Literal(q)) {
            for (++q; q < m_end && !(*q == c && !Literal(q)); ++q)
                if (!m_map && *q == L'`')
                    ++q;
        } else if (c == L'(' || c == L'[' || c == L'{') {
            q = MatchBracket(q);
        } else if (c == L')' || c == L']' || c == L'}' || c == L',') {
            break;
        }
        if (q < m_end)
            ++q;
    }
    const Char* bodyEnd = q;
    // Trailing blanks are trimmed, so the record ends at the last character of the body.
    while (bodyEnd > body && IsBlank(bodyEnd[-1]))
        --bodyEnd;
    if (bodyEnd == body)
        return ReportLoadErrorMsg(Msg::InvalidFunctionDeclaration, start);
    std::wstring header;
    // "(a, b)" and "f(a, b)" are kept as written, while a lone parameter x becomes "(x)".
    if (*start == L'(' || (headerEnd > start && headerEnd[-1] == L')')) {
        header.assign(start, headerEnd);
    } else {
        header = L"(";
        header.append(start, headerEnd);
        header += L")";
    }
    // The body is scanned again as a line of its own, whose scanner remembers its own brackets: this one's
    // are let go, so that a chain of fat arrows keeps one scanner's worth at a time.
    std::unordered_map<const Char*, const Char*>().swap(m_closers);
    Var* holder = nullptr;
    // The map is offset to the body's first character, so the body's own scan sees the same
    // literal flags. holder receives the variable that holds the new function.
    BRM_TRY(DefineExpressionFunction(header.c_str(), header.size(), body, static_cast<size_t>(bodyEnd - body),
                                     m_map ? m_map + (body - m_text) : nullptr, &holder));
    // The record spans from the header's start to the body's end. The lexer emits the whole span
    // as one variable operand.
    BRM_TRY(Add(start, RefType::FatArrow, static_cast<uint32_t>(bodyEnd - start)));
    m_refs.back().var = holder;
    // p is left at the end of the trimmed body, so the caller next meets the comma or closer that
    // ended it.
    p = bodyEnd;
    return Status::Ok;
}

Status Scanner::Scan(const Char*& p, Char terminator) {
    // Each bracket level is a call: brackets nested too deep for the stack fail the load, not the process.
    if (StackNearlyExhausted())
        return ReportLoadErrorMsg(Msg::OutOfMemory);
    while (p < m_end) {
        Char c = *p;
        // At the top level the terminator is L'\0', which no ordinary character matches.
        if (c == terminator)
            return Status::Ok;
        if (IsBlank(c)) {
            ++p;
            continue;
        }
        switch (c) {
        case L'(': {
            // Looks past the matching ")" for "=>" to tell a parameter list from an ordinary
            // group.
            const Char* close = MatchBracket(p);
            if (close < m_end) {
                const Char* after = SkipBlanks(close + 1);
                if (after + 1 < m_end && after[0] == L'=' && after[1] == L'>') {
                    // "name(params) =>": the name just recorded belongs to the function.
                    const Char* start = p;
                    while (start > m_text && IsNameChar(start[-1]))
                        --start;
                    // The name's Name record is dropped only when it is the most recent record and
                    // starts exactly where the name starts.
                    if (start < p && !m_refs.empty() && m_refs.back().marker == start)
                        m_refs.pop_back();
                    BRM_TRY(FatArrow(start, close + 1, after + 2, p, terminator));
                    continue;
                }
            }
            // An ordinary group is scanned recursively. On return p is at ")" or m_end, and a
            // found ")" is stepped over.
            ++p;
            BRM_TRY(Scan(p, L')'));
            if (p < m_end)
                ++p;
            continue;
        }
        case L'[':
        case L'{':
            ++p;
            BRM_TRY(Scan(p, c == L'[' ? L']' : L'}'));
            if (p < m_end)
                ++p;
            continue;
        case L'.':
            // A '.' followed by a name character or '%' starts a member name, but not when a digit
            // follows, so ".5" stays a number. Member names get no record. Only a dynamic member
            // ("obj.a%i%") gets piece records, marked as member.
            if (p + 1 < m_end && (IsNameChar(p[1]) || p[1] == L'%') && !IsDigit(p[1])) {
                const Char* q = p + 1;
                while (q < m_end && IsNameChar(*q))
                    ++q;
                // Inside a %...% expression, a '%' after the name closes that expression instead
                // of starting a nested dynamic name.
                if (q < m_end && *q == L'%' && terminator != L'%') {
                    const Char* start = p + 1;
                    p = q;
                    BRM_TRY(ScanDynamic(start, p, true));
                } else {
                    p = q;
                }
                continue;
            }
            ++p;
            continue;
        case L'%':
            // A '%' with no name before it starts a dynamic name whose first piece is empty.
            BRM_TRY(ScanDynamic(p, p, false));
            continue;
        case L'"':
        case L'\'':
            BRM_TRY(ScanString(p));
            continue;
        default:
            break;
        }
        // Operator characters get no record; the lexer reads them from the text.
        if (IsExpressionDelimiter(c)) {
            ++p;
            continue;
        }
        // A digit run counts as a number only if it ends at a delimiter or at the end of the text.
        // When the float reading also ends at a delimiter and reaches further, it wins. For "1.5+"
        // the integer stops at '.' and the float at '+', so p moves to '+'. For a hex prefix the
        // float reading is skipped, leaving floatEnd at p.
        if (IsDigit(c)) {
            const Char* intEnd;
            ParseIntPrefix(p, &intEnd);
            bool hex = (c == L'0' && (p[1] == L'x' || p[1] == L'X') && p + 2 < m_end && IsHexDigit(p[2]));
            const Char* floatEnd = p;
            if (!hex) {
                ParseDoublePrefix(p, &floatEnd);
            }
            auto endsAtDelimiter = [this](const Char* e) { return e >= m_end || IsExpressionDelimiter(*e); };
            if (endsAtDelimiter(intEnd) && intEnd > p) {
                p = (floatEnd > intEnd && endsAtDelimiter(floatEnd)) ? floatEnd : intEnd;
                continue;
            }
            if (floatEnd > p && endsAtDelimiter(floatEnd)) {
                p = floatEnd;
                continue;
            }
            // Otherwise the text is a name (an object literal key such as 1a, or an invalid name).
        }
        const Char* nameStart = p;
        const Char* q = p;
        while (q < m_end && IsNameChar(*q))
            ++q;
        // A character that is not a name character (nor any case handled above) is an error.
        if (q == nameStart)
            return ReportLoadErrorMsg(Msg::IllegalCharInExpression, p);
        uint32_t length = static_cast<uint32_t>(q - nameStart);
        // A name directly followed by '%' is the first piece of a dynamic name, as in "arr%i%".
        if (q < m_end && *q == L'%' && terminator != L'%') {
            p = q;
            BRM_TRY(ScanDynamic(nameStart, p, false));
            continue;
        }
        const Char* after = SkipBlanks(q);
        // "name:" (but not "name:=") right after ',' or '{' is an object-literal key. It gets no
        // record; the lexer turns such text into a string. After '?' the colon belongs to a
        // ternary, so the name is recorded.
        if (after < m_end && *after == L':' && !(after + 1 < m_end && after[1] == L'=')) {
            const Char* before = PrevNonBlank(nameStart);
            if (before && (*before == L',' || *before == L'{')) {
                p = q;  // an object literal's property name
                continue;
            }
        }
        // "x => body" defines a function with the lone parameter x.
        if (after + 1 < m_end && after[0] == L'=' && after[1] == L'>') {
            BRM_TRY(FatArrow(nameStart, q, after + 2, p, terminator));
            continue;
        }
        RefType type = RefType::Name;
        uint8_t symbol = 0;
        // Reserved words are rejected here. Other word operators and true/false keep their own
        // record types, and every other name is a Name.
        if (MatchWordOperator(nameStart, length, type, symbol) && type == RefType::WordOperator &&
            symbol == SymReserved)
            return ReportLoadErrorMsg(Msg::UnexpectedReservedWord, nameStart);
        BRM_TRY(Add(nameStart, type, length, symbol));
        p = q;
    }
    return Status::Ok;
}

}  // namespace

// '.' and '%' count as delimiters, so a name ends before a member dot or a dynamic-name percent.
// Quotes are not delimiters.
bool IsExpressionDelimiter(Char c) {
    switch (c) {
    case L' ': case L'\t': case L'<': case L'>': case L'=': case L'/': case L'|': case L'^': case L',':
    case L'?': case L':': case L'*': case L'&': case L'~': case L'!': case L'(': case L')': case L'[':
    case L']': case L'{': case L'}': case L'%': case L'+': case L'-': case L'\n': case L'.':
        return true;
    case L'\r':  // a continuation line may leave a CR behind; it separates like a newline
        return true;
    default:
        return false;
    }
}

// True for every word MatchWordOperator knows, including true, false and the reserved words.
bool IsExpressionReservedWord(const Char* name, size_t length) {
    RefType type;
    uint8_t symbol;
    return MatchWordOperator(name, length, type, symbol);
}

Status ScanReferences(ArgRecord& arg, const bool* literalMap) {
    // arg.refs stays null when the text has no references.
    arg.refs = nullptr;
    Scanner scanner(arg.text, arg.length, literalMap);
    const Char* p = arg.text;
    // A stray closer at the top level is left for the compiler to report.
    while (p < arg.text + arg.length) {
        // A top-level Scan stops before the end only at a NUL character, which is then stepped
        // over.
        BRM_TRY(scanner.Scan(p, L'\0'));
        if (p < arg.text + arg.length)
            ++p;
    }
    if (scanner.m_refs.empty())
        return Status::Ok;
    size_t count = scanner.m_refs.size();
    // One extra entry is allocated to hold a terminator with a null marker. The lexer stops taking
    // records when it reaches that entry.
    auto* refs = static_cast<RefRecord*>(PoolAlloc((count + 1) * sizeof(RefRecord)));
    if (!refs)
        return ReportLoadErrorMsg(Msg::OutOfMemory);
    std::copy(scanner.m_refs.begin(), scanner.m_refs.end(), refs);
    refs[count] = RefRecord{nullptr, 0, RefType::Name, 0, 0, nullptr};
    arg.refs = refs;
    return Status::Ok;
}

namespace {

// Walks the text and the reference records in step, building infix tokens. At each position, a
// record that has been reached is taken first; otherwise blanks are skipped and Operator reads the
// character. Names are not resolved here: a variable token keeps its record and a null variable.
class Lexer {
public:
    Lexer(const ArgRecord& arg, std::vector<InfixToken>& out)
        : m_text(arg.text), m_end(arg.text + arg.length), m_refs(arg.refs), m_out(out) {}
    Status Run();

private:
    const Char* SkipBlanks(const Char* p) const {
        while (p < m_end && IsBlank(*p))
            ++p;
        return p;
    }
    // Decides between binary and prefix readings and triggers implicit concatenation. Any symbol
    // numbered below SymStackBottom counts as an operand, as do postfix operators, member access
    // and closers.
    bool AfterOperand() const {
        if (m_out.empty())
            return false;
        const InfixToken& t = m_out.back();
        uint32_t s = t.token.symbol;
        return s < SymStackBottom || s == SymPostIncrement || s == SymPostDecrement || s == SymMember ||
               s == SymCloseParen || s == SymCloseBracket || s == SymCloseBrace;
    }
    InfixToken& Emit(uint32_t symbol, const Char* pos, uint32_t flags = 0) {
        InfixToken t{};
        t.token.valueInt64 = 0;
        t.token.symbol = symbol;
        t.token.extraPtr = nullptr;
        t.position = pos;
        t.flags = flags;
        m_out.push_back(t);
        return m_out.back();
    }
    // An operand is about to start at pos: joins it to a preceding operand by implicit concatenation.
    Status OperandStart(const Char* pos) {
        if (!AfterOperand())
            return Status::Ok;
        if (pos > m_text && (pos[-1] == L' ' || pos[-1] == L'\t' || pos[-1] == L'\n' || pos[-1] == L'\r')) {
            Emit(SymConcat, pos);
            return Status::Ok;
        }
        return ReportLoadErrorMsg(Msg::MissingSpaceOrOperator, pos);
    }
    // The text is copied into the pool. extraPtr is then cleared so that the string token carries
    // no record.
    Status EmitString(const Char* text, size_t length, const Char* pos) {
        Char* copy = PoolStrDup(text, length);
        if (!copy)
            return ReportLoadErrorMsg(Msg::OutOfMemory);
        Emit(SymString, pos).token.SetString(copy, static_cast<int32_t>(length));
        m_out.back().token.extraPtr = nullptr;
        return Status::Ok;
    }
    // The site is pool memory, so it lives as long as the pool. A name is duplicated and interned
    // through Object::SharedName, and failure of either step is an OutOfMemory load error.
    Status NewSite(CallSite*& site, uint32_t flags, const Char* name = nullptr, size_t nameLength = 0) {
        site = static_cast<CallSite*>(PoolAlloc(sizeof(CallSite)));
        if (!site)
            return ReportLoadErrorMsg(Msg::OutOfMemory);
        *site = CallSite{nullptr, nullptr, flags, 0, nullptr, {}, nullptr};
        if (name) {
            const Char* copy = PoolStrDup(name, nameLength);
            site->memberName = copy ? Object::SharedName(copy) : nullptr;
            if (!site->memberName)
                return ReportLoadErrorMsg(Msg::OutOfMemory);
        }
        return Status::Ok;
    }
    Status Record(const RefRecord& rec, const Char*& p);
    Status Number(const Char*& p);
    Status Operator(const Char*& p);

    const Char* m_text;
    const Char* m_end;
    const RefRecord* m_refs;
    std::vector<InfixToken>& m_out;
};

Status Lexer::Record(const RefRecord& rec, const Char*& p) {
    const Char* pos = rec.marker;
    switch (rec.type) {
    case RefType::Name:
        BRM_TRY(OperandStart(pos));
        // The token points back to its record, and the variable is left null here.
        Emit(SymVariable, pos).token.extraPtr = const_cast<RefRecord*>(&rec);
        m_out.back().token.var = nullptr;
        m_out.back().token.varUsage = VarUsageRead;
        p = pos + rec.length;
        return Status::Ok;
    case RefType::String: {
        // The concatenation check and the token position both use the opening quote, one character
        // before the marker. p steps past the closing quote.
        BRM_TRY(OperandStart(pos - 1));
        BRM_TRY(EmitString(pos, rec.length, pos - 1));
        p = pos + rec.length + 1;
        const Char* q = SkipBlanks(p);
        if (q < m_end) {
            Char c = *q;
            // After a string, a lone +, -, *, &, ~ or ! is rejected. Only their "=" forms and "&&"
            // pass, so "x" + 1 fails and "x" != y is accepted.
            if (c == L'+' || c == L'-' || c == L'*' || c == L'&' || c == L'~' || c == L'!') {
                bool ok = (q + 1 < m_end && q[1] == L'=') || (c == L'&' && q + 1 < m_end && q[1] == L'&');
                if (!ok)
                    return ReportLoadErrorMsg(Msg::OperatorAfterString, q);
            }
        }
        return Status::Ok;
    }
    case RefType::LiteralPiece: {
        // A dynamic name becomes a parenthesized concatenation. "a%x%b" yields synthetic "(", "a",
        // DynamicConcat, x, DynamicConcat, "b", synthetic ")", then SymDynamic. Empty pieces add
        // no string.
        bool last = rec.symbol != 0;
        if (rec.pieceNumber == 1) {
            // A member piece follows '.', where the pieces form the member name, so no
            // concatenation check applies.
            bool member = pos > m_text && pos[-1] == L'.';
            if (!member)
                BRM_TRY(OperandStart(pos));
            Emit(SymOpenParen, pos, InfixSynthetic);
            if (rec.length) {
                BRM_TRY(EmitString(pos, rec.length, pos));
                if (!last)
                    Emit(SymDynamicConcat, pos + rec.length);
            }
        } else {
            if (rec.length) {
                Emit(SymDynamicConcat, pos);
                BRM_TRY(EmitString(pos, rec.length, pos));
            }
            if (!last)
                Emit(SymDynamicConcat, pos + rec.length);
        }
        // p moves past the piece and, unless it is the last piece, past the '%' that opens the
        // next expression.
        p = pos + rec.length + (last ? 0 : 1);
        return Status::Ok;
    }
    // End records have length 0, so p is not moved.
    case RefType::DynamicEnd:
        Emit(SymCloseParen, pos, InfixSynthetic);
        Emit(SymDynamic, pos).token.varUsage = VarUsageRead;
        m_out.back().token.pointer = nullptr;
        return Status::Ok;
    case RefType::DynamicMemberEnd: {
        Emit(SymCloseParen, pos, InfixSynthetic);
        // A '(' directly after a dynamic member name makes it a call rather than a get.
        bool call = pos < m_end && *pos == L'(';
        CallSite* site;
        BRM_TRY(NewSite(site, (call ? CallInvoke : CallGet) | CallDynamicName));
        Emit(call ? SymCall : SymMember, pos).token.extraPtr = site;
        return Status::Ok;
    }
    case RefType::WordOperator:
        p = pos + rec.length;
        switch (rec.symbol) {
        case SymMissing:
            BRM_TRY(OperandStart(pos));
            Emit(SymMissing, pos);
            return Status::Ok;
        // Super must be followed directly by '(' or, after blanks, by '.' or '['. The method comes
        // from BindScope when that is set, otherwise from LoadingFunc, and it must have an owner.
        case SymSuper: {
            const Char* q = SkipBlanks(p);
            bool ok = (p < m_end && *p == L'(') || (q < m_end && (*q == L'.' || *q == L'['));
            if (!ok)
                return ReportLoadErrorMsg(Msg::SyntaxError, pos);
            UserFunc* method = BindScope() ? BindScope() : LoadingFunc();
            if (!method || !method->owner)
                return ReportLoadErrorMsg(Msg::SuperOutsideClass, pos);
            BRM_TRY(OperandStart(pos));
            // The method travels with the marker: its owner says where the search starts, its hidden
            // first parameter holds `this` of the running call.
            Emit(SymSuper, pos).token.pointer = method;
            return Status::Ok;
        }
        case SymIsSet: {
            // IsSet must be followed directly by '('. It becomes a call token bound to IsSetFunc,
            // and the '(' is then lexed as an ordinary parenthesis.
            if (p >= m_end || *p != L'(')
                return ReportLoadErrorF(pos, Msg::MissingChar, L'(');
            BRM_TRY(OperandStart(pos));
            CallSite* site;
            BRM_TRY(NewSite(site, CallInvoke));
            site->func = IsSetFunc();
            Emit(SymCall, pos).token.extraPtr = site;
            return Status::Ok;
        }
        default:
            // or, and, not and is become plain operator tokens with their symbols.
            Emit(rec.symbol, pos);
            return Status::Ok;
        }
    case RefType::TrueFalse:
        BRM_TRY(OperandStart(pos));
        // true becomes integer 1 and false becomes integer 0.
        Emit(SymInteger, pos).token.SetInteger(rec.symbol);
        p = pos + rec.length;
        return Status::Ok;
    case RefType::FatArrow:
        BRM_TRY(OperandStart(pos));
        // The token is already bound to the variable FatArrow stored, and p skips the header and
        // body together.
        Emit(SymVariable, pos).token.SetVar(rec.var);
        p = pos + rec.length;
        return Status::Ok;
    }
    return Status::Ok;
}

// Accepts an optional sign. The float reading is used when it reaches past the integer reading and
// ends at a delimiter, so "2.5" is a float and "3" an integer (equal ends). A hex literal is
// always read as an integer.
Status Lexer::Number(const Char*& p) {
    const Char* start = p;
    const Char* digits = (*p == L'-' || *p == L'+') ? p + 1 : p;
    bool hex = digits[0] == L'0' && (digits[1] == L'x' || digits[1] == L'X') && digits + 2 < m_end &&
               IsHexDigit(digits[2]);
    const Char* intEnd;
    int64_t value = ParseIntPrefix(start, &intEnd);
    const Char* floatEnd = start;
    double d = 0.0;
    if (!hex) {
        d = ParseDoublePrefix(start, &floatEnd);
    }
    auto endsAtDelimiter = [this](const Char* e) { return e >= m_end || IsExpressionDelimiter(*e); };
    if (floatEnd > intEnd && endsAtDelimiter(floatEnd)) {
        Emit(SymFloat, start).token.SetFloat(d);
        p = floatEnd;
        return Status::Ok;
    }
    if (intEnd > digits && endsAtDelimiter(intEnd)) {
        const Char* q = SkipBlanks(intEnd);
        // A plain integer directly after '{' or ',' and before ':' (not ':=') is a key, so {1: x}
        // stores "1" as a string.
        bool key = q < m_end && *q == L':' && !(q + 1 < m_end && q[1] == L'=') && !m_out.empty() &&
                   (m_out.back().token.symbol == SymOpenBrace || m_out.back().token.symbol == SymComma);
        if (key)
            BRM_TRY(EmitString(start, intEnd - start, start));
        else
            Emit(SymInteger, start).token.SetInteger(value);
        p = intEnd;
        return Status::Ok;
    }
    // Text starting with '.' or '-' that is not a number is an error. A digit start falls back to
    // a property name.
    if (*start == L'.' || *start == L'-')
        return ReportLoadErrorMsg(Msg::SyntaxError, start);
    // A property name that begins with a digit ({1a: x}).
    const Char* q = start;
    while (q < m_end && IsNameChar(*q))
        ++q;
    BRM_TRY(EmitString(start, q - start, start));
    p = q;
    return Status::Ok;
}

Status Lexer::Operator(const Char*& p) {
    const Char* pos = p;
    Char c = *p;
    auto next = [&](int i) -> Char { return p + i < m_end ? p[i] : L'\0'; };
    uint32_t sym;
    int len = 1;
    // Several cases depend on this: '&' as bit-and or reference, '+'/'-' as binary or prefix,
    // "++"/"--" as post or pre.
    bool after = AfterOperand();
    switch (c) {
    case L'!':
        if (next(1) == L'=' && next(2) == L'=') sym = SymStrictNotEqual, len = 3;
        else if (next(1) == L'=') sym = SymNotEqual, len = 2;
        else sym = SymLogicalNot;
        break;
    case L'&':
        if (next(1) == L'&') sym = SymAnd, len = 2;
        else if (next(1) == L'=') sym = SymBitAndAssign, len = 2;
        else sym = after ? SymBitAnd : SymReference;
        break;
    case L'(':
        // "f (x)" with a blank gets a concatenation before the group; "f(x)" gets only the
        // parenthesis.
        if (after && pos > m_text && IsBlank(pos[-1]))
            Emit(SymConcat, pos);
        sym = SymOpenParen;
        break;
    case L')': sym = SymCloseParen; break;
    case L']': sym = SymCloseBracket; break;
    case L'}': sym = SymCloseBrace; break;
    case L',': sym = SymComma; break;
    case L'*':
        if (next(1) == L'*') sym = SymPower, len = 2;
        else if (next(1) == L'=') sym = SymMultiplyAssign, len = 2;
        else sym = SymMultiply;
        break;
    case L'+':
        if (next(1) == L'=') sym = SymAddAssign, len = 2;
        else if (next(1) == L'+') sym = after ? SymPostIncrement : SymPreIncrement, len = 2;
        else sym = after ? SymAdd : SymUnaryPlus;
        break;
    case L'-':
        if (next(1) == L'=') sym = SymSubtractAssign, len = 2;
        else if (next(1) == L'-') sym = after ? SymPostDecrement : SymPreDecrement, len = 2;
        else if (after) sym = SymSubtract;
        else if (IsDigit(next(1)) || (next(1) == L'.' && IsDigit(next(2)))) {
            // A negative literal, unless a power follows: -2**2 is -(2**2).
            const Char* q = p + 1;
            // The number after the sign is lexed as a trial to look for "**", and the trial tokens
            // are then dropped. For "-2**2" the result is SymNegate followed by 2**2. For "-2+1"
            // the number is lexed again from the sign, giving the integer -2.
            std::vector<InfixToken>::size_type before = m_out.size();
            BRM_TRY(Number(q));
            const Char* r = SkipBlanks(q);
            if (r + 1 < m_end && r[0] == L'*' && r[1] == L'*') {
                m_out.resize(before);
                sym = SymNegate;
                break;
            }
            m_out.resize(before);
            BRM_TRY(Number(p));
            return Status::Ok;
        } else sym = SymNegate;
        break;
    case L'/':
        if (next(1) == L'/' && next(2) == L'=') sym = SymFloorDivideAssign, len = 3;
        else if (next(1) == L'/') sym = SymFloorDivide, len = 2;
        else if (next(1) == L'=') sym = SymDivideAssign, len = 2;
        else sym = SymDivide;
        break;
    case L':':
        if (next(1) == L'=') sym = SymAssign, len = 2;
        else sym = SymColon;
        break;
    case L'<':
        if (next(1) == L'<' && next(2) == L'=') sym = SymShiftLeftAssign, len = 3;
        else if (next(1) == L'<') sym = SymShiftLeft, len = 2;
        else if (next(1) == L'=') sym = SymLessOrEqual, len = 2;
        else sym = SymLess;
        break;
    case L'=':
        if (next(1) == L'=') sym = SymStrictEqual, len = 2;
        else sym = SymEqual;
        break;
    case L'>':
        if (next(1) == L'>' && next(2) == L'>' && next(3) == L'=') sym = SymShiftRightLogicalAssign, len = 4;
        else if (next(1) == L'>' && next(2) == L'>') sym = SymShiftRightLogical, len = 3;
        else if (next(1) == L'>' && next(2) == L'=') sym = SymShiftRightAssign, len = 3;
        else if (next(1) == L'>') sym = SymShiftRight, len = 2;
        else if (next(1) == L'=') sym = SymGreaterOrEqual, len = 2;
        else sym = SymGreater;
        break;
    case L'?': {
        bool variable = !m_out.empty() &&
                        (m_out.back().token.symbol == SymVariable || m_out.back().token.symbol == SymDynamic);
        if (next(1) == L'?') {
            if (!variable)
                return ReportLoadErrorMsg(Msg::SyntaxError, pos);
            m_out.back().token.varUsage = VarUsageMaybeUnset;
            sym = SymCoalesce, len = 2;
            break;
        }
        const Char* q = SkipBlanks(p + 1);
        if (variable && q < m_end && (*q == L')' || *q == L',' || *q == L']' || *q == L'}' || *q == L':')) {
            m_out.back().token.varUsage = VarUsageMaybeUnset;
            p += 1;
            return Status::Ok;
        }
        sym = SymQuestion;
        break;
    }
    case L'[': {
        CallSite* site;
        // "obj.prop[args]" with non-empty brackets turns the member token into a call. The bracket
        // shares its site. Empty brackets take the ordinary path.
        if (!m_out.empty() && m_out.back().token.symbol == SymMember && SkipBlanks(p + 1) < m_end &&
            *SkipBlanks(p + 1) != L']') {
            // obj.prop[args]: the member access becomes a get with parameters.
            m_out.back().token.symbol = SymCall;
            site = static_cast<CallSite*>(m_out.back().token.extraPtr);
            Emit(SymOpenBracket, pos, InfixParamProperty).token.extraPtr = site;
            p += 1;
            return Status::Ok;
        }
        // After an operand, '[' is an indexing get; otherwise it starts an array literal.
        BRM_TRY(NewSite(site, after ? CallGet : (CallInvoke | CallArrayLiteral)));
        Emit(SymOpenBracket, pos).token.extraPtr = site;
        p += 1;
        return Status::Ok;
    }
    case L'{': {
        // A '{' directly after an operand is an error; elsewhere it starts an object literal.
        if (after)
            return ReportLoadErrorF(pos, Msg::UnexpectedChar, L'{');
        CallSite* site;
        BRM_TRY(NewSite(site, CallInvoke | CallObjectLiteral));
        Emit(SymOpenBrace, pos).token.extraPtr = site;
        p += 1;
        return Status::Ok;
    }
    case L'^':
        if (next(1) == L'=') sym = SymBitXorAssign, len = 2;
        else sym = SymBitXor;
        break;
    case L'|':
        if (next(1) == L'|') sym = SymOr, len = 2;
        else if (next(1) == L'=') sym = SymBitOrAssign, len = 2;
        else sym = SymBitOr;
        break;
    case L'~':
        if (next(1) == L'=') {
            // A plain call of the built-in with the two operands as its arguments: haystack, pattern.
            CallSite* site;
            // The site is fixed as a two-argument call to RegExMatchFunc before any operands are
            // known.
            BRM_TRY(NewSite(site, CallInvoke));
            site->func = RegExMatchFunc();
            if (!site->func)
                return ReportLoadErrorMsg(Msg::OutOfMemory, pos);
            site->paramCount = 2;
            Emit(SymRegExMatch, pos).token.extraPtr = site;
            p += 2;
            return Status::Ok;
        }
        sym = SymBitNot;
        break;
    case L'.': {
        Char n = next(1);
        if (n == L'=') {
            sym = SymConcatAssign, len = 2;
            break;
        }
        // A '.' followed by a blank is concatenation only when a blank precedes it and tokens
        // exist, as in "a . b".
        if (n == L' ' || n == L'\t' || n == L'\n' || n == L'\r') {
            if (!m_out.empty() && pos > m_text && IsBlank(pos[-1])) {
                sym = SymConcat;
                break;
            }
            return ReportLoadErrorMsg(Msg::SyntaxError, pos);
        }
        // Without an operand before it, ".5" is a number and anything else is an error.
        if (!after) {
            if (IsDigit(n))
                return Number(p);
            return ReportLoadErrorMsg(Msg::SyntaxError, pos);
        }
        // Only the '.' is consumed; the name's pieces follow as member-marked records.
        if (n == L'%') {  // .%expr%: the dynamic pieces follow
            p += 1;
            return Status::Ok;
        }
        const Char* q = p + 1;
        while (q < m_end && IsNameChar(*q))
            ++q;
        if (q == p + 1)
            return ReportLoadErrorMsg(Msg::SyntaxError, pos);
        if (q < m_end && *q == L'%') {  // .name%expr%: a dynamic name whose first piece is `name`
            p += 1;
            return Status::Ok;
        }
        // The member name must end at a delimiter, so a quote directly after it is an error.
        if (q < m_end && !IsExpressionDelimiter(*q))
            return ReportLoadErrorMsg(Msg::IllegalCharInExpression, q);
        // A '(' directly after the name makes the site a CallInvoke with that name as memberName;
        // otherwise it is a get.
        bool call = q < m_end && *q == L'(';
        CallSite* site;
        BRM_TRY(NewSite(site, call ? CallInvoke : CallGet, p + 1, q - (p + 1)));
        Emit(call ? SymCall : SymMember, pos).token.extraPtr = site;
        p = q;
        return Status::Ok;
    }
    case L'%':  // the closing % of a dynamic name; its pieces came from the records
        p += 1;
        return Status::Ok;
    default:
        // Numbers have no records, so they arrive here and are checked for concatenation first.
        if (IsDigit(c)) {
            BRM_TRY(OperandStart(pos));
            return Number(p);
        }
        // Name text without a record reaches here only as an object-literal key, which the scanner
        // skipped.
        if (IsNameChar(c)) {
            // Text without a record: an object literal's property name.
            const Char* q = p;
            while (q < m_end && IsNameChar(*q))
                ++q;
            BRM_TRY(EmitString(p, q - p, p));
            p = q;
            return Status::Ok;
        }
        return ReportLoadErrorMsg(Msg::IllegalCharInExpression, pos);
    }
    Emit(sym, pos);
    p += len;
    return Status::Ok;
}

Status Lexer::Run() {
    m_out.clear();
    m_out.reserve(128);
    const RefRecord* rec = m_refs;
    const Char* p = m_text;
    for (;;) {
        // A string's record marks its content; the lexer meets the opening quote first.
        if (rec && rec->marker && rec->marker - (rec->type == RefType::String ? 1 : 0) <= p) {
            const RefRecord& r = *rec++;
            BRM_TRY(Record(r, p));
            continue;
        }
        if (p < m_end && IsBlank(*p)) {
            ++p;
            continue;
        }
        if (p >= m_end)
            break;
        BRM_TRY(Operator(p));
    }
    // SymEnd is placed at the end of the text.
    Emit(SymEnd, m_end);
    return Status::Ok;
}

}  // namespace

Status LexExpression(const ArgRecord& arg, std::vector<InfixToken>& out) {
    // out is cleared by Run, and any bad_alloc from the vector becomes an OutOfMemory load error.
    try {
        Lexer lexer(arg, out);
        return lexer.Run();
    } catch (const std::bad_alloc&) {
        return ReportLoadErrorMsg(Msg::OutOfMemory);
    }
}

}  // namespace brm
