// What ends the process when the C++ runtime gives up (std::terminate).
// The module throws nothing, so only a fault of its own gets here, and
// the runtime's default handler, which demangles the type of an exception
// in flight to print it, would link its demangler and printf into every
// binary for a message nobody sees: a fifth of the Windows module. Its
// name resolved here, the linker leaves those out.
#include <cstdlib>

namespace __gnu_cxx {

[[noreturn]] void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx
