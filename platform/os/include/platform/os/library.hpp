// Shared libraries loaded at run time, for optional heavy dependencies that
// short commands never use.
#pragma once

namespace platform::os {

// Loads the library once and keeps it for the life of the process. Throws
// std::runtime_error with the loader's message when it cannot be loaded.
void* load_library(const char* name);

// The address of a symbol of a loaded library. Throws std::runtime_error
// with the loader's message when the library does not export it.
void* library_symbol(void* library, const char* name);

}  // namespace platform::os
