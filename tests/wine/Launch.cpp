// launch.exe FILE: starts the command line held in FILE, byte for byte, with CreateProcessA,
// and ends with its exit status. Wine turns the arguments of a Unix command into a Windows
// command line of its own making; this delivers the exact text a host program would pass.
#include <windows.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: launch FILE\n");
    return 125;
  }
  std::FILE* file = std::fopen(argv[1], "rb");
  if (file == nullptr) return 125;
  std::vector<char> commandLine;
  for (int next = std::fgetc(file); next != EOF; next = std::fgetc(file)) {
    commandLine.push_back(static_cast<char>(next));
  }
  std::fclose(file);
  commandLine.push_back('\0');

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    std::fprintf(stderr, "launch: CreateProcessA failed with %lu\n", GetLastError());
    return 126;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
