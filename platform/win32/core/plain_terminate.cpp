// The handler that ends a program on an uncaught exception: a plain abort.
// The runtime's default handler prints the exception's type first, which
// takes the demangler and a formatted printing of its own into every
// program. Defining the default handler here keeps the runtime's, and with it
// the demangler, out of the programs.
#include <cstdlib>

namespace __gnu_cxx {  // NOLINT(readability-identifier-naming): the runtime's own name
// NOLINTNEXTLINE(readability-identifier-naming,bugprone-reserved-identifier): the runtime's own name
[[noreturn]] void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx
