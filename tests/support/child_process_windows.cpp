#include "child_process.h"
#include "child_process_output.h"
#include "platform/system_error.h"

#include <algorithm>
#include <cwctype>
#include <mutex>
#include <stdexcept>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace halvic::testing {

using Clock = std::chrono::steady_clock;

namespace {

// What POSIX reports for the signals that these calls stand in for.
constexpr UINT kKilledExitCode = 128 + 9;
constexpr UINT kTerminatedExitCode = 128 + 15;

std::string SystemText(const std::string &what, DWORD error) {
    return what + ": " + platform::SystemErrorText(static_cast<int>(error));
}

std::wstring Widen(const std::string &text) {
    if (text.empty()) return std::wstring();
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                     nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0],
                            length);
    return wide;
}

// Paths handed in by the build ("/home/.../bin/Drovet.exe") are Unix paths
// when the tests run under Wine, which can translate them; on Windows they
// are already Windows paths.
std::wstring NativePath(const std::string &path) {
    using ToDos = wchar_t *(CDECL *)(const char *);
    static const ToDos toDos = [] {
        HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        FARPROC found = kernel ? GetProcAddress(kernel, "wine_get_dos_file_name") : nullptr;
        return reinterpret_cast<ToDos>(reinterpret_cast<void *>(found));
    }();
    if (!path.empty() && path[0] == '/' && toDos != nullptr) {
        if (wchar_t *dos = toDos(path.c_str())) {
            std::wstring result(dos);
            HeapFree(GetProcessHeap(), 0, dos);
            return result;
        }
    }
    return Widen(path);
}

// One argument as the C run time's command-line parser reads it back.
std::wstring Quote(const std::wstring &arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    for (auto it = arg.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != arg.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == arg.end()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        out.push_back(*it);
    }
    out.push_back(L'"');
    return out;
}

std::wstring NameOf(const std::wstring &entry) {
    // "=C:=C:\dir" entries keep their leading '='.
    std::size_t equals = entry.find(L'=', 1);
    std::wstring name = entry.substr(0, equals);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
    return name;
}

// Our environment with `extra` ("NAME=value") added, replacing same names
// (which Windows compares without regard to case), as one block.
std::wstring EnvironmentBlock(const std::vector<std::string> &extra) {
    std::vector<std::wstring> added;
    for (const std::string &e : extra) added.push_back(Widen(e));
    std::wstring block;
    if (wchar_t *own = GetEnvironmentStringsW()) {
        for (const wchar_t *p = own; *p; p += wcslen(p) + 1) {
            std::wstring entry(p);
            bool replaced = std::any_of(added.begin(), added.end(), [&](const std::wstring &x) {
                return NameOf(x) == NameOf(entry);
            });
            if (!replaced) block += entry + L'\0';
        }
        FreeEnvironmentStringsW(own);
    }
    for (const std::wstring &e : added) block += e + L'\0';
    block += L'\0';
    return block;
}

void CloseOne(HANDLE &handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = nullptr;
}

struct Pipe {
    HANDLE read = nullptr, write = nullptr;
    // `childEnd` is the end the child inherits; ours stays private.
    void open(bool childReads) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        if (!CreatePipe(&read, &write, &inherit, 0))
            throw std::runtime_error(SystemText("CreatePipe", GetLastError()));
        SetHandleInformation(childReads ? write : read, HANDLE_FLAG_INHERIT, 0);
    }
    void closeBoth() {
        CloseOne(read);
        CloseOne(write);
    }
};

// Inheritable handles exist between CreatePipe and CloseHandle after
// CreateProcess; one child at a time keeps them out of another's hands.
std::mutex &SpawnMutex() {
    static std::mutex mutex;
    return mutex;
}

using ProcessCall = LONG(NTAPI *)(HANDLE);
ProcessCall NtdllCall(const char *name) {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    FARPROC found = ntdll ? GetProcAddress(ntdll, name) : nullptr;
    return reinterpret_cast<ProcessCall>(reinterpret_cast<void *>(found));
}

}  // namespace

struct ChildProcess::Impl {
    HANDLE process = nullptr;
    DWORD pid = 0;
    bool reaped = false;
    int exitCode = -1;
    HANDLE stdinPipe = nullptr;
    ChildOutput output;

    // `data` with the C run time's text-mode line ends ("\r\n") turned
    // back into "\n", so that tests compare what a program printed the same
    // way on every system. A "\r" at the end of one read waits in
    // `heldReturn` for the next.
    static std::string FromTextMode(bool &heldReturn, const char *data, std::size_t size) {
        std::string into;
        for (std::size_t i = 0; i < size; ++i) {
            char c = data[i];
            if (heldReturn) {
                heldReturn = false;
                if (c != '\n') into.push_back('\r');
            }
            if (c == '\r')
                heldReturn = true;
            else
                into.push_back(c);
        }
        return into;
    }

    // Anonymous pipes cannot be waited on with a time-out: peek, and read
    // only what is there, so that the loop notices stopReaders.
    void readLoop(HANDLE pipe, ChildOutput::Stream stream) {
        char buffer[4096];
        bool heldReturn = false;
        while (!output.stopping()) {
            DWORD available = 0;
            if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) break;
            if (available == 0) {
                Sleep(2);
                continue;
            }
            DWORD got = 0;
            DWORD want = std::min<DWORD>(available, sizeof buffer);
            if (!ReadFile(pipe, buffer, want, &got, nullptr) || got == 0) break;
            std::string text = FromTextMode(heldReturn, buffer, got);
            output.append(stream, text.data(), text.size());
        }
        CloseHandle(pipe);
        if (heldReturn) output.append(stream, "\r", 1);
        output.end(stream);
    }

    bool tryReap(DWORD waitMs = 0) {
        if (reaped) return true;
        if (WaitForSingleObject(process, waitMs) != WAIT_OBJECT_0) return false;
        DWORD code = 0;
        // Only the low eight bits, as a POSIX parent sees them: -1 is 255.
        exitCode = GetExitCodeProcess(process, &code) ? static_cast<int>(code & 0xFF) : -1;
        reaped = true;
        return true;
    }
};

// Wine and Windows start any Windows program by themselves.
std::vector<std::string> ProgramCommandLine(const std::string &program,
                                            const std::vector<std::string> &args, bool) {
    std::vector<std::string> line{program};
    line.insert(line.end(), args.begin(), args.end());
    return line;
}

ChildProcess::ChildProcess(const std::string &program, const std::vector<std::string> &args)
    : ChildProcess(program, args, Options{}) {}

ChildProcess::ChildProcess(const std::string &program, const std::vector<std::string> &args,
                           const Options &options)
    : impl_(std::make_unique<Impl>()) {
    const std::wstring application = NativePath(program);
    std::wstring commandLine = Quote(application);
    for (const std::string &a : args) commandLine += L" " + Quote(Widen(a));
    std::wstring environment = EnvironmentBlock(options.extraEnv);
    std::wstring directory =
        options.workingDirectory.empty() ? std::wstring() : NativePath(options.workingDirectory);

    std::lock_guard<std::mutex> spawning(SpawnMutex());
    Pipe in, out, err;
    try {
        in.open(true);
        out.open(false);
        err.open(false);
    } catch (...) {
        in.closeBoth();
        out.closeBoth();
        err.closeBoth();
        throw;
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.read;
    startup.hStdOutput = out.write;
    startup.hStdError = err.write;
    PROCESS_INFORMATION info{};
    // A group of its own, so that terminate() can send it Ctrl+Break alone.
    BOOL started = CreateProcessW(application.c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                                  CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP,
                                  &environment[0], directory.empty() ? nullptr : directory.c_str(),
                                  &startup, &info);
    DWORD error = GetLastError();
    CloseOne(in.read);
    CloseOne(out.write);
    CloseOne(err.write);
    if (!started) {
        in.closeBoth();
        out.closeBoth();
        err.closeBoth();
        throw std::runtime_error(SystemText("cannot start " + program, error));
    }
    CloseHandle(info.hThread);
    impl_->process = info.hProcess;
    impl_->pid = info.dwProcessId;
    impl_->stdinPipe = in.write;
    Impl *impl = impl_.get();
    HANDLE outPipe = out.read, errPipe = err.read;
    impl->output.startReader(ChildOutput::Out, [impl, outPipe] { impl->readLoop(outPipe, ChildOutput::Out); });
    impl->output.startReader(ChildOutput::Err, [impl, errPipe] { impl->readLoop(errPipe, ChildOutput::Err); });
}

ChildProcess::~ChildProcess() {
    if (!impl_) return;
    CloseOne(impl_->stdinPipe);
    if (!impl_->tryReap()) {
        TerminateProcess(impl_->process, kKilledExitCode);
        impl_->tryReap(INFINITE);
    }
    impl_->output.stopReaders(std::chrono::milliseconds(200));
    CloseOne(impl_->process);
}

void ChildProcess::writeStdin(const std::string &text) {
    if (impl_->stdinPipe == nullptr) throw std::runtime_error("child's standard input is closed");
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD wrote = 0;
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 20));
        if (!WriteFile(impl_->stdinPipe, text.data() + done, chunk, &wrote, nullptr))
            throw std::runtime_error(SystemText("write to child's standard input", GetLastError()));
        done += wrote;
    }
}

void ChildProcess::closeStdin() { CloseOne(impl_->stdinPipe); }

bool ChildProcess::waitForOutput(const std::string &text, std::chrono::milliseconds timeout) {
    return impl_->output.waitForOutput(text, timeout);
}

bool ChildProcess::waitForErrors(const std::string &text, std::chrono::milliseconds timeout) {
    return impl_->output.waitFor(ChildOutput::Err, text, timeout);
}

std::string ChildProcess::output() const { return impl_->output.text(ChildOutput::Out); }

std::string ChildProcess::errors() const { return impl_->output.text(ChildOutput::Err); }

int ChildProcess::wait(std::chrono::milliseconds timeout) {
    DWORD ms = timeout.count() <= 0 ? 0
               : timeout.count() >= static_cast<long long>(INFINITE - 1)
                   ? INFINITE - 1
                   : static_cast<DWORD>(timeout.count());
    if (!impl_->tryReap(ms)) return -1;
    // Until both pipes have ended, so that output() is complete: see the
    // Linux file.
    impl_->output.waitForEnds(kReadersFinish);
    return impl_->exitCode;
}

// Windows has no SIGSTOP/SIGCONT; suspending every thread of the process is
// the same freeze as far as its peers can tell.
void ChildProcess::stop() {
    static const ProcessCall suspend = NtdllCall("NtSuspendProcess");
    if (impl_->reaped) return;
    if (suspend == nullptr || suspend(impl_->process) < 0)
        throw std::runtime_error("cannot suspend the child process on this system");
}

void ChildProcess::resume() {
    static const ProcessCall resumeCall = NtdllCall("NtResumeProcess");
    if (impl_->reaped) return;
    if (resumeCall == nullptr || resumeCall(impl_->process) < 0)
        throw std::runtime_error("cannot resume the child process on this system");
}

// The polite end: Ctrl+Break, which a console program can catch to shut
// down cleanly, as it would SIGTERM. Without a console to carry it, the
// process is ended with the status SIGTERM would have left.
void ChildProcess::terminate() {
    if (impl_->tryReap()) return;
    if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, impl_->pid))
        TerminateProcess(impl_->process, kTerminatedExitCode);
}

int ChildProcess::pid() const { return static_cast<int>(impl_->pid); }

}  // namespace halvic::testing
