// The postfix compiler: reorders infix tokens by precedence (a shunting-yard pass with call-site records),
// rewrites property targets of assignments into get/set calls, then binds and validates the result.
#include "expr/Compiler.h"
#include <array>
#include <deque>
#include <vector>
#include "base/Pool.h"
#include "exec/GlobalVars.h"
#include "exec/Scope.h"
#include "expr/Conversions.h"
#include "expr/Tokenizer.h"
#include "expr/Var.h"
#include "loader/Directives.h"
#include "loader/LoadError.h"
#include "objects/BuiltInFunctions.h"
#include "objects/ClassInit.h"
#include "objects/Func.h"
#include "base/ScriptHost.h"

namespace brm {

namespace {

// One row per symbol. Precedence drives the pop loops in Run, kind drives ExpressionValidate's
// stack simulation, and text and name serve OperatorText and OperatorName, which DumpPostfix uses.
struct OperatorInfo {
    uint8_t precedence;
    OpKind kind;
    const Char* text;
    const Char* name;
};

// Built at compile time. Every row starts with precedence 0, kind Reserved and empty strings, so a
// symbol without a row never outranks anything in a pop loop. Symbols below SymFirstOperator get
// only a name. The BRM_OPERATORS rows then fill in each operator's precedence, kind, text and
// name.
constexpr std::array<OperatorInfo, kSymbolCount> MakeOperatorTable() {
    std::array<OperatorInfo, kSymbolCount> t{};
    for (auto& e : t)
        e = OperatorInfo{0, OpKind::Reserved, L"", L""};
    const Char* operandNames[] = {L"String", L"Integer", L"Float", L"Missing", L"Variable",
                                  L"Object", L"Dynamic", L"Super", L"StackBottom"};
    for (int i = 0; i < static_cast<int>(SymFirstOperator); ++i)
        t[i].name = operandNames[i];
#define BRM_OP_ROW(sym, nm, txt, prec, knd) t[sym] = OperatorInfo{prec, OpKind::knd, txt, L## #nm};
    BRM_OPERATORS(BRM_OP_ROW)
#undef BRM_OP_ROW
    t[SymEnd].name = L"End";
    return t;
}
// The table is constexpr, so OperatorPrecedence and the other lookups only read it.
constexpr std::array<OperatorInfo, kSymbolCount> kOperators = MakeOperatorTable();
// Both precedences are odd. In Run, an odd precedence p makes an operator pop only entries of
// precedence p+1 or more. That makes it right-associative: for a ** b ** c, the first ** (73)
// stays on the stack, because the second one needs 74.
static_assert(kOperators[SymPower].precedence == 73 && kOperators[SymAssign].precedence == 7);

// Compiler-local InfixToken flags.
constexpr uint32_t InfixConsumed = 0x100;    // the token was rewritten away
// AfterOperand treats such a token as ending an operand. A following "(" or "[" is then a call or
// an index on the member's value, not grouping or an array literal.
constexpr uint32_t InfixWasMember = 0x200;   // a member access turned into its call token: still an operand

// Relies on the operand symbols coming first in the enum, up to SymSuper. SymStackBottom comes
// after it and is not an operand.
inline bool IsOperand(uint32_t s) { return s <= SymSuper; }
inline bool IsOpener(uint32_t s) { return s == SymOpenParen || s == SymOpenBracket || s == SymOpenBrace; }
inline bool IsCloser(uint32_t s) { return s == SymCloseParen || s == SymCloseBracket || s == SymCloseBrace; }
// Relies on every assignment symbol lying between SymAssign and SymConcatAssign in the enum.
inline bool IsAssignment(uint32_t s) { return s >= SymAssign && s <= SymConcatAssign; }
inline bool IsPrefix(uint32_t s) { return (s >= SymNot && s <= SymBitNot) || s == SymPreIncrement || s == SymPreDecrement; }
inline bool IsVarLike(uint32_t s) { return s == SymVariable || s == SymDynamic; }

// True when the previous token finished an operand: a value, a closer, a postfix ++/--, or a
// member access. Run uses it to tell a call "(" from grouping, an index "[" from an array literal,
// and a prefix operator from a binary one. At the start of the expression (null) it is false.
inline bool AfterOperand(const InfixToken* prev) {
    if (!prev)
        return false;
    uint32_t s = prev->token.symbol;
    return IsOperand(s) || s == SymPostIncrement || s == SymPostDecrement || s == SymMember || IsCloser(s) ||
           (prev->flags & InfixWasMember);
}

// Used to demand that an operand follows a binary operator, a comma operator, a colon or "?".
inline bool StartsOperand(uint32_t s) {
    return IsOperand(s) || IsOpener(s) || s == SymCall || IsPrefix(s);
}

inline CallSite* SiteOf(const InfixToken& t) { return static_cast<CallSite*>(t.token.extraPtr); }

// A member access or index read whose site has no known function and is not an array or object
// literal. Only these can be rewritten into a set when an assignment, ++ or -- follows.
inline bool IsGetCall(const InfixToken& t) {
    if (t.token.symbol != SymCall)
        return false;
    const CallSite* site = SiteOf(t);
    return site && (site->flags & CallKindMask) == CallGet && !site->func &&
           !(site->flags & (CallArrayLiteral | CallObjectLiteral));
}

// Entries hold pointers into m_in, so m_in must not grow while Run is working. Synthesised tokens
// live in a deque, whose push_back keeps existing element addresses valid. m_site is the call site
// whose argument list is open; each opener saves the previous one, and its closer restores it.
class PostfixCompiler {
public:
    PostfixCompiler(std::vector<InfixToken>& in) : m_in(in) {}
    Status Run();
    std::vector<InfixToken> m_out;

private:
    struct Entry {
        InfixToken* tok;
        CallSite* savedSite;
        int outIndex;  // jump operators: their copy in the output
    };

    // The null token of the bottom sentinel maps to SymStackBottom. The loops stop there, because
    // that symbol has no table row and so precedence 0.
    uint32_t TopSymbol() const { return m_stack.back().tok ? m_stack.back().tok->token.symbol : SymStackBottom; }
    Status Error(Msg id, const Char* pos) { return ReportLoadErrorMsg(id, pos); }
    InfixToken& Synth(uint32_t symbol, const Char* pos, void* extraPtr = nullptr) {
        InfixToken t{};
        t.token.valueInt64 = 0;
        t.token.symbol = symbol;
        t.token.extraPtr = extraPtr;
        t.position = pos;
        m_synth.push_back(t);
        return m_synth.back();
    }
    void Output(const InfixToken& t) { m_out.push_back(t); }
    void OutputSymbol(uint32_t symbol, const Char* pos, void* extraPtr = nullptr) {
        InfixToken t{};
        t.token.valueInt64 = 0;
        t.token.symbol = symbol;
        t.token.extraPtr = extraPtr;
        t.position = pos;
        m_out.push_back(t);
    }
    void OutputInteger(int64_t v, const Char* pos) {
        OutputSymbol(SymInteger, pos);
        m_out.back().token.SetInteger(v);
    }
    // Allocates the copy from the pool. The get and the set of one target then carry separate
    // flags (CallKeepTarget on the get, CallSet on the original). Reports "Out of memory." when
    // the pool fails.
    Status CopySite(const CallSite* from, CallSite*& to) {
        to = static_cast<CallSite*>(PoolAlloc(sizeof(CallSite)));
        if (!to)
            return Error(Msg::OutOfMemory, nullptr);
        *to = *from;
        return Status::Ok;
    }
    Status Pop(InfixToken* next);
    Status PopGetCall(InfixToken& call, InfixToken* next);
    Status CloseArgument(InfixToken& t, const InfixToken* prev);

    std::vector<InfixToken>& m_in;
    std::vector<Entry> m_stack;
    std::deque<InfixToken> m_synth;
    CallSite* m_site = nullptr;
};

// A get call (member access or index) about to be output: an assignment, ++ or -- that follows turns it
// into a get (keeping the target) and a set of the same member.
Status PostfixCompiler::PopGetCall(InfixToken& call, InfixToken* next) {
    // The get call has already been popped from the stack. What follows it in the source (next)
    // decides whether it is emitted as a read, a set, or a get/modify/set sequence.
    CallSite* site = SiteOf(call);
    uint32_t n = next ? next->token.symbol : SymEnd;
    // Plain assignment: the site itself becomes a set taking one more parameter, the value. The
    // assignment token carries the site, so Pop's default branch later emits the call in place of
    // the assignment. For a.b := 1 this gives a 1 Set.b.
    if (n == SymAssign) {
        site->flags = (site->flags & ~CallKindMask) | CallSet;
        site->paramCount++;
        next->token.extraPtr = site;
        return Status::Ok;
    }
    // Compound assignment: a get copy with CallKeepTarget leaves the target and its arguments on
    // the stack for the set. Pop later emits the binary operator and the set. For a.b += 2 this
    // gives a Get.b+keep 2 Add Set.b.
    if (IsAssignment(n)) {
        CallSite* get;
        BRM_TRY(CopySite(site, get));
        get->flags |= CallKeepTarget;
        OutputSymbol(SymCall, call.position, get);
        site->flags = (site->flags & ~CallKindMask) | CallSet;
        site->paramCount++;
        next->token.extraPtr = site;
        return Status::Ok;
    }
    bool post = n == SymPostIncrement || n == SymPostDecrement;
    Entry* prefix = nullptr;
    // A prefix ++/-- applies only when this get ends the operand. A following ".", call or opener
    // would continue the chain. The entry now on top, just under the popped call, must be the
    // prefix operator. The size check skips the bottom sentinel.
    if (!post && m_stack.size() > 1 && n != SymMember && n != SymCall && !IsOpener(n)) {
        uint32_t under = TopSymbol();
        if (under == SymPreIncrement || under == SymPreDecrement)
            prefix = &m_stack.back();
    }
    // Neither assigned nor stepped: the get is emitted as an ordinary read.
    if (!post && !prefix) {
        Output(call);
        return Status::Ok;
    }
    // The step is +1 for an increment and -1 for a decrement, whichever side the operator is on.
    int64_t step = (post ? n == SymPostIncrement : prefix->tok->token.symbol == SymPreIncrement) ? 1 : -1;
    CallSite* get;
    BRM_TRY(CopySite(site, get));
    get->flags |= CallKeepTarget;
    OutputSymbol(SymCall, call.position, get);
    OutputInteger(step, call.position);
    OutputSymbol(SymAdd, call.position);
    site->flags = (site->flags & ~CallKindMask) | CallSet;
    site->paramCount++;
    OutputSymbol(SymCall, call.position, site);
    // Postfix: subtracting the step again gives back the old value as the result, while the
    // property keeps the new one. For a.b++ this gives a Get.b+keep 1 Add Set.b 1 Subtract. The ++
    // token is then marked consumed so Run skips it.
    if (post) {
        OutputInteger(step, call.position);
        OutputSymbol(SymSubtract, call.position);
        next->flags |= InfixConsumed;
    } else {
        // Prefix: the result of the set is the new value. The ++/-- entry stays on the stack but
        // returns without output when popped.
        prefix->tok->flags |= InfixConsumed;
    }
    return Status::Ok;
}

// Pops the top entry and emits what it stands for. Some entries turn into other symbols, patch
// earlier output, or fail with a load error.
Status PostfixCompiler::Pop(InfixToken* next) {
    Entry e = m_stack.back();
    m_stack.pop_back();
    InfixToken& t = *e.tok;
    uint32_t s = t.token.symbol;
    switch (s) {
    // The jump token was output when pushed. Its target becomes the last token of its right
    // operand. If nothing has been output since the jump, that operand is missing. For x || y the
    // output is x Or y, and Or's extra is 2.
    case SymColon:
    case SymCoalesce:
    case SymOr:
    case SymAnd: {
        int target = static_cast<int>(m_out.size()) - 1;
        if (target == e.outIndex)
            return Error(Msg::MissingOperand, t.position);
        m_out[e.outIndex].token.extra = static_cast<uint32_t>(target);
        return Status::Ok;
    }
    // Run replaces a ?'s entry with its colon, so a ? that is still popped never got one.
    case SymQuestion:
        return Error(Msg::QuestionMissingColon, t.position);
    case SymRegExMatch:
        OutputSymbol(SymCall, t.position, t.token.extraPtr);
        return Status::Ok;
    case SymDynamicConcat:
        OutputSymbol(SymConcat, t.position);
        return Status::Ok;
    // & needs a variable token just before it, which is marked as a reference. After an assignment
    // or prefix ++/-- the & token itself is emitted and applied to that result.
    case SymReference: {
        uint32_t last = m_out.empty() ? SymEnd : m_out.back().token.symbol;
        if (IsVarLike(last)) {
            m_out.back().token.varUsage = VarUsageReference;
            return Status::Ok;
        }
        if (IsAssignment(last) || last == SymPreIncrement || last == SymPreDecrement) {
            Output(t);
            return Status::Ok;
        }
        return Error(Msg::ReferenceNeedsVariable, t.position);
    }
    // A consumed prefix was already expanded into a get/add/set by PopGetCall.
    case SymPreIncrement:
    case SymPreDecrement: {
        if (t.flags & InfixConsumed)
            return Status::Ok;
        uint32_t last = m_out.empty() ? SymEnd : m_out.back().token.symbol;
        if (IsVarLike(last))
            m_out.back().token.varUsage = VarUsageAssignTarget;
        else if (!(IsAssignment(last) || last == SymPreIncrement || last == SymPreDecrement))
            return Error(Msg::InvalidAssignment, t.position);
        Output(t);
        return Status::Ok;
    }
    case SymCall: {
        CallSite* site = SiteOf(t);
        // IsSet takes exactly one argument, and it must be a variable or dynamic reference. That
        // token is marked so that binding does not treat it as a read of an unset variable.
        if (site->func && site->func == IsSetFunc()) {
            uint32_t last = m_out.empty() ? SymEnd : m_out.back().token.symbol;
            if (site->paramCount != 1 || !IsVarLike(last))
                return Error(Msg::IsSetNeedsVariable, t.position);
            m_out.back().token.varUsage = VarUsageIsSetArg;
        }
        if (IsGetCall(t))
            return PopGetCall(t, next);
        Output(t);
        return Status::Ok;
    }
    default:
        // An assignment that PopGetCall linked to a property set. Compound forms emit their binary
        // operator first (for example, += emits Add), then the set call.
        if (IsAssignment(s) && t.token.extraPtr) {
            if (s != SymAssign)
                OutputSymbol(BinaryOfCompound(s), t.position);
            OutputSymbol(SymCall, t.position, t.token.extraPtr);
            return Status::Ok;
        }
        Output(t);
        return Status::Ok;
    }
}

// A comma or closer ends an argument of the current call site.
Status PostfixCompiler::CloseArgument(InfixToken& t, const InfixToken* prev) {
    // An argument is empty when the previous token is the opener or a comma. An empty slot before
    // a comma counts as a Missing parameter. A closer straight after the opener or a comma adds
    // nothing, so f() has 0 parameters and f(a,) has 1.
    uint32_t s = t.token.symbol;
    uint32_t p = prev ? prev->token.symbol : SymEnd;
    bool empty = IsOpener(p) || p == SymComma;
    if (empty) {
        if (s == SymComma) {
            OutputSymbol(SymMissing, t.position);
            m_site->paramCount++;
        }
        return Status::Ok;
    }
    m_site->paramCount++;
    // In an object literal the colon counts each key, so after each value the count must be even.
    // In {x: 1}, the colon makes it 1 and the close makes it 2. In {1}, the close makes it 1,
    // which is odd, so the name is reported missing.
    if ((m_site->flags & CallObjectLiteral) && (m_site->paramCount & 1))
        return Error(Msg::MissingPropertyName, t.position);
    return Status::Ok;
}

Status PostfixCompiler::Run() {
    // The output is at most a few tokens longer than the input, from the get/set expansions, so
    // reserving avoids most reallocation.
    m_out.reserve(m_in.size() + 8);
    m_stack.push_back(Entry{nullptr, nullptr, -1});
    for (size_t i = 0; i < m_in.size(); ++i) {
        InfixToken& t = m_in[i];
        InfixToken* prev = i ? &m_in[i - 1] : nullptr;
        InfixToken* next = i + 1 < m_in.size() ? &m_in[i + 1] : nullptr;
        uint32_t s = t.token.symbol;
        // Operands go straight to the output. Only operators wait on the stack.
        if (IsOperand(s)) {
            Output(t);
            continue;
        }
        switch (s) {
        // A member access binds like a call. It is turned into a call entry marked InfixWasMember
        // and stays on the stack. The following token then decides, when it is popped, whether it
        // is a read or a set.
        case SymMember:
            while (TopSymbol() != SymStackBottom && OperatorPrecedence(TopSymbol()) >= 86)
                BRM_TRY(Pop(&t));
            t.token.symbol = SymCall;
            t.flags |= InfixWasMember;
            m_stack.push_back(Entry{&t, nullptr, -1});
            continue;
        case SymCall:
            while (TopSymbol() != SymStackBottom && OperatorPrecedence(TopSymbol()) >= 86)
                BRM_TRY(Pop(&t));
            m_stack.push_back(Entry{&t, nullptr, -1});
            // An explicit call token followed by an opener opens that call's argument list. The
            // opener entry saves the outer site, and the opener is skipped here.
            if (next && IsOpener(next->token.symbol)) {
                m_stack.push_back(Entry{next, m_site, -1});
                m_site = SiteOf(t);
                ++i;
            }
            continue;
        case SymOpenParen:
            // "(" after an operand calls the preceding value. The new pooled site is an Invoke
            // with no parameters yet, and a synthesised call entry sits under the paren. Synthetic
            // parens and parens at the start of an operand are grouping. With m_site null, commas
            // inside them act as the comma operator.
            if (AfterOperand(prev) && !(t.flags & InfixSynthetic)) {
                while (TopSymbol() != SymStackBottom && OperatorPrecedence(TopSymbol()) >= 86)
                    BRM_TRY(Pop(&t));
                auto* site = static_cast<CallSite*>(PoolAlloc(sizeof(CallSite)));
                if (!site)
                    return Error(Msg::OutOfMemory, nullptr);
                *site = CallSite{nullptr, nullptr, CallInvoke, 0, nullptr, {}, nullptr};
                m_stack.push_back(Entry{&Synth(SymCall, t.position, site), nullptr, -1});
                m_stack.push_back(Entry{&t, m_site, -1});
                m_site = site;
            } else {
                m_stack.push_back(Entry{&t, m_site, -1});
                m_site = nullptr;
            }
            continue;
        case SymOpenBracket:
        case SymOpenBrace:
            // "[" after an operand indexes it; elsewhere it opens an array literal. "{" always
            // opens a literal. Either way, the site comes from the token's extraPtr.
            if (s == SymOpenBracket && AfterOperand(prev)) {
                while (TopSymbol() != SymStackBottom && OperatorPrecedence(TopSymbol()) >= 86)
                    BRM_TRY(Pop(&t));
            }
            m_stack.push_back(Entry{&t, m_site, -1});
            m_site = SiteOf(t);
            continue;
        case SymComma:
        case SymCloseParen:
        case SymCloseBracket:
        case SymCloseBrace: {
            // A comma pops only operators that bind at least as tightly as the comma. A closer
            // pops everything down to its opener.
            while (!IsOpener(TopSymbol()) && TopSymbol() != SymStackBottom &&
                   (s != SymComma || OperatorPrecedence(TopSymbol()) >= OperatorPrecedence(SymComma)))
                BRM_TRY(Pop(&t));
            bool siteOpener = m_site && IsOpener(TopSymbol());
            if (siteOpener) {
                BRM_TRY(CloseArgument(t, prev));
                if (s == SymComma)
                    continue;
            } else {
                // Outside a call's argument list, "()" and a comma straight after "(" or another
                // comma have nothing to group or separate.
                uint32_t p = prev ? prev->token.symbol : SymEnd;
                if (p == SymOpenParen || p == SymComma)
                    return Error(Msg::SyntaxError, t.position);
                if (s == SymComma) {
                    if (!next || !StartsOperand(next->token.symbol))
                        return Error(Msg::MissingOperand, t.position);
                    m_stack.push_back(Entry{&t, nullptr, -1});
                    continue;
                }
            }
            uint32_t want = s == SymCloseParen ? SymOpenParen : s == SymCloseBracket ? SymOpenBracket : SymOpenBrace;
            if (TopSymbol() != want)
                return Error(Msg::SyntaxError, t.position);
            Entry opener = m_stack.back();
            m_stack.pop_back();
            m_site = opener.savedSite;
            InfixToken* after = next;  // what follows the closer decides whether a get becomes a set
            // For a paren, or an opener marked InfixParamProperty, the call entry below (if any)
            // is popped now, with the closer's successor as next. A "[" or "{" opener becomes the
            // call itself and is popped at once. In a[1] := 2, the := therefore reaches PopGetCall
            // and turns the index into a set.
            if (s == SymCloseParen || (opener.tok->flags & InfixParamProperty)) {
                if (TopSymbol() == SymCall)
                    BRM_TRY(Pop(after));
            } else {
                opener.tok->token.symbol = SymCall;
                m_stack.push_back(Entry{opener.tok, nullptr, -1});
                BRM_TRY(Pop(after));
            }
            continue;
        }
        case SymColon: {
            while (TopSymbol() != SymStackBottom && !IsOpener(TopSymbol()) && TopSymbol() != SymQuestion)
                BRM_TRY(Pop(&t));
            uint32_t top = TopSymbol();
            if (top == SymStackBottom)
                return Error(Msg::ColonMissingQuestion, t.position);
            // In an object literal the key must be a string, or a %expr% whose Dynamic token is
            // dropped. Its name expression is then the key. Each key counts as a parameter.
            if (top == SymOpenBrace && m_site && (m_site->flags & CallObjectLiteral)) {
                uint32_t p = prev ? prev->token.symbol : SymEnd;
                if (p == SymDynamic && !m_out.empty() && m_out.back().token.symbol == SymDynamic)
                    m_out.pop_back();  // a computed key is the name itself, not a variable
                else if (p != SymString)
                    return Error(Msg::InvalidPropertyName, t.position);
                m_site->paramCount++;
                continue;
            }
            if (top == SymOpenParen)
                return ReportLoadErrorF(t.position, Msg::UnexpectedChar, L':');
            if (top == SymOpenBracket)
                return ReportLoadErrorF(t.position, Msg::MissingBefore, L']', L':');
            if (top == SymOpenBrace)
                return ReportLoadErrorF(t.position, Msg::MissingBefore, L'}', L':');
            // A ternary colon replaces the ? entry. The ? jumps to the colon, and the colon is
            // patched at Pop to the end of the else part. For c ? x : y the output is c ?(1) x(2)
            // :(3) y(4), with ?.extra 3 and :.extra 4.
            Entry& q = m_stack.back();
            m_out[q.outIndex].token.extra = static_cast<uint32_t>(m_out.size());
            Output(t);
            q.tok = &t;
            q.outIndex = static_cast<int>(m_out.size()) - 1;
            if (!next || !StartsOperand(next->token.symbol))
                return Error(Msg::MissingOperand, t.position);
            continue;
        }
        case SymEnd:
            // At the end, any opener still on the stack was never closed. It is reported at its
            // own position.
            while (TopSymbol() != SymStackBottom) {
                if (IsOpener(TopSymbol()))
                    return Error(Msg::SyntaxError, m_stack.back().tok->position);
                BRM_TRY(Pop(&t));
            }
            OutputSymbol(SymEnd, t.position);
            return Status::Ok;
        default:
            break;
        }
        // A "*" right before ")" or "]" that follows an operand, inside a call site, is not
        // multiplication. It marks the last argument as spread, and the token is dropped.
        if (s == SymMultiply && m_site && next && (next->token.symbol == SymCloseParen || next->token.symbol == SymCloseBracket) &&
            AfterOperand(prev)) {
            m_site->flags |= CallVariadic;
            continue;
        }
        if (s == SymReserved)
            return Error(Msg::UnexpectedReservedWord, t.position);
        // Any other operator.
        if (t.flags & InfixConsumed)
            continue;
        bool prefix = IsPrefix(s);
        // A prefix operator must start an operand, and every other operator must follow one.
        // Either mismatch is a syntax error.
        if (prefix == AfterOperand(prev))
            return Error(Msg::SyntaxError, t.position);
        bool assign = IsAssignment(s);
        bool postfix = s == SymPostIncrement || s == SymPostDecrement;
        // When the target is not a property get, the last output must be a variable or dynamic
        // reference written just before the operator. It is then marked as an assignment target.
        // Alternatively, it may be the result of another assignment or prefix ++/--, which is
        // passed on as the target.
        if (assign || postfix) {
            uint32_t last = m_out.empty() ? SymEnd : m_out.back().token.symbol;
            bool property = TopSymbol() == SymCall && IsGetCall(*m_stack.back().tok);
            if (!property && !t.token.extraPtr) {
                if (IsVarLike(last) && prev && IsVarLike(prev->token.symbol))
                    m_out.back().token.varUsage = VarUsageAssignTarget;
                else if (!(IsAssignment(last) || last == SymPreIncrement || last == SymPreDecrement))
                    return Error(Msg::InvalidAssignment, t.position);
            }
        }
        if (!postfix && (!next || !StartsOperand(next->token.symbol)))
            return Error(Msg::MissingOperand, t.position);
        // Assignments pop nothing but a property get directly below. The assignment is passed as
        // next, so PopGetCall turns that get into a set.
        if (assign) {
            if (TopSymbol() == SymCall && IsGetCall(*m_stack.back().tok))
                BRM_TRY(Pop(&t));
        } else {
            int prec = OperatorPrecedence(s);
            // An even precedence p pops entries of p or more (left-associative). An odd p pops
            // only those of p+1 or more (right-associative).
            int need = (prec & 1) ? prec + 1 : prec;
            while (TopSymbol() != SymStackBottom && OperatorPrecedence(TopSymbol()) >= need) {
                // A prefix operator right after ** leaves the ** on the stack, because the **
                // still waits for the operand this prefix starts.
                if (s >= SymNot && s <= SymBitNot && TopSymbol() == SymPower)
                    break;
                BRM_TRY(Pop(&t));
            }
        }
        // Popping above may have consumed this very token: a postfix ++/-- after a property get.
        if (t.flags & InfixConsumed)
            continue;
        int outIndex = -1;
        // Jump operators are output when pushed, so their position is known. Pop patches their
        // target once the right operand is complete.
        if (s == SymQuestion || s == SymCoalesce || s == SymOr || s == SymAnd) {
            Output(t);
            outIndex = static_cast<int>(m_out.size()) - 1;
        }
        m_stack.push_back(Entry{&t, nullptr, outIndex});
    }
    // Every lexed expression ends with SymEnd, whose case returns. Getting here means the input
    // lacked it.
    return Error(Msg::SyntaxError, nullptr);
}

// A line whose single-operand argument must stay compiled even when it is a lone string or
// variable.
bool IsSimplifiable(LineAction a) {
    switch (a) {
    case LineAction::For: case LineAction::While: case LineAction::Until: case LineAction::Throw:
    case LineAction::Switch: case LineAction::Case: case LineAction::HotIf:
        return false;
    default:
        return true;
    }
}

// FatArrow records already hold their variable. Other names are looked up in the bind scope. Any
// usage from VarUsageReference upward counts as a write, which may create the variable and marks
// it assigned.
Status BindToken(ValueToken& token, ArgRecord& arg) {
    auto* rec = static_cast<RefRecord*>(token.extraPtr);
    Var* var = (rec->type == RefType::FatArrow)
                   ? rec->var
                   : FindOrAddVar(rec->marker, rec->length, token.varUsage >= VarUsageReference ? VarUse::Write : VarUse::Read);
    if (!var)
        return Status::Fail;
    token.var = var;
    uint32_t usage = token.varUsage;
    if (usage >= VarUsageReference) {
        var->Target()->m_attrib |= VarAttribAssigned;
        return Status::Ok;
    }
    if (usage == VarUsageIsSetArg) {
        if (var->IsUnset())
            var->Target()->m_attrib |= VarAttribWarned;
        return Status::Ok;
    }
    // Reading a virtual variable needs one more temporary at run time.
    if (var->IsVirtual())
        arg.maxAlloc++;
    // A class that initialises on first use keeps its variable: reading it is what starts the initialisation.
    if (var->IsConstant() && var->IsObject() && !IsPendingClassHolder(var)) {
        IObject* object = var->Object();
        object->AddRef();  // owned: by the compiled token, which lives as long as the script
        token.SetObject(object);
        token.extraPtr = nullptr;
    }
    return Status::Ok;
}

// Only variable tokens need binding. Every other symbol counts as bound.
bool IsBound(const ValueToken& t) { return t.symbol != SymVariable || t.var; }

}  // namespace

uint32_t BinaryOfCompound(uint32_t s) {
    switch (s) {
    case SymAddAssign: return SymAdd;
    case SymSubtractAssign: return SymSubtract;
    case SymMultiplyAssign: return SymMultiply;
    case SymDivideAssign: return SymDivide;
    case SymFloorDivideAssign: return SymFloorDivide;
    case SymBitOrAssign: return SymBitOr;
    case SymBitXorAssign: return SymBitXor;
    case SymBitAndAssign: return SymBitAnd;
    case SymShiftLeftAssign: return SymShiftLeft;
    case SymShiftRightAssign: return SymShiftRight;
    case SymShiftRightLogicalAssign: return SymShiftRightLogical;
    // SymConcatAssign, and any symbol not listed, maps to concatenation.
    default: return SymConcat;
    }
}

// A symbol outside the table gives precedence 0 and empty strings.
uint8_t OperatorPrecedence(uint32_t symbol) { return symbol < kSymbolCount ? kOperators[symbol].precedence : 0; }
const Char* OperatorText(uint32_t symbol) { return symbol < kSymbolCount ? kOperators[symbol].text : L""; }
const Char* OperatorName(uint32_t symbol) { return symbol < kSymbolCount ? kOperators[symbol].name : L""; }

// Lexes the argument, reorders it to postfix, and copies the result into pool memory that lives as
// long as the script. Allocation failures inside the compiler's containers are caught and reported
// as "Out of memory.".
Status CompilePostfix(ScriptLine& line, ArgRecord& arg) {
    arg.postfix = nullptr;
    arg.maxStack = arg.maxAlloc = 0;
    std::vector<InfixToken> infix;
    BRM_TRY(LexExpression(arg, infix));
    PostfixCompiler compiler(infix);
    try {
        BRM_TRY(compiler.Run());
    } catch (const std::bad_alloc&) {
        return ReportLoadErrorMsg(Msg::OutOfMemory);
    }
    std::vector<InfixToken>& out = compiler.m_out;
    int32_t count = static_cast<int32_t>(out.size());
    auto* expr = static_cast<CompiledExpr*>(PoolAlloc(sizeof(CompiledExpr)));
    auto* tokens = static_cast<ValueToken*>(PoolAlloc(sizeof(ValueToken) * count));
    auto* positions = static_cast<const Char**>(PoolAlloc(sizeof(const Char*) * count));
    if (!expr || !tokens || !positions)
        return ReportLoadErrorMsg(Msg::OutOfMemory);
    // Every operand and call pushes one value, so their count bounds the operand stack. Dynamic
    // references, calls, concatenations and references may each need a temporary.
    int32_t stack = 0, temps = 0;
    for (int32_t i = 0; i < count; ++i) {
        tokens[i] = out[i].token;
        positions[i] = out[i].position;
        uint32_t s = tokens[i].symbol;
        if (IsOperand(s) || s == SymCall)
            ++stack;
        if (s == SymDynamic || s == SymCall || s == SymConcat || s == SymReference)
            ++temps;
        // A reference target that is still unbound is resolved now, in the current bind scope, and
        // marked as assigned.
        if (s == SymVariable && tokens[i].varUsage >= VarUsageReference && !tokens[i].var) {
            const auto* rec = static_cast<const RefRecord*>(tokens[i].extraPtr);
            Var* var = FindOrAddVar(rec->marker, rec->length, VarUse::Write);
            if (!var)
                return Status::Fail;
            tokens[i].var = var;
            var->Target()->m_attrib |= VarAttribAssigned;
        }
    }
    // With count 2, the output is one operand followed by End. With count 4, it is two operands, a
    // binary operator and End. Divide, concat and "is" are left out of IntegerBinary.
    ExprShape shape = ExprShape::Other;
    if (count == 2)
        shape = ExprShape::Operand;
    else if (count == 4 && IsOperand(tokens[0].symbol) && IsOperand(tokens[1].symbol)) {
        const uint32_t op = tokens[2].symbol;
        if (OperatorKind(op) == OpKind::Binary && op != SymDivide && op != SymConcat && op != SymIs)
            shape = ExprShape::IntegerBinary;
    }
    *expr = CompiledExpr{tokens, positions, count, shape, 0, nullptr};
    arg.postfix = expr;
    arg.maxStack = stack;
    arg.maxAlloc = temps;

    // An output-variable argument must compile to exactly one variable followed by End. That
    // variable is created if needed and marked assigned.
    if (arg.kind == ArgKind::OutputVar) {
        if (count != 2 || tokens[0].symbol != SymVariable)
            return ReportLoadErrorMsg(Msg::SyntaxError, arg.text);
        ValueToken& t = tokens[0];
        t.varUsage = VarUsageOutputOnly;
        if (!t.var) {
            const auto* rec = static_cast<const RefRecord*>(t.extraPtr);
            t.var = FindOrAddVar(rec->marker, rec->length, VarUse::Write);
            if (!t.var)
                return Status::Fail;
        }
        t.var->Target()->m_attrib |= VarAttribAssigned;
        return Status::Ok;
    }
    // A lone string becomes plain text. A lone variable read becomes an input variable, except in
    // a return. Lines listed in IsSimplifiable keep their compiled form.
    if (count == 2 && IsSimplifiable(line.action)) {
        ValueToken& t = tokens[0];
        if (t.symbol == SymString) {
            // Plain text: the executor reads it without evaluating.
            arg.text = t.marker;
            arg.length = static_cast<uint32_t>(t.markerLength);
            arg.isExpression = false;
        } else if (t.symbol == SymVariable && t.varUsage == VarUsageRead && line.action != LineAction::Return) {
            arg.kind = ArgKind::InputVar;
        }
    }
    return Status::Ok;
}

Status BindVariables(ScriptLine& line, ArgRecord& arg) {
    (void)line;
    if (!arg.postfix)
        return Status::Ok;
    CompiledExpr& e = *arg.postfix;
    for (int32_t i = 0; i < e.count; ++i) {
        ValueToken& t = e.tokens[i];
        if (!IsBound(t)) {
            // The line's file and number give the place for any load error that binding reports.
            g_script.loadFileIndex = line.fileIndex;
            g_script.loadLineNumber = line.lineNumber;
            BRM_TRY(BindToken(t, arg));
        }
    }
    // A bound variable token no longer needs its name's record: the word holds its place in a call's frame
    // (see CompiledVar), none until the script's functions are settled.
    for (int32_t i = 0; i < e.count; ++i)
        if (e.tokens[i].symbol == SymVariable)
            e.tokens[i].extraPtr = nullptr;
    return Status::Ok;
}

// Each line is bound in the scope of the function whose body holds it. The bind scope is reset to
// the top level both on failure and at the end.
Status BindVariables() {
    for (ScriptLine* line = g_script.firstLine; line; line = line->nextLine) {
        SetBindScope(FuncOfLine(line));
        for (int a = 0; a < line->argCount; ++a) {
            Status st = BindVariables(*line, line->args[a]);
            if (st != Status::Ok) {
                SetBindScope(nullptr);
                return st;
            }
        }
    }
    SetBindScope(nullptr);
    return Status::Ok;
}

// Runs the postfix code on a simulated stack that holds the index of the token producing each
// value. It checks operand counts, Missing values, parameter counts of known functions, and
// read-only or reference misuse. It also warns once for any variable that is never assigned.
Status ValidateExpression(ScriptLine& line, ArgRecord& arg) {
    if (!arg.postfix)
        return Status::Ok;
    CompiledExpr& e = *arg.postfix;
    g_script.loadFileIndex = line.fileIndex;
    g_script.loadLineNumber = line.lineNumber;
    // Simulated operand stack: the index of the token that produced each entry.
    std::vector<int32_t> stack;
    stack.reserve(arg.maxStack + 1);
    // A Missing placeholder, or a variable or dynamic reference marked maybe-unset. Most operators
    // reject both as operands.
    auto missingLike = [&](int32_t index) {
        const ValueToken& t = e.tokens[index];
        return t.symbol == SymMissing || ((t.symbol == SymVariable || t.symbol == SymDynamic) && t.varUsage == VarUsageMaybeUnset);
    };
    auto syntax = [&](int32_t i) { return ReportLoadErrorMsg(Msg::SyntaxError, e.positions[i]); };
    auto popValue = [&](int32_t i, bool allowMissing, int32_t& out) -> Status {
        if (stack.empty())
            return syntax(i);
        out = stack.back();
        stack.pop_back();
        if (!allowMissing && missingLike(out))
            return syntax(i);
        return Status::Ok;
    };
    for (int32_t i = 0; i < e.count; ++i) {
        ValueToken& t = e.tokens[i];
        uint32_t s = t.symbol;
        int32_t a = -1, b = -1;
        if (s == SymEnd)
            break;
        // A dynamic reference replaces its name expression on the stack. The name must not be an
        // omitted value.
        if (s == SymDynamic) {
            BRM_TRY(popValue(i, false, a));
            if (e.tokens[a].symbol == SymMissing)
                return syntax(i);
            stack.push_back(i);
            continue;
        }
        if (IsOperand(s)) {
            if (s == SymVariable && t.var) {
                Var* v = t.var;
                // Warns only for a normal variable that is unset and has never been assigned or
                // warned about. The Warned bit then stops repeats.
                if (t.varUsage == VarUsageRead && v->m_type == VarTypeNormal &&
                    (v->m_attrib & (VarAttribUnset | VarAttribAssigned | VarAttribWarned)) == VarAttribUnset) {
                    // Once per variable: a name that nothing ever assigns is most likely misspelt.
                    v->m_attrib |= VarAttribWarned;
                    Char text[128];
                    FormatMessageText(text, sizeof(text) / sizeof(text[0]), MessageText(Msg::NeverAssigned),
                                      VarKindName(*v));
                    EmitWarning(g_directives.warnVarUnset, line.fileIndex, line.lineNumber, text, v->m_name);
                }
                if (t.varUsage == VarUsageReference && (v->IsVirtual() || v->IsConstant()))
                    return ReportLoadErrorF(e.positions[i], Msg::CannotDo, VarKindName(*v->Target()), L"have its reference taken");
                // The target of an assignment statement is an output variable too, but what fails is the assignment.
                if ((t.varUsage == VarUsageAssignTarget || t.varUsage == VarUsageOutputOnly) && v->IsReadOnly())
                    return ReportLoadErrorF(e.positions[i], Msg::CannotDo, VarKindName(*v->Target()),
                                            t.varUsage == VarUsageOutputOnly && line.action != LineAction::Assign
                                                ? L"be used as an output variable"
                                                : L"be assigned a value");
            }
            stack.push_back(i);
            continue;
        }
        switch (OperatorKind(s)) {
        case OpKind::Jump:
            BRM_TRY(popValue(i, s == SymColon || s == SymCoalesce, a));
            continue;
        // The comma operator drops its left value, which may be Missing, and keeps the right one.
        case OpKind::Comma:
            BRM_TRY(popValue(i, false, b));
            BRM_TRY(popValue(i, true, a));
            stack.push_back(b);
            continue;
        case OpKind::Prefix:
        case OpKind::Postfix:
            BRM_TRY(popValue(i, false, a));
            stack.push_back(i);
            continue;
        case OpKind::Assign:
        case OpKind::Binary:
            // Only the value of a plain := may be Missing.
            BRM_TRY(popValue(i, s == SymAssign, b));
            BRM_TRY(popValue(i, false, a));
            stack.push_back(i);
            continue;
        case OpKind::Call: {
            CallSite* site = static_cast<CallSite*>(t.extraPtr);
            int n = site->paramCount;
            if (static_cast<int>(stack.size()) < n)
                return syntax(i);
            int32_t* args = stack.data() + stack.size() - n;
            // For a plain invoke, the callee sits just below the arguments. When it is a constant
            // object token, its parameter counts can be checked now.
            bool plain = !site->func && !site->memberName && !(site->flags & (CallDynamicName | CallArrayLiteral | CallObjectLiteral)) &&
                         (site->flags & CallKindMask) == CallInvoke;
            int32_t calleeIndex = -1;
            if (plain && static_cast<int>(stack.size()) > n)
                calleeIndex = stack[stack.size() - n - 1];
            IObject* known = site->func;
            if (!known && calleeIndex >= 0 && e.tokens[calleeIndex].symbol == SymObject)
                known = e.tokens[calleeIndex].object;
            if (auto* fn = dynamic_cast<Func*>(known)) {
                // A function named directly: its parameter counts are known now.
                bool variadicCall = site->flags & CallVariadic;
                // With a spread, the last argument stands for any number of parameters. It is left
                // out of the count and excuses a low count.
                int given = variadicCall ? n - 1 : n;
                if (given < fn->MinParams() && !variadicCall)
                    return ReportLoadErrorMsg(Msg::TooFewParams, e.positions[i]);
                if (given > fn->MaxParams() && !fn->IsVariadic())
                    return ReportLoadErrorMsg(Msg::TooManyParams, e.positions[i]);
                // An omitted argument in a required position fails, even when the count fits.
                for (int k = 0; k < n && k < fn->MinParams(); ++k)
                    if (e.tokens[args[k]].symbol == SymMissing)
                        return ReportLoadErrorMsg(Msg::MissingRequiredParam, e.positions[i]);
                if (auto* bif = dynamic_cast<BuiltInFunc*>(fn)) {
                    // `&var` for an output parameter of a classic built-in passes the variable itself.
                    for (int k = 0; k < n; ++k) {
                        ValueToken& at = e.tokens[args[k]];
                        if (at.symbol == SymVariable && at.varUsage == VarUsageReference && bif->IsOutputParam(k))
                            at.varUsage = VarUsageOutputOnly;
                    }
                    if (!site->func)
                        site->builtIn = bif;
                    if (bif->def->foldFirstArg && n >= 1 && e.tokens[args[0]].symbol == SymString)
                        bif->def->foldFirstArg(e.tokens[args[0]]);
                }
            }
            // The arguments are copied before the stack shrinks, so a kept target can push them
            // back.
            std::vector<int32_t> keptArgs;
            if (site->flags & CallKeepTarget)
                keptArgs.assign(args, args + n);
            stack.resize(stack.size() - n);
            if (site->flags & CallDynamicName)
                BRM_TRY(popValue(i, false, a));
            // A call with no known function that is not a literal consumes a target below its
            // arguments. A dynamic name is consumed first.
            bool hasTarget = !site->func && !(site->flags & (CallArrayLiteral | CallObjectLiteral));
            if (hasTarget) {
                BRM_TRY(popValue(i, false, a));
                // A keep-target get leaves its target, its name if dynamic, and its arguments in
                // place, with its result above them. The set that follows then finds them again.
                if (site->flags & CallKeepTarget) {
                    stack.push_back(a);
                    if (site->flags & CallDynamicName)
                        stack.push_back(a);  // the name stays too, for the set that follows
                    stack.insert(stack.end(), keptArgs.begin(), keptArgs.end());
                }
            }
            stack.push_back(i);
            continue;
        }
        default:
            return syntax(i);
        }
    }
    // A valid expression leaves exactly one value. It may be Missing only in the value argument of
    // an assignment line or in a return.
    bool allowMissing = (line.action == LineAction::Assign && &arg == &line.args[1]) || line.action == LineAction::Return;
    if (stack.size() != 1 || (!allowMissing && missingLike(stack[0])))
        return ReportLoadErrorMsg(Msg::SyntaxError, arg.text);
    return Status::Ok;
}

// Only an input or output variable argument has one. Its variable comes from the first compiled
// token.
Var* ArgVar(const ArgRecord& arg) {
    if ((arg.kind != ArgKind::InputVar && arg.kind != ArgKind::OutputVar) || !arg.postfix)
        return nullptr;
    const ValueToken& t = arg.postfix->tokens[0];
    return t.symbol == SymVariable ? CompiledVar(t) : nullptr;
}

// Writes the compiled tokens as space-separated text. A non-read variable usage is written as
// #digit, a call as its kind with its flags and /parameter count, and a jump as @target index.
void DumpPostfix(const ArgRecord& arg, std::wstring& out) {
    out.clear();
    if (!arg.postfix) {
        out.assign(arg.text, arg.length);
        return;
    }
    const CompiledExpr& e = *arg.postfix;
    Char buffer[kScratchChars];
    for (int32_t i = 0; i < e.count && e.tokens[i].symbol != SymEnd; ++i) {
        const ValueToken& t = e.tokens[i];
        if (!out.empty())
            out += L' ';
        switch (t.symbol) {
        case SymString:
            out += L'"';
            out.append(t.marker, t.markerLength);
            out += L'"';
            break;
        case SymInteger:
            FormatInt64(t.valueInt64, buffer);
            out += buffer;
            break;
        case SymFloat:
            FormatFloat(t.valueDouble, buffer);
            out += buffer;
            break;
        case SymVariable:
            if (t.var) {
                out += t.var->m_name;
            } else {
                const auto* rec = static_cast<const RefRecord*>(t.extraPtr);
                out.append(rec->marker, rec->length);
            }
            if (t.varUsage != VarUsageRead) {
                out += L'#';
                out += static_cast<Char>(L'0' + t.varUsage);
            }
            break;
        case SymDynamic:
            out += L"Dynamic";
            if (t.varUsage != VarUsageRead) {
                out += L'#';
                out += static_cast<Char>(L'0' + t.varUsage);
            }
            break;
        case SymObject:
            out += L"Object";
            break;
        case SymCall: {
            const auto* site = static_cast<const CallSite*>(t.extraPtr);
            uint32_t kind = site->flags & CallKindMask;
            out += site->flags & CallArrayLiteral    ? L"Array"
                   : site->flags & CallObjectLiteral ? L"ObjectLit"
                   : site->func == IsSetFunc()       ? L"IsSet"
                   : site->func                      ? L"RegEx"
                   : kind == CallGet                 ? L"Get"
                   : kind == CallSet                 ? L"Set"
                                                     : L"Call";
            if (site->memberName) {
                out += L'.';
                out += site->memberName;
            }
            if (site->flags & CallDynamicName)
                out += L".%";
            if (site->flags & CallKeepTarget)
                out += L"+keep";
            if (site->flags & CallVariadic)
                out += L"*";
            out += L'/';
            FormatInt64(site->paramCount, buffer);
            out += buffer;
            break;
        }
        default:
            out += OperatorName(t.symbol);
            if (OperatorKind(t.symbol) == OpKind::Jump) {
                out += L'@';
                FormatInt64(t.extra, buffer);
                out += buffer;
            }
            break;
        }
    }
}

}  // namespace brm
