// Binding from the top: the core never includes the folders whose built-ins it looks up; each of them hands
// its own list here.
#include "startup/BuiltInBinder.h"
#include "base/Messages.h"
#include "exec/Raise.h"
#include "interop/Buffer.h"
#include "interop/ComObject.h"
#include "interop/InteropBuiltIns.h"
#include "lib/LibBuiltIns.h"
#include "lib/RegExMatchInfo.h"
#include "objects/Array.h"
#include "objects/BuiltInTables.h"
#include "objects/ErrorObjects.h"
#include "objects/Func.h"
#include "objects/Map.h"
#include "objects/Object.h"
#include "startup/StartupBuiltIns.h"
#include "startup/UserMenu.h"
#include "system/FileObject.h"
#include "system/SystemBuiltIns.h"
#include "ui/GuiControl.h"
#include "ui/UiBuiltIns.h"

namespace brm {

Status BindBuiltIns() {
    RegisterErrorClasses();
    RegisterArrayClass();
    RegisterMapClass();
    RegisterFuncClass();
    RegisterRegExMatchClass();
    RegisterMenuClasses();
    RegisterBufferClass();
    RegisterFileClass();
    RegisterComClasses();
    RegisterGuiClasses();
    const BuiltInList lists[] = {CoreBuiltIns(), LibBuiltIns(), InteropBuiltIns(), SystemBuiltIns(), UiBuiltIns(),
                                 StartupBuiltIns()};
    if (!BindBuiltInTables(lists))
        return RaiseMsg(ClassId::MemoryError, Msg::OutOfMemory);
    return CreateBuiltInClasses();
}

}  // namespace brm
