// The one list of built-in classes, with their parents: the class tree start-up builds, the classes errors are
// raised as, and the names Catch compares through the prototypes made from it.
#pragma once

namespace brm {

// id, class name, parent id. Depth-first order: a parent always precedes its subclasses.
#define BRM_BUILTIN_CLASSES(X)                     \
    X(Any, L"Any", Any)                            \
    X(Object, L"Object", Any)                      \
    X(Array, L"Array", Object)                     \
    X(Buffer, L"Buffer", Object)                   \
    X(Class, L"Class", Object)                     \
    X(Error, L"Error", Object)                     \
    X(MemoryError, L"MemoryError", Error)          \
    X(OSError, L"OSError", Error)                  \
    X(TargetError, L"TargetError", Error)          \
    X(TimeoutError, L"TimeoutError", Error)        \
    X(TypeError, L"TypeError", Error)              \
    X(UnsetError, L"UnsetError", Error)            \
    X(MemberError, L"MemberError", UnsetError)     \
    X(PropertyError, L"PropertyError", MemberError) \
    X(MethodError, L"MethodError", MemberError)    \
    X(UnsetItemError, L"UnsetItemError", UnsetError) \
    X(ValueError, L"ValueError", Error)            \
    X(IndexError, L"IndexError", ValueError)       \
    X(ZeroDivisionError, L"ZeroDivisionError", Error) \
    X(Func, L"Func", Object)                       \
    X(BoundFunc, L"BoundFunc", Func)               \
    X(Closure, L"Closure", Func)                   \
    X(Enumerator, L"Enumerator", Func)             \
    X(Gui, L"Gui", Object)                         \
    X(Map, L"Map", Object)                         \
    X(Menu, L"Menu", Object)                       \
    X(MenuBar, L"MenuBar", Menu)                   \
    X(RegExMatchInfo, L"RegExMatchInfo", Object)   \
    X(File, L"File", Object)                       \
    X(ComValue, L"ComValue", Any)                  \
    X(ComObjArray, L"ComObjArray", ComValue)       \
    X(ComObject, L"ComObject", ComValue)           \
    X(ComValueRef, L"ComValueRef", ComValue)       \
    X(Primitive, L"Primitive", Any)                \
    X(Number, L"Number", Primitive)                \
    X(Float, L"Float", Number)                     \
    X(Integer, L"Integer", Number)                 \
    X(String, L"String", Primitive)                \
    X(VarRef, L"VarRef", Any)

enum class ClassId : int {
#define BRM_CLASS_ENUM(id, name, parent) id,
    BRM_BUILTIN_CLASSES(BRM_CLASS_ENUM)
#undef BRM_CLASS_ENUM
    Count
};

}  // namespace brm
