// Block linking while lines are added, and the jump checks made once the whole script is loaded.
//
// Invariants while loading: `s_pending` is the control statement still waiting for its body; `s_completed`
// is the statement whose body has just ended and which takes the next line as its related line (and so
// do its ancestors up to the enclosing block); at most one of the two is set.
#include "loader/BlockLinker.h"
#include <cstring>
#include <cwchar>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include "base/Pool.h"
#include "exec/GlobalVars.h"
#include "exec/Scope.h"
#include "expr/Compiler.h"
#include "expr/Conversions.h"
#include "expr/Tokenizer.h"
#include "expr/Var.h"
#include "exec/Raise.h"
#include "loader/Definitions.h"
#include "loader/Directives.h"
#include "loader/LineParser.h"
#include "loader/LoadError.h"
#include "objects/BuiltInFunctions.h"
#include "objects/Func.h"
#include "base/ScriptHost.h"

namespace brm {

namespace {

// The innermost open "{" line. LinkNewLine makes each BlockBegin the open block, and a matching
// "}" hands that role to the nearest "{" above the block's owner.
ScriptLine* s_openBlock = nullptr;
ScriptLine* s_pending = nullptr;
ScriptLine* s_completed = nullptr;
// Labels are chained in the order they were added. LinkNewLine walks back from the last one
// through prev while line is still null, so every label written just before a line names that
// line.
Label* s_labelsFirst = nullptr;
Label* s_labelsLast = nullptr;
bool s_labelsHeld = false;  // lines of an expression function take no pending label
// The labels by scope and name (folded A to Z), and the lines that carry one: a script of many labels is
// then not searched label by label for each.
std::unordered_map<std::wstring, Label*> s_labelIndex;
// Read by LineHasLabel, which lets WarnUnreachable skip a line that a Goto can still reach.
std::unordered_set<const ScriptLine*> s_labelledLines;

// The index key: the scope's address, then the folded name.
std::wstring LabelKey(const Char* name, size_t length, const UserFunc* scope) {
    // The key starts with the raw bytes of the scope pointer. With an 8-byte pointer and a 2-byte
    // Char that is 4 chars. Because this prefix always has the same length, different scope and
    // name pairs never give the same key.
    std::wstring key(reinterpret_cast<const Char*>(&scope), sizeof(scope) / sizeof(Char));
    key.reserve(key.size() + length);
    for (size_t i = 0; i < length; ++i)
        key += name[i] >= L'A' && name[i] <= L'Z' ? static_cast<Char>(name[i] + (L'a' - L'A')) : name[i];
    return key;
}

inline bool IsBlank(Char c) { return c == L' ' || c == L'\t'; }

// The actions that wait for a body. LinkNewLine makes each of them the pending statement.
bool IsControl(LineAction a) {
    switch (a) {
    case LineAction::If: case LineAction::Else: case LineAction::Loop: case LineAction::LoopFiles:
    case LineAction::LoopReg: case LineAction::LoopRead: case LineAction::LoopParse: case LineAction::For:
    case LineAction::While: case LineAction::Try: case LineAction::Catch: case LineAction::Finally:
    case LineAction::Switch:
        return true;
    default:
        return false;
    }
}

// A function body's "{" carries its function; no other BlockBegin has an attribute.
bool IsFunctionBody(const ScriptLine* line) { return line->action == LineAction::BlockBegin && line->attribute; }

// Tells whether statement s can take the attaching keyword. Else follows If, any loop or Catch.
// Until follows every loop but While. Catch follows Try or an earlier Catch. Finally also follows
// an Else whose attribute (the statement it followed) is a Catch.
bool Matches(LineAction attach, const ScriptLine* s) {
    switch (attach) {
    case LineAction::Else:
        return s->action == LineAction::If || IsLoopAction(s->action) || s->action == LineAction::Catch;
    case LineAction::Until:
        return IsLoopAction(s->action) && s->action != LineAction::While;
    case LineAction::Catch:
        return s->action == LineAction::Try || s->action == LineAction::Catch;
    case LineAction::Finally:
        return s->action == LineAction::Try || s->action == LineAction::Catch ||
               (s->action == LineAction::Else && s->attribute &&
                static_cast<const ScriptLine*>(s->attribute)->action == LineAction::Catch);
    default:
        return false;
    }
}

// Uses the given line's own file and line number, not the current loading position.
Status ReportAt(const ScriptLine* line, Msg id, const Char* extra = nullptr) {
    return ReportLoadErrorAt(line->fileIndex, line->lineNumber, MessageText(id), extra);
}

Status ReportUnexpected(const ScriptLine* line) {
    Char text[64];
    FormatMessageText(text, sizeof(text) / sizeof(text[0]), MessageText(Msg::UnexpectedWord), ActionWord(line->action));
    return ReportLoadErrorAt(line->fileIndex, line->lineNumber, text);
}

// The loop a Break or Continue leaves; null after reporting.
Status FindJumpLoop(ScriptLine* line, ScriptLine** target, bool* innermost) {
    // The argument is either an integer count of enclosing loops or a label name. When it is
    // absent or empty, levels stays 1, which means the innermost loop.
    const ArgRecord* arg = line->argCount ? &line->args[0] : nullptr;
    int64_t levels = 1;
    Label* label = nullptr;
    if (arg && arg->length) {
        if (IsNumeric(arg->text, AllowNegative::No, AllowEmpty::No, AllowFloat::No) == NumericKind::Integer) {
            // Negative numbers do not pass as integers here, so they are looked up as labels.
            // "Break 0" never matches, because level starts at 1, and it ends as Param1Invalid.
            levels = ParseInt64(arg->text);
        } else {
            label = FindLabel(arg->text, arg->length, LabelScopeOf(line));
            if (!label) return ReportAt(line, Msg::LabelNotFound, arg->text);
        }
    }
    bool anyLoop = false;
    int64_t level = 0;
    // Only loops count; an If or a block in between is passed over. Example: "Break 2" inside two
    // nested loops matches the outer loop at level 2, so innermost is false. The walk stops at a
    // Finally or a function body, which no jump may leave.
    for (ScriptLine* p = line->parentLine; p; p = p->parentLine) {
        if (p->action == LineAction::Finally || IsFunctionBody(p)) break;
        if (!IsLoopAction(p->action)) continue;
        anyLoop = true;
        ++level;
        // A label must name the loop line itself; a label on any other line never matches.
        if (label ? label->line == p : level == levels) {
            *target = p;
            *innermost = level == 1;
            return Status::Ok;
        }
    }
    // If no loop is reached before the boundary, the error is BreakOutsideLoop. A count that is
    // too high, or a label naming a loop that does not enclose the jump, is Param1Invalid instead.
    if (!anyLoop) return ReportAt(line, Msg::BreakOutsideLoop);
    return ReportAt(line, Msg::Param1Invalid, arg ? arg->text : nullptr);
}

// The attribute may already hold the CatchInfo made by PrepareCatchOutputVar; otherwise a zeroed
// one is made here. The class list is comma-separated, and each dotted name is resolved through
// FindClassPrototype.
Status ParseCatchClasses(ScriptLine* line) {
    auto* info = static_cast<CatchInfo*>(line->attribute);
    if (!info) {
        info = static_cast<CatchInfo*>(PoolAlloc(sizeof(CatchInfo)));
        if (!info) return ReportAt(line, Msg::OutOfMemory);
        memset(info, 0, sizeof(*info));
        line->attribute = info;
    }
    if (!line->argCount) return Status::Ok;
    const Char* text = line->args[0].text;
    const Char* p = text;
    while (IsBlank(*p)) ++p;
    while (*p) {
        const Char* name = p;
        while (IsNameChar(*p) || *p == L'.') ++p;
        // This catches an empty name, as in ",Error".
        if (p == name) return ReportAt(line, Msg::SyntaxError, name);
        IObject* prototype = FindClassPrototype(name, static_cast<size_t>(p - name));
        if (!prototype) return ReportAt(line, Msg::InvalidClass, name);
        // Once kMaxCatchClasses (19) prototypes are stored, the next class listed is reported.
        if (info->classCount == kMaxCatchClasses) return ReportAt(line, Msg::TooManyClasses, name);
        info->prototypes[info->classCount++] = prototype;
        while (IsBlank(*p)) ++p;
        if (!*p) break;
        if (*p != L',') return ReportAt(line, Msg::SyntaxError, p);
        ++p;
        while (IsBlank(*p)) ++p;
        // A trailing comma, as in "Error,", reports the whole list.
        if (!*p) return ReportAt(line, Msg::SyntaxError, text);
    }
    return Status::Ok;
}

// Warns about the line that follows a jump, but only when that line stands at the same nesting
// level.
void WarnUnreachable(const ScriptLine* line) {
    if (g_directives.warnUnreachable == WarnMode::Off) return;
    const ScriptLine* next = line->nextLine;
    // A function defined here runs only when called: the line after its body is what control reaches.
    while (next && IsFunctionBody(next) && next->parentLine == line->parentLine)
        next = LineAfterFunctionBody(const_cast<ScriptLine*>(next));
    // If the next line has a different parent, the jump ends its block and nothing after it in
    // that block is lost.
    if (!next || next->parentLine != line->parentLine) return;
    // A "}", the implicit Exit or a Case is reached another way, or starts a new branch, so none
    // of them is warned about.
    if (next->action == LineAction::BlockEnd || next->action == LineAction::Exit || next->action == LineAction::Case)
        return;
    if (LineHasLabel(next)) return;
    Char text[128];
    FormatMessageText(text, sizeof(text) / sizeof(text[0]), MessageText(Msg::NeverExecute), ActionWord(line->action));
    EmitWarning(g_directives.warnUnreachable, next->fileIndex, next->lineNumber, text);
}

}  // namespace

// Relies on Loop through LoopParse being consecutive in the enum.
bool IsLoopAction(LineAction a) {
    return (a >= LineAction::Loop && a <= LineAction::LoopParse) || a == LineAction::For || a == LineAction::While;
}

ScriptLine* OpenBlockLine() { return s_openBlock; }

// Nothing is checked here. The caller must put back the returned block.
ScriptLine* ReopenBlock(ScriptLine* block) {
    ScriptLine* previous = s_openBlock;
    s_openBlock = block;
    return previous;
}

ScriptLine* PendingControlLine() { return s_pending; }

// If building the key throws bad_alloc, the labels are searched one by one along the chain
// instead, with the same A to Z folding.
Label* FindLabel(const Char* name, size_t length, const UserFunc* scope) {
    try {
        const auto found = s_labelIndex.find(LabelKey(name, length, scope));
        return found == s_labelIndex.end() ? nullptr : found->second;
    } catch (const std::bad_alloc&) {
        for (Label* l = s_labelsFirst; l; l = l->next)
            if (l->scope == scope && CompareFoldAZ(l->name, wcslen(l->name), name, length) == 0) return l;
        return nullptr;
    }
}

UserFunc* LabelScopeOf(const ScriptLine* line) { return FuncOfLine(line); }

bool LineHasLabel(const ScriptLine* line) { return s_labelledLines.count(line) != 0; }

// The scope is the function being loaded, or null for the global scope. The duplicate message
// quotes at most 255 characters, followed by a NUL.
Status AddLabel(const Char* name, size_t length) {
    UserFunc* scope = LoadingFunc();
    if (FindLabel(name, length, scope)) {
        Char shown[256];
        size_t n = length < 255 ? length : 255;
        memcpy(shown, name, n * sizeof(Char));
        shown[n] = 0;
        return ReportLoadErrorMsg(Msg::DuplicateLabel, shown);
    }
    // The index entry is added before the label is linked, so a failed emplace leaves the chain as
    // it was.
    auto* label = static_cast<Label*>(PoolAlloc(sizeof(Label)));
    Char* copy = PoolStrDup(name, length);
    if (!label || !copy) return ReportLoadErrorMsg(Msg::OutOfMemory);
    try {
        s_labelIndex.emplace(LabelKey(name, length, scope), label);
    } catch (const std::bad_alloc&) {
        return ReportLoadErrorMsg(Msg::OutOfMemory);
    }
    label->name = copy;
    label->scope = scope;
    label->line = nullptr;
    label->prev = s_labelsLast;
    label->next = nullptr;
    if (s_labelsLast) s_labelsLast->next = label;
    else s_labelsFirst = label;
    s_labelsLast = label;
    return Status::Ok;
}

// The order of the steps matters. Attaching keywords find their owner from s_completed before that
// value is consumed. Then the completed statements get their related line, the pending statement
// takes this line as its body, and labels and "}" are handled last.
Status LinkNewLine(ScriptLine* line) {
    const LineAction action = line->action;

    // Else, Until, Catch and Finally belong to the nearest statement that can take them.
    if (action == LineAction::Else || action == LineAction::Until || action == LineAction::Catch ||
        action == LineAction::Finally) {
        // The search starts at the statement just completed. If that is a closed block, it starts
        // at the block's owner instead. It climbs through non-block ancestors only, so a keyword
        // never attaches across a "{".
        ScriptLine* s = s_completed;
        if (s && s->action == LineAction::BlockBegin) s = s->parentLine;
        for (; s && s->action != LineAction::BlockBegin; s = s->parentLine) {
            if (Matches(action, s)) break;
            // Else may not reach past a Try to an outer If. "if a", then "try", then "x", then
            // "else" reports the else as unexpected.
            if (action == LineAction::Else && s->action == LineAction::Try) s = nullptr;
            if (!s) break;
        }
        if (!s || s->action == LineAction::BlockBegin) return ReportUnexpected(line);
        // The attaching line takes its owner's parent, so it stands beside the owner rather than
        // inside it.
        line->parentLine = s->parentLine;
        if (action != LineAction::Catch) line->attribute = s;  // Else and Until remember whom they follow
    }

    // A Case must be a direct child of a Switch's "{" and cannot serve as a pending statement's
    // body. Through sw->attribute, each Case gets the next Case as its relatedLine. The first Case
    // after "{" has no earlier Case to link.
    if (action == LineAction::Case) {
        ScriptLine* block = s_openBlock;
        ScriptLine* sw = block ? block->parentLine : nullptr;
        if (!sw || sw->action != LineAction::Switch || s_pending) return ReportUnexpected(line);
        if (block->nextLine != line) {
            auto* lastCase = static_cast<ScriptLine*>(sw->attribute);
            if (lastCase) lastCase->relatedLine = line;
        }
        sw->attribute = line;  // the last Case so far (load time only)
    }

    // The completed statement (and its ancestors whose bodies ended here) continue at this line.
    for (ScriptLine* s = s_completed; s;) {
        s->relatedLine = line;
        ScriptLine* parent = s->parentLine;
        // Until ends only its own loop. The loop's parent then stays completed, so the statements
        // outside it continue at the line after the Until.
        if (action == LineAction::Until && IsLoopAction(s->action)) {
            s_completed = parent && parent->action != LineAction::BlockBegin ? parent : nullptr;
            break;
        }
        if (!parent || parent->action == LineAction::BlockBegin) {
            s_completed = nullptr;
            break;
        }
        s = parent;
    }
    // For Until, s_completed keeps what the walk above left in it, so the next line can link the
    // outer statements.
    if (action != LineAction::Until) s_completed = nullptr;

    // The pending statement takes this line as its body. A "{" is not complete until its "}", so
    // it does not mark the statement completed.
    if (s_pending) {
        line->parentLine = s_pending;
        if (action != LineAction::BlockBegin) s_completed = s_pending;
        s_pending = nullptr;
    }
    if (IsControl(action)) {
        s_pending = line;
        s_completed = nullptr;
    }
    // A line with no parent yet goes into the innermost open block, or null at top level.
    if (!line->parentLine) line->parentLine = s_openBlock;
    if (action == LineAction::BlockBegin) s_openBlock = line;

    // Every label still waiting names this line. While linking is suspended, none of them do.
    // Else, Until and Catch cannot carry a label because they do not start a statement.
    for (Label* l = s_labelsHeld ? nullptr : s_labelsLast; l && !l->line; l = l->prev) {
        if (action == LineAction::Else || action == LineAction::Until || action == LineAction::Catch)
            return ReportLoadErrorMsg(Msg::LabelOnElse);
        l->line = line;
        try {
            s_labelledLines.insert(line);
        } catch (const std::bad_alloc&) {
            return ReportLoadErrorMsg(Msg::OutOfMemory);
        }
    }

    // If a statement were still pending, the "}" would have it as its parent. So "if x" followed
    // by "}" reports the brace as unexpected.
    if (action == LineAction::BlockEnd) {
        if (!s_openBlock || line->parentLine != s_openBlock) return ReportUnexpected(line);
        ScriptLine* block = s_openBlock;
        s_completed = block;
        // The first line of a Switch body must be a Case unless the body is empty. The load-time
        // last-Case attribute is cleared here.
        if (block->parentLine && block->parentLine->action == LineAction::Switch) {
            ScriptLine* first = block->nextLine;
            if (first != line && first->action != LineAction::Case) return ReportAt(first, Msg::ExpectedCase);
            block->parentLine->attribute = nullptr;
        }
        ScriptLine* outer = block->parentLine;
        while (outer && outer->action != LineAction::BlockBegin) outer = outer->parentLine;
        s_openBlock = outer;
    }

    // Only a Return with a value needs an enclosing function body. A bare Return is accepted
    // anywhere.
    if (action == LineAction::Return && line->argCount && line->args[0].length) {
        const ScriptLine* p = line->parentLine;
        while (p && !IsFunctionBody(p)) p = p->parentLine;
        if (!p) return ReportLoadErrorMsg(Msg::ReturnOutsideFunction);
    }
    return Status::Ok;
}

// Saves and clears both link states and holds labels, so that the lines added next take no pending
// statement, completed statement or label.
LinkState SuspendLinking() {
    LinkState state{s_pending, s_completed};
    s_pending = s_completed = nullptr;
    s_labelsHeld = true;
    return state;
}

void ResumeLinking(const LinkState& state) {
    s_pending = state.pending;
    s_completed = state.completed;
    s_labelsHeld = false;
}

// startedInsideBlock is true for a file whose lines began inside an open block. An open block is
// not an error then.
Status CheckEndOfFile(bool startedInsideBlock) {
    if (!startedInsideBlock && s_openBlock) return ReportAt(s_openBlock, Msg::MissingCloseBrace);
    if (s_pending) return ReportUnexpected(s_pending);
    return Status::Ok;
}

// The argument is scanned backward: a trailing name, blanks, then the word "as" preceded by a
// blank or by nothing. "TypeError, ValueError as e" binds e and cuts the text to "TypeError,
// ValueError". "Alias e" is left unchanged, because the "as" inside it follows "i".
Status PrepareCatchOutputVar(ScriptLine& line) {
    auto* info = static_cast<CatchInfo*>(PoolAlloc(sizeof(CatchInfo)));
    if (!info) return ReportLoadErrorMsg(Msg::OutOfMemory);
    memset(info, 0, sizeof(*info));
    line.attribute = info;
    ArgRecord& arg = line.args[0];
    Char* text = const_cast<Char*>(arg.text);
    size_t length = arg.length;
    size_t nameEnd = length;
    while (nameEnd && IsBlank(text[nameEnd - 1])) --nameEnd;
    size_t nameStart = nameEnd;
    while (nameStart && IsNameChar(text[nameStart - 1])) --nameStart;
    if (nameStart == nameEnd) return Status::Ok;
    size_t asEnd = nameStart;
    while (asEnd && IsBlank(text[asEnd - 1])) --asEnd;
    // When there is no blank before the name, as in "Error" alone, or fewer than two characters
    // remain, there is no "as" clause.
    if (asEnd == nameStart || asEnd < 2) return Status::Ok;
    size_t asStart = asEnd - 2;
    if (CompareFoldAZ(text + asStart, 2, L"as", 2) != 0) return Status::Ok;
    // "Class as name", or "as name" alone: a class list never ends in the word "as".
    if (asStart && !IsBlank(text[asStart - 1])) return Status::Ok;
    Var* var = FindOrAddVar(text + nameStart, nameEnd - nameStart, VarUse::Write);
    if (!var) return Status::Fail;
    if (var->IsReadOnly()) {
        const Char* action = MessageText(Msg::ActionBeOutput);
        return ReportLoadErrorF(text + nameStart, Msg::CannotDo, VarKindName(*var), action);
    }
    var->Target()->m_attrib |= VarAttribAssigned;
    info->outputVar = var;
    while (asStart && IsBlank(text[asStart - 1])) --asStart;
    // The text is cut in place, along with the blanks before "as". ParseCatchClasses later reads
    // only the class list.
    text[asStart] = 0;
    arg.length = static_cast<uint32_t>(asStart);
    return Status::Ok;
}

// Walks from the Goto's parent up to the label line's parent. Running out of parents means the
// target lies inside a block the Goto is not in. Passing a Finally on the way is refused.
Status ResolveGoto(ScriptLine* gotoLine, const Char* labelName, size_t length, JumpCheck when, ScriptLine** target) {
    auto fail = [&](Msg id, const Char* extra) {
        if (when == JumpCheck::RunTime) return RaiseMsg(ClassId::Error, id, extra);
        return ReportAt(gotoLine, id, extra);
    };
    Label* label = length ? FindLabel(labelName, length, LabelScopeOf(gotoLine)) : nullptr;
    // A label with a null line stands at the very end, with no line after it to name.
    if (!label || !label->line) return fail(Msg::LabelNotFound, labelName);
    ScriptLine* targetParent = label->line->parentLine;
    for (ScriptLine* p = gotoLine->parentLine; p != targetParent; p = p->parentLine) {
        if (!p) return fail(Msg::GotoIntoBlock, nullptr);
        if (p->action == LineAction::Finally) return fail(Msg::JumpOutOfFinally, nullptr);
    }
    *target = label->line;
    return Status::Ok;
}

// The load position is set before each line is checked, so errors and warnings name that line.
Status CheckJumps() {
    for (ScriptLine* line = g_script.firstLine; line; line = line->nextLine) {
        g_script.loadFileIndex = line->fileIndex;
        g_script.loadLineNumber = line->lineNumber;
        switch (line->action) {
        case LineAction::Break:
        case LineAction::Continue: {
            // A Break or Continue whose argument is an expression is resolved at run time. So is
            // an innermost jump, which keeps the relatedLine it already has.
            if (line->argCount && line->args[0].isExpression) break;
            ScriptLine* loop = nullptr;
            bool innermost = true;
            BRM_TRY(FindJumpLoop(line, &loop, &innermost));
            if (innermost) break;
            // Continue goes back to the loop line. Break goes to the loop's relatedLine, stepping
            // past the loop's own Until, which names the loop in its attribute.
            if (line->action == LineAction::Continue) {
                line->relatedLine = loop;
            } else {
                ScriptLine* after = loop->relatedLine;
                if (after && after->action == LineAction::Until && after->attribute == loop) after = after->nextLine;
                line->relatedLine = after;
            }
            break;
        }
        case LineAction::Goto:
            if (line->args[0].isExpression) break;
            BRM_TRY(ResolveGoto(line, line->args[0].text, line->args[0].length, JumpCheck::LoadTime, &line->relatedLine));
            break;
        case LineAction::Return:
            // A Return may not leave a Finally on its way out to the function body.
            for (ScriptLine* p = line->parentLine; p && !IsFunctionBody(p); p = p->parentLine)
                if (p->action == LineAction::Finally) return ReportAt(line, Msg::JumpOutOfFinally);
            break;
        case LineAction::Catch:
            BRM_TRY(ParseCatchClasses(line));
            break;
        case LineAction::BlockBegin:
            // A definition cannot be the one statement a control statement runs.
            if (IsFunctionBody(line) && line->parentLine && line->parentLine->action != LineAction::BlockBegin)
                return ReportAt(line, Msg::UnexpectedFunction);
            break;
        default:
            break;
        }
        // Each argument that has a postfix form has its expression validated.
        for (int i = 0; i < line->argCount; ++i)
            if (line->args[i].postfix) BRM_TRY(ValidateExpression(*line, line->args[i]));
        // Each of these actions ends control at its line, so the line after it is checked for
        // being unreachable.
        switch (line->action) {
        case LineAction::Break: case LineAction::Continue: case LineAction::Goto: case LineAction::Return:
        case LineAction::Throw:
            WarnUnreachable(line);
            break;
        default:
            break;
        }
    }
    return Status::Ok;
}

}  // namespace brm
