// Child processes on Windows: a job object that kills everything in it when
// its last handle closes, the child started suspended and assigned to the job
// before it runs any code of its own, and anonymous pipes read by blocking
// ReadFile (they cannot do overlapped I/O).
#include <windows.h>
#include <tlhelp32.h>

#include <mutex>
#include <set>

#include "captured_run.h"
#include "child_process.h"
#include "win32_text.h"

namespace vantrel {

namespace {

using win32::close_handle;
using win32::error_text;

std::string last_error_text() { return error_text(GetLastError()); }

// One argument quoted for the C runtime's command-line parser: backslashes
// are literal unless they precede a quote, so those (and the ones before the
// closing quote) are doubled.
void append_quoted(std::wstring& line, std::wstring_view arg) {
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += c;
    backslashes = 0;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::wstring command_line(const std::string& program, const std::vector<std::string>& args) {
  std::wstring line;
  append_quoted(line, win32::wide_of(program));
  for (const std::string& arg : args) {
    line += L' ';
    append_quoted(line, win32::wide_of(arg));
  }
  return line;
}

// The child's only thread, found by a snapshot (the child ran no code yet, so
// it has exactly one), checked to still belong to the child, then resumed.
std::optional<std::string> resume_suspended_child(DWORD pid) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return last_error_text();
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  DWORD thread_id = 0;
  int found = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != pid) continue;
    ++found;
    thread_id = entry.th32ThreadID;
  }
  const DWORD end_of_list = GetLastError();
  CloseHandle(snapshot);
  if (end_of_list != ERROR_NO_MORE_FILES) return error_text(end_of_list);
  if (found > 1) return "ambiguous suspended child threads";
  if (found == 0) return "suspended child thread missing";

  HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION | THREAD_SUSPEND_RESUME, FALSE, thread_id);
  if (thread == nullptr) return last_error_text();
  std::optional<std::string> failure;
  if (GetProcessIdOfThread(thread) != pid) {
    failure = "child thread ownership changed";
  } else if (const DWORD previous = ResumeThread(thread); previous == static_cast<DWORD>(-1)) {
    failure = last_error_text();
  } else if (previous != 1) {
    failure = "unexpected child thread suspend count";
  }
  CloseHandle(thread);
  return failure;
}

// What the child gets: the null device and the write ends of two pipes,
// inheritable; the read ends stay here only.
struct ChildHandles {
  HANDLE input = nullptr;
  HANDLE out_read = nullptr, out_write = nullptr;
  HANDLE err_read = nullptr, err_write = nullptr;

  ~ChildHandles() {
    for (HANDLE* h : {&input, &out_read, &out_write, &err_read, &err_write}) close_handle(*h);
  }
  void close_child_ends() {
    close_handle(input);
    close_handle(out_write);
    close_handle(err_write);
  }

  std::optional<std::string> open() {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                        OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE) {
      input = nullptr;
      return last_error_text();
    }
    if (!CreatePipe(&out_read, &out_write, &inheritable, 0) ||
        !CreatePipe(&err_read, &err_write, &inheritable, 0) ||
        !SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0) ||
        !SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0)) {
      return last_error_text();
    }
    return std::nullopt;
  }
};

// A PROC_THREAD_ATTRIBUTE_HANDLE_LIST naming exactly the child's three
// handles: without it every inheritable handle of this process would go to
// the child, including pipe ends of runs started at the same time on other
// threads (which would keep their readers waiting for the end of stream).
class InheritedHandleList {
 public:
  explicit InheritedHandleList(const ChildHandles& handles)
      : handles_{handles.input, handles.out_write, handles.err_write} {}
  ~InheritedHandleList() {
    if (initialized_) DeleteProcThreadAttributeList(list());
  }

  std::optional<std::string> build() {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    if (!InitializeProcThreadAttributeList(list(), 1, 0, &size)) return last_error_text();
    initialized_ = true;
    if (!UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_,
                                   sizeof handles_, nullptr, nullptr)) {
      return last_error_text();
    }
    return std::nullopt;
  }
  LPPROC_THREAD_ATTRIBUTE_LIST list() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }

 private:
  HANDLE handles_[3];
  std::vector<char> storage_;
  bool initialized_ = false;
};

// The jobs of the runs in progress, for the kill at quit.
struct RunningJobs {
  std::mutex mutex;
  std::set<HANDLE> jobs;
};

RunningJobs& running_jobs() {
  static RunningJobs* jobs = new RunningJobs;  // never destroyed: runs may outlive main
  return *jobs;
}

}  // namespace

struct ChildProcess::Native {
  HANDLE job = nullptr;
  HANDLE process = nullptr;
  bool ended = false;

  ~Native() {
    forget_job();
    close_handle(process);
    close_handle(job);
  }
  void remember_job() {
    std::lock_guard lock(running_jobs().mutex);
    running_jobs().jobs.insert(job);
  }
  void forget_job() {
    std::lock_guard lock(running_jobs().mutex);
    running_jobs().jobs.erase(job);
  }
};

// Nothing a parent leaves behind on Windows keeps a run from reading its
// child's exit code.
void prepare_process_for_cli_runs() {}

void end_every_running_cli(std::chrono::milliseconds) {
  // TerminateJobObject ends every process of the job before it returns, so
  // there is nothing left to wait for.
  std::lock_guard lock(running_jobs().mutex);
  for (HANDLE job : running_jobs().jobs) TerminateJobObject(job, 1);
}

std::size_t OutputPipe::read(char* buffer, std::size_t size) {
  const DWORD wanted = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
  for (;;) {
    DWORD n = 0;
    // ERROR_BROKEN_PIPE is the end of the stream: every write end is closed.
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, wanted, &n, nullptr)) return 0;
    if (n > 0) return n;
    // A zero-byte write by the child reads as success with nothing; only a
    // failed read ends the stream.
  }
}

void OutputPipe::close() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

std::variant<ChildProcess::Started, std::string> ChildProcess::start(
    const std::string& program, const std::vector<std::string>& args) {
  auto native = std::make_unique<Native>();
  native->job = CreateJobObjectW(nullptr, nullptr);
  if (native->job == nullptr) return last_error_text();
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(native->job, JobObjectExtendedLimitInformation, &limits,
                               sizeof limits)) {
    return last_error_text();
  }

  ChildHandles handles;
  if (auto failure = handles.open()) return *failure;
  InheritedHandleList inherited(handles);
  if (auto failure = inherited.build()) return *failure;

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = handles.input;
  startup.StartupInfo.hStdOutput = handles.out_write;
  startup.StartupInfo.hStdError = handles.err_write;
  startup.lpAttributeList = inherited.list();

  std::wstring line = command_line(program, args);
  PROCESS_INFORMATION info{};
  // No application name: a bare name gets ".exe" and is searched for, in the
  // tray's own folder and the current folder before PATH.
  const DWORD flags =
      CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                      &startup.StartupInfo, &info)) {
    return last_error_text();
  }
  CloseHandle(info.hThread);
  native->process = info.hProcess;
  handles.close_child_ends();

  std::optional<std::string> failure;
  if (!AssignProcessToJobObject(native->job, native->process)) {
    failure = last_error_text();
  } else {
    failure = resume_suspended_child(info.dwProcessId);
  }
  if (failure) {
    // Not in the job, or not resumed: it must not run on.
    TerminateProcess(native->process, 1);
    WaitForSingleObject(native->process, INFINITE);
    native->ended = true;
    return *failure;
  }

  native->remember_job();
  OutputPipe out(reinterpret_cast<std::intptr_t>(handles.out_read));
  OutputPipe err(reinterpret_cast<std::intptr_t>(handles.err_read));
  handles.out_read = handles.err_read = nullptr;  // now owned by the pipes
  return Started{ChildProcess(std::move(native)), std::move(out), std::move(err)};
}

ChildProcess::ChildProcess(std::unique_ptr<Native> native) : native_(std::move(native)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;

ChildProcess::~ChildProcess() {
  if (native_ && !native_->ended) end_and_reap();
}

ChildState ChildProcess::state() {
  // 259 (STILL_ACTIVE) is also a real exit code, so the exit code is read
  // only once the process object is signalled.
  switch (WaitForSingleObject(native_->process, 0)) {
    case WAIT_TIMEOUT:
      return ChildRunning{};
    case WAIT_OBJECT_0: {
      DWORD code = 0;
      if (!GetExitCodeProcess(native_->process, &code)) return ChildQueryFailed{last_error_text()};
      return ChildExited{static_cast<std::int32_t>(code)};
    }
    default:
      return ChildQueryFailed{last_error_text()};
  }
}

void ChildProcess::wait_for_exit(std::chrono::milliseconds limit) {
  WaitForSingleObject(native_->process, static_cast<DWORD>(limit.count()));
}

std::optional<std::string> ChildProcess::end_and_reap() {
  std::optional<std::string> failure;
  // The job first: it holds whatever the child started.
  if (!TerminateJobObject(native_->job, 1)) failure = last_error_text();
  TerminateProcess(native_->process, 1);  // it may have ended already
  if (WaitForSingleObject(native_->process, INFINITE) != WAIT_OBJECT_0 && !failure) {
    failure = last_error_text();
  }
  native_->ended = true;
  native_->forget_job();
  close_handle(native_->process);
  close_handle(native_->job);
  return failure;
}

}  // namespace vantrel
