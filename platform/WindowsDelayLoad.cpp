// Where z8055.dll finds the device library: beside itself first. Windows looks for a DLL's
// imports beside the program, not beside the DLL, so a host that loads z8055.dll by its path
// from another folder (a spreadsheet macro's Declare) would not find the Z8055d.dll that lies
// with it. Its import of Z8055d.dll is therefore delay-loaded, and this hook loads the one
// beside z8055.dll at the first call; without one there, Windows looks where it always does.
// clang-format off
#include <windows.h>
#include <delayimp.h>
// clang-format on

#include "platform/Module.h"

namespace {

FARPROC WINAPI LoadBeside(unsigned notification, PDelayLoadInfo load) {
  if (notification != dliNotePreLoadLibrary) return nullptr;
  char why[256];
  const platform::Module beside = platform::LoadModuleBeside(
      reinterpret_cast<const void*>(&LoadBeside), load->szDll, why, sizeof why);
  return reinterpret_cast<FARPROC>(beside);  // null: the system's own search follows
}

}  // namespace

// The delay-load helper's hook, which it calls before loading a library (declared extern "C"
// by delayimp.h).
PfnDliHook __pfnDliNotifyHook2 = LoadBeside;
