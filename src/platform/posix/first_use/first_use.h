#pragma once
// Functions of a shared library bound by their first call instead of by the loader at
// start: the library is mapped when the first of them runs and stays for the life of
// the process. Each binding file defines the library's own functions (their names and
// types from its header) so that callers stay as they are; its archive keeps those
// names out of the executable's exported symbols, so any other library of the process
// still binds to the real ones.
namespace kova::platform::posix {

// The address of `symbol` in `library`. A library or a function that cannot be found
// ends the process with the loader's words, as the loader would have ended it at
// start had the library been linked.
void* first_use_symbol(const char* library, const char* symbol);

template <class Function>
Function* first_use(const char* library, const char* symbol) {
  return reinterpret_cast<Function*>(first_use_symbol(library, symbol));
}

}  // namespace kova::platform::posix

// The name a library's header gives `function` (after its own renaming macros).
#define KOVA_FIRST_USE_NAME(function) KOVA_FIRST_USE_TEXT(function)
#define KOVA_FIRST_USE_TEXT(function) #function
// `function` of `library`, bound once by the first call that reaches it.
#define KOVA_FIRST_USE(library, function)                                                     \
  ([] {                                                                                        \
    static auto* const bound =                                                                 \
        ::kova::platform::posix::first_use<decltype(function)>(library, KOVA_FIRST_USE_NAME(function)); \
    return bound;                                                                              \
  }())
