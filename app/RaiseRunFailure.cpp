// Raising the failures that end a run.
#include "app/RunFailure.h"

[[gnu::noinline]] void RaiseRunFailure(FailureKind kind, std::string_view argument) {
  throw RunFailure{kind, std::string(argument),
                   reinterpret_cast<std::uintptr_t>(__builtin_return_address(0))};
}
