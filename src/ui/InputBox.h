// InputBox: a prompt, an edit field and OK and Cancel, in a resizable dialog of the program's own.
#pragma once
#include "objects/MdFunc.h"

namespace brm {

// InputBox [Prompt, Title, Options, Default]: an object with Result ("OK", "Cancel" or "Timeout") and Value.
FResult BifInputBox(Opt<const Char*> prompt, Opt<const Char*> title, Opt<const Char*> options,
                    Opt<const Char*> defaultText, ValueRet ret);

}  // namespace brm
