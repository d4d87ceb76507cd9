// Children on Windows: started with CreateProcess in a job of their own that nothing can leave,
// so that stopping one stops what it started.
#include <windows.h>

#include <cstdlib>

#include "platform/Process.h"

namespace platform {
namespace {

// How long a stopped job's processes have to go, in looks at it.
constexpr int kStopLooks = 500;
constexpr DWORD kStopLookMilliseconds = 10;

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

void AdoptDescendants() {}  // the job holds them: none leaves it, orphaned or not

std::string StartChild(const std::vector<std::string>& arguments, const std::string& folder,
                       Child& child) {
  if (arguments.empty()) return "no program to start";
  // Told here, with the folder's name, rather than as the child's failure to start.
  if (!folder.empty()) {
    const DWORD attributes = GetFileAttributesA(folder.c_str());
    const DWORD refused = attributes == INVALID_FILE_ATTRIBUTES          ? GetLastError()
                          : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ERROR_SUCCESS
                                                                         : ERROR_DIRECTORY;
    if (refused != ERROR_SUCCESS) return folder + ": " + SystemText(refused);
  }
  std::string line;
  for (const std::string& argument : arguments) {
    if (!line.empty()) line += ' ';
    AppendQuoted(line, argument);
  }
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  if (job == nullptr) return SystemText(GetLastError());
  // No breakaway allowed, silent or asked for: whatever the child starts stays in the job.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    const DWORD error = GetLastError();
    CloseHandle(job);
    return SystemText(error);
  }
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
  const BOOL started =
      CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                     folder.empty() ? nullptr : folder.c_str(), &startup, &process);
  const DWORD error = GetLastError();
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  if (!started) {
    CloseHandle(job);
    return SystemText(error);
  }
  // In the job before it runs, so that nothing it starts escapes it; a child that cannot be
  // put there never runs.
  if (!AssignProcessToJobObject(job, process.hProcess)) {
    const DWORD refused = GetLastError();
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);  // still suspended: it ends at once
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(job);
    return SystemText(refused);
  }
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  child = {reinterpret_cast<std::intptr_t>(process.hProcess), reinterpret_cast<std::intptr_t>(job),
           0, true};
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
    // Termination goes on after the call returns: wait until the job is empty, so that none of
    // its processes still holds our outputs, bounded as the wait for the child is.
    for (int look = 0; look < kStopLooks; ++look) {
      JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
      if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                     sizeof accounting, nullptr) ||
          accounting.ActiveProcesses == 0) {
        break;
      }
      Sleep(kStopLookMilliseconds);
    }
    CloseHandle(job);
  }
  if (process != nullptr) {
    WaitForSingleObject(process, kStopLooks * kStopLookMilliseconds);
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
