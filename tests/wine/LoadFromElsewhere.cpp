// A host that loads z8055.dll by its full path from another folder, as a spreadsheet macro's
// Declare does, and calls stdea(0): prints its answer, or why it could not.
//   load_from_elsewhere PATH-OF-z8055.dll
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const HMODULE library = LoadLibraryA(argv[1]);
  if (library == nullptr) {
    std::printf("LoadLibrary failed: %lu\n", GetLastError());
    return 1;
  }
  using Entry = int(__stdcall*)(int);
  const auto stdea =
      reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(library, "stdea")));
  if (stdea == nullptr) return 1;
  std::printf("%d\n", stdea(0));
  return 0;
}
