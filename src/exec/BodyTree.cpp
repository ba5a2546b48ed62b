// The compiled bodies. The builder walks a body's lines exactly as the executor would run them (a
// statement, the one line of an If's or Else's branch, a block up to its "}"), and the runner does for each
// node what the executor does for its line: the lines it records, the current line it sets and the statuses
// it returns are the same.
#include "exec/BodyTree.h"
#include <windows.h>

#include "base/Pool.h"
#include "exec/Executor.h"
#include "exec/StackGuard.h"
#include "expr/EvalCore.h"
#include "expr/Evaluator.h"
#include "expr/ExprTree.h"
#include "loader/LoadError.h"
#include "loader/ScriptLine.h"
#include "objects/Func.h"
#include "runtime/PseudoThread.h"
#include "base/ScriptHost.h"

namespace brm {

using namespace eval;

enum class BodyKind : uint8_t { Expression, Assign, Static, Return, If, Block, BlockEnd };

// How a node's expression is evaluated: most conditions compare an integer local with another or with a
// literal, and most returned values are a lone variable; both are read at once when they hold integers.
// The commonest of all, a local compared with an integer literal (`if n < 2`) or a local returned, keep
// the local's place and the literal in the node itself.
enum class BodyShape : uint8_t { General, IntegerCompare, Operand, LocalCompare, LocalOperand };

struct BodyNode {
    BodyKind kind;
    BodyShape shape;
    ScriptLine* line;
    const BodyNode* next;  // the statement that follows in the same block; null after the last
    const BodyNode* body;  // an If's branch, a block's first statement
    const BodyNode* other; // an If's Else branch (its line is `elseLine`)
    ScriptLine* elseLine;
    uint32_t op;           // IntegerCompare, LocalCompare: the comparison
    int32_t slot;          // LocalCompare, LocalOperand: the local's place in the frame
    int64_t literal;       // LocalCompare: the integer compared with
};

namespace {

// The statements form one graph: each branch and block ends by going on at the statement after its If or
// block, so the whole body runs in this one loop.
Status RunStatements(const BodyNode* node, CallResult* ret) {
    while (node) {
        ScriptLine* line = node->line;
        BeginLine(line);
        Status st = Status::Ok;
        switch (node->kind) {
        case BodyKind::Expression:
            st = line->args[0].postfix && line->args[0].postfix->tree
                     ? RunExprTree(*line, line->args[0], Want::Nothing, nullptr, nullptr)
                     : EvaluateForEffect(*line, line->args[0]);
            break;
        case BodyKind::Assign:
            st = line->argCount == 2 && line->args[1].postfix && line->args[1].postfix->tree
                     ? RunExprTree(*line, line->args[1], Want::Assign, nullptr, nullptr)
                     : EvaluateAssign(*line);
            break;
        case BodyKind::Static:
            // A static initialiser runs once; a failed one runs again at the next call.
            if (!line->attribute) {
                st = EvaluateForEffect(*line, line->args[0]);
                if (st == Status::Ok) line->attribute = line;
            }
            break;
        case BodyKind::Return:
            if (line->argCount && line->args[0].length && ret) {
                int64_t value;
                ArgRecord& arg = line->args[0];
                const Var* local = node->shape == BodyShape::LocalOperand ? g_frame + node->slot : nullptr;
                if (local && local->m_type == VarTypeNormal && (local->m_attrib & VarAttribInteger))
                    ret->value.SetInteger(local->m_valueInt64);
                else if (node->shape != BodyShape::General && PureInteger<true>(&arg.postfix->tokens[0], value))
                    ret->value.SetInteger(value);
                else if (arg.isExpression && arg.postfix && arg.postfix->tree)
                    BRM_TRY(RunExprTree(*line, arg, Want::Value, ret, nullptr));
                else
                    BRM_TRY(EvaluateExpr(*line, arg, *ret));
            }
            return Status::Return;
        case BodyKind::If: {
            bool truth = false;
            int64_t a, b;
            bool integers = false;
            if (node->shape == BodyShape::LocalCompare) {
                const Var* local = g_frame + node->slot;
                if (local->m_type == VarTypeNormal && (local->m_attrib & VarAttribInteger)) {
                    a = local->m_valueInt64;
                    b = node->literal;
                    integers = true;
                }
            }
            if (!integers && node->shape != BodyShape::General) {
                const ValueToken* operands = line->args[0].postfix->tokens;
                integers = PureInteger<true>(&operands[0], a) && PureInteger<true>(&operands[1], b);
            }
            if (integers) {
                switch (node->op) {
                case SymEqual: case SymStrictEqual: truth = a == b; break;
                case SymNotEqual: case SymStrictNotEqual: truth = a != b; break;
                case SymLess: truth = a < b; break;
                case SymGreater: truth = a > b; break;
                case SymLessOrEqual: truth = a <= b; break;
                default: truth = a >= b; break;
                }
            } else {
                BRM_TRY(EvaluateCondition(*line, line->args[0], truth));
            }
            if (truth) {
                node = node->body;
            } else if (node->elseLine) {
                g_script.currentLine = node->elseLine;
                node = node->other;
            } else {
                node = node->next;
            }
            continue;
        }
        case BodyKind::Block:
            node = node->body;
            continue;
        case BodyKind::BlockEnd:
            break;
        }
        if (st != Status::Ok) return st;
        node = node->next;
    }
    return Status::Ok;
}

// Makes each statement of a sequence go on at the one after it, and the last at `after`; a branch or a
// block goes on where its If or block does.
void Link(BodyNode* first, const BodyNode* after) {
    for (BodyNode* node = first; node;) {
        BodyNode* following = const_cast<BodyNode*>(node->next);
        const BodyNode* continuation = following ? following : after;
        if (node->kind == BodyKind::If) {
            Link(const_cast<BodyNode*>(node->body), continuation);
            if (node->other) Link(const_cast<BodyNode*>(node->other), continuation);
        } else if (node->kind == BodyKind::Block) {
            Link(const_cast<BodyNode*>(node->body), continuation);
        }
        node->next = continuation;
        node = following;
    }
}

class BodyBuilder {
public:
    // The statements from line on: one (the branch of an If or Else), or up to and including the "}" that
    // ends the block. Null with ok set when a line is of a kind the nodes do not handle.
    const BodyNode* Statements(ScriptLine* line, bool oneLine) {
        const BodyNode* first = nullptr;
        const BodyNode** link = &first;
        while (line && m_ok) {
            if (line->action == LineAction::BlockBegin && line->attribute) {
                line = LineAfterFunctionBody(line);  // a nested function's body runs only when it is called
                continue;
            }
            BodyNode* node = New(line);
            if (!node) return nullptr;
            ScriptLine* next = line->nextLine;
            bool ends = false;
            switch (line->action) {
            case LineAction::Expression:
                node->kind = BodyKind::Expression;
                break;
            case LineAction::Assign:
                node->kind = BodyKind::Assign;
                break;
            case LineAction::Static:
                node->kind = BodyKind::Static;
                break;
            case LineAction::Return:
                node->kind = BodyKind::Return;
                if (line->argCount && line->args[0].isExpression && line->args[0].postfix &&
                    line->args[0].postfix->shape == ExprShape::Operand) {
                    node->shape = BodyShape::Operand;
                    if (const int32_t slot = LocalRead(line->args[0].postfix->tokens[0]); slot >= 0) {
                        node->shape = BodyShape::LocalOperand;
                        node->slot = slot;
                    }
                }
                break;
            case LineAction::BlockBegin:
                node->kind = BodyKind::Block;
                node->body = Statements(line->nextLine, false);
                if (!node->body) return Reject();
                next = line->relatedLine;
                break;
            case LineAction::BlockEnd:
                node->kind = BodyKind::BlockEnd;
                ends = true;
                break;
            case LineAction::If: {
                node->kind = BodyKind::If;
                if (!line->nextLine) return Reject();
                if (const CompiledExpr* e = line->args[0].isExpression ? line->args[0].postfix : nullptr) {
                    const uint32_t op = e->shape == ExprShape::IntegerBinary ? e->tokens[2].symbol : 0;
                    if (op >= SymEqual && op <= SymLessOrEqual) {
                        node->shape = BodyShape::IntegerCompare;
                        node->op = op;
                        const int32_t slot = LocalRead(e->tokens[0]);
                        if (slot >= 0 && e->tokens[1].symbol == SymInteger) {
                            node->shape = BodyShape::LocalCompare;
                            node->slot = slot;
                            node->literal = e->tokens[1].valueInt64;
                        }
                    }
                }
                node->body = Statements(line->nextLine, true);
                if (!node->body) return Reject();
                ScriptLine* other = line->relatedLine;
                if (other && other->action == LineAction::Else && other->attribute == line) {
                    node->elseLine = other;
                    node->other = Statements(other->nextLine, true);
                    if (!node->other) return Reject();
                    next = other->relatedLine;
                } else {
                    next = other;
                }
                break;
            }
            default:
                return Reject();
            }
            *link = node;
            link = &node->next;
            if (ends || oneLine) break;
            line = next;
        }
        return m_ok ? first : nullptr;
    }

    bool Ok() const { return m_ok; }
    bool OutOfMemory() const { return m_outOfMemory; }

private:
    BodyNode* New(ScriptLine* line) {
        auto* node = static_cast<BodyNode*>(PoolAlloc(sizeof(BodyNode)));
        if (!node) {
            m_outOfMemory = true;
            Reject();
            return nullptr;
        }
        *node = BodyNode{BodyKind::Expression, BodyShape::General, line, nullptr, nullptr, nullptr, nullptr, 0, 0, 0};
        return node;
    }
    // The place of the local that a compiled token reads for its value, or -1.
    static int32_t LocalRead(const ValueToken& t) {
        if (t.symbol != SymVariable || !t.extra || (t.varUsage != VarUsageRead && t.varUsage != VarUsageMaybeUnset))
            return -1;
        return static_cast<int32_t>(t.extra) - 1;
    }
    const BodyNode* Reject() {
        m_ok = false;
        return nullptr;
    }

    bool m_ok = true;
    bool m_outOfMemory = false;
};

}  // namespace

Status BuildBodyTrees() {
    for (ScriptLine* line = g_script.firstLine; line; line = line->nextLine) {
        if (line->action != LineAction::BlockBegin || !line->attribute) continue;
        auto* func = static_cast<UserFunc*>(line->attribute);
        if (!func->firstLine) continue;
        BodyBuilder builder;
        const BodyNode* body = builder.Statements(func->firstLine, false);
        if (builder.OutOfMemory()) return ReportLoadErrorMsg(Msg::OutOfMemory);
        if (builder.Ok() && body) Link(const_cast<BodyNode*>(body), nullptr);
        func->body = builder.Ok() ? body : nullptr;
    }
    return Status::Ok;
}

Status RunBody(const BodyNode* body, CallResult* ret) {
    if (StackNearlyExhausted()) RecursionLimitExceeded();
    return RunStatements(body, ret);
}

}  // namespace brm
