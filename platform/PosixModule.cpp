// Libraries loaded while a program runs, on POSIX systems.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "platform/Module.h"

namespace platform {
namespace {

void SayWhy(char* error, std::size_t capacity) {
  const char* why = ::dlerror();
  std::snprintf(error, capacity, "%s", why != nullptr ? why : "cannot be loaded");
}

}  // namespace

Module LoadModule(const char* path, char* error, std::size_t capacity) {
  Module module = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module != nullptr) return module;
  SayWhy(error, capacity);
  // The loader's words name the file, not where a name alone was looked for.
  if (std::strchr(path, '/') == nullptr) {
    const std::size_t length = std::strlen(error);
    std::snprintf(error + length, capacity - length, "%s",
                  " (looked for in LD_LIBRARY_PATH, the program's RUNPATH and the system's "
                  "library folders)");
  }
  return nullptr;
}

Module LoadModuleBeside(const void* address, const char* fileName, char* error,
                        std::size_t capacity) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
    std::snprintf(error, capacity, "the folder of this library is not known");
    return nullptr;
  }
  // A path with no folder at all would be searched for: "./" keeps it beside us.
  const char* slash = std::strrchr(info.dli_fname, '/');
  const int folder = slash == nullptr ? 0 : static_cast<int>(slash - info.dli_fname + 1);
  char path[4096];
  const int length = std::snprintf(path, sizeof path, "%s%.*s%s", folder == 0 ? "./" : "", folder,
                                   info.dli_fname, fileName);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) {
    std::snprintf(error, capacity, "the path of %s is too long", fileName);
    return nullptr;
  }
  return LoadModule(path, error, capacity);
}

void* ModuleFunction(Module module, const char* name) {
  return ::dlsym(module, name);
}

}  // namespace platform
