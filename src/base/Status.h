// Char and the status codes: the two things every layer shares, from the message table up.
#pragma once
#include <cstdint>

namespace brm {

using Char = wchar_t;  // all script text is UTF-16

// Status of a line, a call or a loop. A CallResult only ever holds Fail, Ok or EarlyExit.
enum class [[nodiscard]] Status : int32_t {
    Fail = 0,
    Ok = 1,
    NoIteration = 4,
    NotHandled = 4,  // InvokeMember: no such member; never leaves the invoke path, so the value is shared
    Break = 5,
    Continue = 6,
    Return = 7,
    EarlyExit = 8,
};

// Propagates any status other than Ok to the caller.
#define BRM_TRY(expr)                                          \
    do {                                                       \
        ::brm::Status brmTryStatus_ = (expr);                  \
        if (brmTryStatus_ != ::brm::Status::Ok)                \
            return brmTryStatus_;                              \
    } while (0)

}  // namespace brm
