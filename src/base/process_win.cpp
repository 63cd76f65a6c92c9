// Child processes on Windows. A child runs suspended inside a job object
// that kills on close until it is in the job, so that the deadline and
// the context's cancellation end it and everything it started. Console
// programs get CREATE_NO_WINDOW: the program has no console, and without
// the flag each one would open a window of its own. Only the handles meant
// for the child are inherited.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "base/process.h"
#include "base/wake.h"
#include "base/win.h"

namespace nod {

namespace {

bool isFile(const std::string& p) {
    DWORD a = ::GetFileAttributesW(win::wide(p).c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The same file: the same volume and file index.
bool sameFile(const std::string& a, const std::string& b) {
    auto id = [](const std::string& p, BY_HANDLE_FILE_INFORMATION& info) {
        File f(
            win::native(::CreateFileW(win::wide(p).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
        return f.valid() && ::GetFileInformationByHandle(win::handle(f.get()), &info);
    };
    BY_HANDLE_FILE_INFORMATION x{}, y{};
    return id(a, x) && id(b, y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

File openNull(DWORD access) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return File(
        win::native(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr)));
}

// Starts `path` with the command line made of `program` and `args`, its
// standard handles the three given (all inherited, nothing else is).
bool spawn(const std::string& path, const std::string& program, const std::vector<std::string>& args, HANDLE in,
           HANDLE out, HANDLE err, DWORD flags, PROCESS_INFORMATION& pi) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::wstring cmdline = win::wide(windowsCommandLine(argv));

    HANDLE inherit[3] = {in, out, err};
    DWORD count = out == err ? 2 : 3;
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &size)) return false;
    bool ok = ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, count * sizeof(HANDLE),
                                          nullptr, nullptr);
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in;
    si.StartupInfo.hStdOutput = out;
    si.StartupInfo.hStdError = err;
    si.lpAttributeList = attrs;
    ok = ok && ::CreateProcessW(win::wide(path).c_str(), cmdline.data(), nullptr, nullptr, TRUE,
                                flags | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &si.StartupInfo, &pi);
    ::DeleteProcThreadAttributeList(attrs);
    return ok;
}

// A pipe whose read end can be waited for (overlapped) and whose write end
// the child inherits.
bool makePipe(File& readEnd, File& writeEnd) {
    static std::atomic<unsigned> serial{0};
    std::wstring name = L"\\\\.\\pipe\\nodrella-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                        std::to_wstring(serial++);
    readEnd = File(win::native(
        ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                           PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0, nullptr)));
    if (!readEnd.valid()) return false;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    writeEnd = File(win::native(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &sa, OPEN_EXISTING, 0, nullptr)));
    return writeEnd.valid();
}

}  // namespace

std::string findProgram(const std::string& name) {
    return lookPathWindows(name, {win::env(L"PATH"), win::env(L"PATHEXT"), isFile, sameFile});
}

bool startDetached(const std::string& program, const std::vector<std::string>& args) {
    std::string path = findProgram(program);
    if (path.empty()) return false;
    File in = openNull(GENERIC_READ), out = openNull(GENERIC_WRITE);
    if (!in.valid() || !out.valid()) return false;
    PROCESS_INFORMATION pi{};
    HANDLE o = win::handle(out.get());
    if (!spawn(path, program, args, win::handle(in.get()), o, o, 0, pi)) return false;
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return true;
}

RunOutput runProgram(const Ctx& ctx, const std::string& program, const std::vector<std::string>& args,
                     std::size_t keep) {
    RunOutput out;
    if (ctx->done()) return out;
    std::string path = findProgram(program);
    if (path.empty()) return out;

    File readEnd, writeEnd;
    if (!makePipe(readEnd, writeEnd)) return out;
    File in = openNull(GENERIC_READ);
    File job(win::native(::CreateJobObjectW(nullptr, nullptr)));
    File readDone(win::native(::CreateEventW(nullptr, TRUE, FALSE, nullptr)));
    Wake wake(ctx);
    if (!in.valid() || !job.valid() || !readDone.valid() || !wake.ok()) return out;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(win::handle(job.get()), JobObjectExtendedLimitInformation, &limits, sizeof limits);

    PROCESS_INFORMATION pi{};
    HANDLE w = win::handle(writeEnd.get());
    if (!spawn(path, program, args, win::handle(in.get()), w, w, CREATE_SUSPENDED | CREATE_NO_WINDOW, pi)) return out;
    File process(win::native(pi.hProcess)), thread(win::native(pi.hThread));
    if (!::AssignProcessToJobObject(win::handle(job.get()), pi.hProcess)) {
        ::TerminateProcess(pi.hProcess, 1);
        return out;
    }
    ::ResumeThread(pi.hThread);
    writeEnd.close();

    bool killed = false, readError = false;
    char buf[16384];
    for (;;) {
        OVERLAPPED ov{};
        ov.hEvent = win::handle(readDone.get());
        ::ResetEvent(ov.hEvent);
        DWORD n = 0;
        HANDLE r = win::handle(readEnd.get());
        bool got = ::ReadFile(r, buf, sizeof buf, &n, &ov);
        if (!got && ::GetLastError() == ERROR_IO_PENDING) {
            auto waited = wake.wait(readDone.get(), Ready::read);
            if (waited != Waited::ready) {
                ::CancelIoEx(r, &ov);
                ::GetOverlappedResult(r, &ov, &n, TRUE);
                (waited == Waited::failed ? readError : killed) = true;
                break;
            }
            got = ::GetOverlappedResult(r, &ov, &n, FALSE);
        }
        if (!got) {
            // The writers are gone: the output has ended.
            if (::GetLastError() != ERROR_BROKEN_PIPE) readError = true;
            break;
        }
        std::size_t room = keep - std::min(keep, out.output.size());
        out.output.append(buf, std::min<std::size_t>(room, n));
    }
    DWORD code = 1;
    if (!killed && !readError) {
        // The output has ended; the program may still run a moment longer.
        auto waited = wake.wait(process.get(), Ready::read);
        if (waited == Waited::ready) ::GetExitCodeProcess(win::handle(process.get()), &code);
        else killed = true;
    }
    if (killed || readError) {
        ::TerminateJobObject(win::handle(job.get()), 1);
        ::WaitForSingleObject(win::handle(process.get()), 5000);
    }
    out.ok = !killed && !readError && code == 0;
    if (!out.ok) out.output.clear();
    return out;
}

}  // namespace nod
