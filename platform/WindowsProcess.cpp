// Children on Windows: started with CreateProcess in a job of their own, so that stopping one
// stops what it started.
#include <windows.h>

#include <cstdlib>

#include "platform/Process.h"

namespace platform {
namespace {

// One argument as the C run-time splits a command line back into arguments: quoted, with
// the backslashes before a quote doubled.
void AppendQuoted(std::string& line, const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
    line += argument;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, '\\');
  line += '"';
}

std::string SystemText(DWORD error) {
  char text[256] = "";
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                 text, sizeof text, nullptr);
  std::string out = text;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) {
    out.pop_back();
  }
  return out;
}

}  // namespace

std::string StartChild(const std::vector<std::string>& arguments, Child& child) {
  if (arguments.empty()) return "no program to start";
  std::string line;
  for (const std::string& argument : arguments) {
    if (!line.empty()) line += ' ';
    AppendQuoted(line, argument);
  }
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  if (job == nullptr) return SystemText(GetLastError());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = GetStdHandle(STD_ERROR_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE,
                                      CREATE_SUSPENDED, nullptr, nullptr, &startup, &process);
  const DWORD error = GetLastError();
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  if (!started) {
    CloseHandle(job);
    return SystemText(error);
  }
  // In the job before it runs, so that nothing it starts escapes it.
  AssignProcessToJobObject(job, process.hProcess);
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  child = {reinterpret_cast<std::intptr_t>(process.hProcess), reinterpret_cast<std::intptr_t>(job),
           true};
  return {};
}

ChildStatus PollChild(Child& child) {
  if (!child.running) return {ChildEnd::Exited, 0};
  const auto process = reinterpret_cast<HANDLE>(child.id);
  if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) return {ChildEnd::Running, 0};
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  child.running = false;
  return {ChildEnd::Exited, static_cast<int>(code)};
}

void StopChild(Child& child) {
  const auto process = reinterpret_cast<HANDLE>(child.id);
  const auto job = reinterpret_cast<HANDLE>(child.group);
  if (job != nullptr) {
    TerminateJobObject(job, 1);
    CloseHandle(job);
  }
  if (process != nullptr) {
    WaitForSingleObject(process, 5000);
    CloseHandle(process);
  }
  child = {};
}

void SetEnvironment(const char* name, const char* value) {
  // Both the C run-time's copy, which getenv reads, and the process's own, which children get.
  _putenv_s(name, value);
  SetEnvironmentVariableA(name, value);
}

}  // namespace platform
