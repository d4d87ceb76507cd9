// Children on Windows: started with CreateProcess in a job of their own that nothing can leave,
// so that stopping one stops what it started.
#include <windows.h>

#include <algorithm>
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

// Starts the child with its standard output and error on `outputs` (the inheritable write
// ends of two pipes), or both on this program's standard error when there are none.
std::string Spawn(const std::vector<std::string>& arguments, const std::string& folder,
                  Child& child, const HANDLE* outputs) {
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
  STARTUPINFOEXA startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = outputs != nullptr ? outputs[0] : GetStdHandle(STD_ERROR_HANDLE);
  startup.StartupInfo.hStdError = outputs != nullptr ? outputs[1] : GetStdHandle(STD_ERROR_HANDLE);
  // A captured child inherits its own three handles and nothing else: another child's pipe,
  // inheritable while that one starts, never stays open in this one.
  HANDLE inherited[3] = {input, startup.StartupInfo.hStdOutput, startup.StartupInfo.hStdError};
  std::vector<char> attributes;
  DWORD flags = CREATE_SUSPENDED;
  if (outputs != nullptr) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);  // fails, with the size wanted
    attributes.resize(size);
    startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    if (!InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size) ||
        !UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   inherited, sizeof inherited, nullptr, nullptr)) {
      const DWORD error = GetLastError();
      if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
      CloseHandle(job);
      return SystemText(error);
    }
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                     folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &process);
  const DWORD error = GetLastError();
  if (startup.lpAttributeList != nullptr) DeleteProcThreadAttributeList(startup.lpAttributeList);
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

void ClosePipe(std::intptr_t& pipe) {
  if (pipe == kNoPipe) return;
  CloseHandle(reinterpret_cast<HANDLE>(pipe));  // only read from: nothing to lose
  pipe = kNoPipe;
}

// Reads what one pipe holds without waiting; false when nothing was there.
bool ReadWaiting(CapturedOutput& output, int stream, OutputSink sink, void* context) {
  const auto pipe = reinterpret_cast<HANDLE>(output.pipes[stream]);
  DWORD available = 0;
  if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
    ClosePipe(output.pipes[stream]);  // ended: every write end has gone
    return true;
  }
  if (available == 0) return false;
  char bytes[65536];
  DWORD size = 0;
  if (!ReadFile(pipe, bytes, std::min<DWORD>(available, sizeof bytes), &size, nullptr) ||
      size == 0) {
    ClosePipe(output.pipes[stream]);
    return true;
  }
  sink(context, stream, bytes, size);
  return true;
}

}  // namespace

void AdoptDescendants() {}  // the job holds them: none leaves it, orphaned or not

std::string StartChild(const std::vector<std::string>& arguments, const std::string& folder,
                       Child& child) {
  return Spawn(arguments, folder, child, nullptr);
}

std::string StartCapturedChild(const std::vector<std::string>& arguments, Child& child,
                               CapturedOutput& output) {
  // The write ends are inheritable, the read ends not: no child holds what this program reads.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE reads[2] = {nullptr, nullptr};
  HANDLE writes[2] = {nullptr, nullptr};
  DWORD error = ERROR_SUCCESS;
  for (int stream = 0; stream < 2 && error == ERROR_SUCCESS; ++stream) {
    if (!CreatePipe(&reads[stream], &writes[stream], &inherit, 0) ||
        !SetHandleInformation(reads[stream], HANDLE_FLAG_INHERIT, 0)) {
      error = GetLastError();
    }
  }
  std::string failed =
      error == ERROR_SUCCESS ? Spawn(arguments, {}, child, writes) : SystemText(error);
  output = {};
  for (int stream = 0; stream < 2; ++stream) {
    if (writes[stream] != nullptr) CloseHandle(writes[stream]);  // the child has its own
    if (reads[stream] == nullptr) continue;
    if (failed.empty()) {
      output.pipes[stream] = reinterpret_cast<std::intptr_t>(reads[stream]);
    } else {
      CloseHandle(reads[stream]);  // never read: nothing to lose
    }
  }
  return failed;
}

bool ReadCapturedOutput(CapturedOutput& output, int milliseconds, OutputSink sink, void* context) {
  // Anonymous pipes cannot be waited on together: looked at every millisecond instead.
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(std::max(milliseconds, 0));
  while (output.pipes[0] != kNoPipe || output.pipes[1] != kNoPipe) {
    bool read = false;
    for (int stream = 0; stream < 2; ++stream) {
      if (output.pipes[stream] != kNoPipe && ReadWaiting(output, stream, sink, context)) {
        read = true;
      }
    }
    if (read || GetTickCount64() >= deadline) break;
    Sleep(1);
  }
  return output.pipes[0] != kNoPipe || output.pipes[1] != kNoPipe;
}

void CloseCapturedOutput(CapturedOutput& output) {
  for (std::intptr_t& pipe : output.pipes) ClosePipe(pipe);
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
