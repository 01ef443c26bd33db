// How the flat interface turns the library's completion codes into the result
// field of the caller's _QhArg (outside the table, the caller's value stays).
#pragma once

#include <cstdint>

namespace qhistroy {

std::int32_t InterfaceResult(int code, std::int32_t given);

}  // namespace qhistroy
