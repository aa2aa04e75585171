/*
 * Opens shared libraries and looks up their symbols, through LoadLibraryExW and GetProcAddress on
 * Windows and dlopen and dlsym elsewhere. Both functions turn a failure into std::runtime_error
 * that carries the loader's own message. No handle is ever closed, so returned symbols stay valid
 * for the rest of the process.
 */
#include "platform/os/library.hpp"

#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace platform::os {

#ifdef _WIN32
namespace {
// Formats the thread's last error as "what: message" with trailing line breaks and spaces trimmed,
// or with the bare code when the system has no text. It must run before any call that changes the
// last error.
std::string last_error_text(const char* what) {
  DWORD code = GetLastError();
  char* text = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string out = std::string(what) + ": " + (n != 0 && text != nullptr ? std::string(text, n) : std::to_string(code));
  LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  return out;
}
}  // namespace

void* load_library(const char* name) {
  std::wstring wide;
  // Each byte becomes one wide character, which spells an ASCII library name correctly.
  for (const char* p = name; *p != '\0'; ++p) wide += static_cast<wchar_t>(static_cast<unsigned char>(*p));
  // Only the application directory and System32, never the current directory.
  HMODULE module = LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (module == nullptr) throw std::runtime_error(last_error_text(name));
  return reinterpret_cast<void*>(module);
}

void* library_symbol(void* library, const char* name) {
  FARPROC address = GetProcAddress(reinterpret_cast<HMODULE>(library), name);
  if (address == nullptr) throw std::runtime_error(last_error_text(name));
  return reinterpret_cast<void*>(address);
}
#else
void* load_library(const char* name) {
  // RTLD_NOW resolves every symbol at load time, so a library with missing dependencies fails here
  // rather than at a later call; RTLD_LOCAL keeps its symbols from satisfying libraries loaded
  // afterwards.
  void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    throw std::runtime_error(why != nullptr ? why : std::string(name) + ": cannot be loaded");
  }
  return library;
}

void* library_symbol(void* library, const char* name) {
  ::dlerror();
  void* address = ::dlsym(library, name);
  if (address == nullptr) {
    const char* why = ::dlerror();
    throw std::runtime_error(why != nullptr ? why : std::string(name) + ": undefined symbol");
  }
  return address;
}
#endif

}  // namespace platform::os
