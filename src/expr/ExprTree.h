// Expressions compiled one step further than postfix: a tree of nodes, each of which runs a small routine of
// its own and calls its operands' routines. The postfix evaluator's loop keeps an operand stack, a result
// slot per token and a dispatch on every token in memory; a tree keeps each operand in the frame of the
// routine that uses it, which is most of the cost of a short expression. Built at load for the expressions
// made only of kinds the tree handles (literals, variables, operators, calls and member access of the common
// forms); every other expression keeps the postfix evaluator. Both give the same values, errors and order of
// evaluation: a variable operand is a reference read when its operator runs, as on the operand stack.
#pragma once
#include "expr/ValueToken.h"
#include "loader/ScriptLine.h"

namespace brm {

namespace eval {
enum class Want;
}

// Gives each expression argument of the script's lines that the tree handles its tree (CompiledExpr::tree).
// Runs after locals have their places in the frame. Fail: out of memory, reported as a load error.
Status BuildExprTrees();

// Evaluates an argument by its tree (arg.postfix->tree is set).
Status RunExprTree(ScriptLine& line, ArgRecord& arg, eval::Want want, CallResult* out, bool* truth);

}  // namespace brm
