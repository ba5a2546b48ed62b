// Function bodies compiled into statement nodes: the If, Else, blocks, Return, expression and assignment lines
// of a body become nodes linked in the order they run, so that a call runs its body without the executor's
// search through lines, its jump handling and its per-line dispatch. Each node still does what the executor
// does for its line (the interrupt check, the current line, the lines view), so nothing a script can see
// differs. A body with any other kind of line keeps the executor.
#pragma once
#include "expr/ValueToken.h"

namespace brm {

struct BodyNode;
class UserFunc;

// Compiles the body of every function whose lines are all of the kinds the nodes handle (UserFunc::body).
// Runs after the expressions' trees are built. Fail: out of memory, reported as a load error.
Status BuildBodyTrees();

// Runs a compiled body. Ok when it ends at its last line, Return when a Return ended it (the value in ret),
// else the status that stopped it.
Status RunBody(const BodyNode* body, CallResult* ret);

}  // namespace brm
