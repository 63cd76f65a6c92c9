// The channel on Windows: a named pipe whose name carries the user's SID
// and the session id, created as its first and only instance, with an
// access list that lets in that user alone and remote clients refused. It
// writes no file and goes with the process's handles, however it ends; its
// owner is the user, elevated or not. A copy that connects checks that the
// pipe's owner is its own user before it writes, and connects only for
// identification, so that a pipe of somebody else's cannot act as it; the
// holder checks the client's own token, through impersonation at that
// level, for the same user and session. Neither goes by process ids, which
// a process can be given again once its first owner ends.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <thread>
#include <vector>

#include "base/wake.h"
#include "base/win.h"
#include "service/instance.h"

namespace nod {

namespace {

std::wstring pipePath(const std::string& name) { return L"\\\\.\\pipe\\" + win::wide(name); }

// The TOKEN_USER of a token, or nothing.
std::vector<BYTE> tokenUser(HANDLE token) {
    DWORD n = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &n);
    if (n == 0) return {};
    std::vector<BYTE> user(n);
    if (!::GetTokenInformation(token, TokenUser, user.data(), n, &n)) return {};
    return user;
}

// The TOKEN_USER of a process, or nothing.
std::vector<BYTE> processUser(HANDLE process) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
    File owned(win::native(token));
    return tokenUser(token);
}

PSID sidOf(std::vector<BYTE>& user) { return reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid; }

std::string sidText(PSID sid) {
    LPWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text)) return {};
    std::string out = win::narrow(text);
    ::LocalFree(text);
    return out;
}

// The pipe's owner is this process's user.
bool ownedByMyUser(HANDLE pipe) {
    auto mine = processUser(::GetCurrentProcess());
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (mine.empty() || ::GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                          nullptr, &sd) != ERROR_SUCCESS)
        return false;
    bool same = owner && ::EqualSid(owner, sidOf(mine));
    ::LocalFree(sd);
    return same;
}

// The pipe's client, seen through its own token (impersonated at the level
// it allows, identification), runs as this process's user in this process's
// session.
bool clientIsMyUserAndSession(HANDLE pipe) {
    if (!::ImpersonateNamedPipeClient(pipe)) return false;
    HANDLE token = nullptr;
    bool opened = ::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &token);
    // Back to our own identity before anything else, whatever happened.
    if (!::RevertToSelf()) std::terminate();
    if (!opened) return false;
    File owned(win::native(token));
    auto mine = processUser(::GetCurrentProcess());
    auto theirs = tokenUser(token);
    DWORD mySession = 0, theirSession = 0, n = 0;
    return !mine.empty() && !theirs.empty() && ::EqualSid(sidOf(mine), sidOf(theirs)) &&
           ::ProcessIdToSessionId(::GetCurrentProcessId(), &mySession) &&
           ::GetTokenInformation(token, TokenSessionId, &theirSession, sizeof theirSession, &n) &&
           mySession == theirSession;
}

struct IoResult {
    bool ok = false;
    DWORD bytes = 0;
    DWORD error = 0;  // when not ok; ERROR_TIMEOUT when the wait ended first
};

// Starts one overlapped operation on `h` and waits for it until `until`, or
// until the wake fires; an operation still running then is cancelled.
template <typename Start>
IoResult overlapped(HANDLE h, Wake& wake, Clock::time_point until, Start start) {
    File event(win::native(::CreateEventW(nullptr, TRUE, FALSE, nullptr)));
    if (!event.valid()) return {false, 0, ::GetLastError()};
    OVERLAPPED ov{};
    ov.hEvent = win::handle(event.get());
    IoResult r;
    if (!start(&ov)) {
        r.error = ::GetLastError();
        if (r.error != ERROR_IO_PENDING) return r;
        if (wake.wait(event.get(), Ready::read, until) != Waited::ready) {
            ::CancelIoEx(h, &ov);
            ::GetOverlappedResult(h, &ov, &r.bytes, TRUE);
            return {false, 0, ERROR_TIMEOUT};
        }
    }
    r.ok = ::GetOverlappedResult(h, &ov, &r.bytes, FALSE);
    r.error = r.ok ? 0 : ::GetLastError();
    return r;
}

bool pipeClosed(DWORD error) {
    return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA;
}

// Writes all the bytes before `until`; `closed` when the other end closed
// or disconnected first.
Sent writeAll(HANDLE h, std::string_view bytes, Wake& wake, Clock::time_point until) {
    while (!bytes.empty()) {
        auto r = overlapped(h, wake, until, [&](OVERLAPPED* ov) {
            return ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, ov);
        });
        if (!r.ok) return pipeClosed(r.error) ? Sent::closed : Sent::failed;
        if (r.bytes == 0) return Sent::failed;
        bytes.remove_prefix(r.bytes);
    }
    return Sent::all;
}

// Reads one chunk into `into`: the bytes read, 0 at the pipe's end, -1 on
// failure or when `until` passes first.
long readSome(HANDLE h, std::string& into, Wake& wake, Clock::time_point until) {
    char buf[128];
    auto r = overlapped(h, wake, until, [&](OVERLAPPED* ov) { return ::ReadFile(h, buf, sizeof buf, nullptr, ov); });
    if (!r.ok) return pipeClosed(r.error) ? 0 : -1;
    into.append(buf, r.bytes);
    return static_cast<long>(r.bytes);
}

void answerOne(const Ctx& ctx, HANDLE pipe, Wake& wake, std::string_view reply, const std::function<void()>& answered) {
    const auto until = Clock::now() + kRequestWait;
    // The client's token can be looked at once it has written.
    if (!readShowPageRequest([&](std::string& into) { return readSome(pipe, into, wake, until); })) return;
    if (!clientIsMyUserAndSession(pipe)) return;
    const auto replyUntil = Clock::now() + kRequestWait;
    // Nothing is promised once the copy has begun to end. A client that left
    // has its request read all the same; the write then finds it gone, and
    // nothing is shown for it.
    if (ctx->cancelled() || writeAll(pipe, reply, wake, replyUntil) != Sent::all) return;
    answered();
    // Disconnecting drops what the client has not read yet: wait for it to
    // close its end first.
    std::string more;
    while (more.size() <= kShowPageRequest.size() && readSome(pipe, more, wake, replyUntil) > 0) {
    }
}

}  // namespace

std::string instanceChannelName() {
    auto user = processUser(::GetCurrentProcess());
    DWORD session = 0;
    if (user.empty() || !::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) return {};
    return "tavrin-nodrella-" + sidText(sidOf(user)) + "-" + std::to_string(session);
}

Claimed claimChannel(const std::string& name, File& out) {
    auto user = processUser(::GetCurrentProcess());
    if (name.empty() || user.empty()) return Claimed::failed;
    std::string sid = sidText(sidOf(user));
    if (sid.empty()) return Claimed::failed;
    // Owned by this user, also when this process is elevated (whose objects
    // the administrators' group would own otherwise); full access for this
    // user, nobody else; inherited entries dropped.
    std::wstring sddl = L"O:" + win::wide(sid) + L"D:P(A;;GA;;;" + win::wide(sid) + L")";
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
        return Claimed::failed;
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    HANDLE h = ::CreateNamedPipeW(pipePath(name).c_str(),
                                  PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                                  PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 512,
                                  512, 0, &sa);
    DWORD err = ::GetLastError();
    ::LocalFree(sd);
    if (h == INVALID_HANDLE_VALUE)
        return err == ERROR_ACCESS_DENIED || err == ERROR_PIPE_BUSY ? Claimed::taken : Claimed::failed;
    out = File(win::native(h));
    return Claimed::claimed;
}

Asked askHolder(const std::string& name, std::string_view request, Clock::time_point deadline) {
    const std::wstring path = pipePath(name);
    HANDLE h = INVALID_HANDLE_VALUE;
    for (;;) {
        h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (h != INVALID_HANDLE_VALUE) break;
        DWORD err = ::GetLastError();
        if (err == ERROR_FILE_NOT_FOUND) return {Asked::absent, {}};
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Access denied: a pipe of another user's holds the name.
        if (err != ERROR_PIPE_BUSY || left <= 0) return {};
        // Busy with another client: wait for the instance to listen again.
        if (!::WaitNamedPipeW(path.c_str(), static_cast<DWORD>(std::min<long long>(left, INT_MAX)))) {
            DWORD waitErr = ::GetLastError();
            if (waitErr == ERROR_FILE_NOT_FOUND) return {Asked::absent, {}};
            // A wait that failed at once: try again shortly, not in a spin.
            if (waitErr != ERROR_SEM_TIMEOUT) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    File pipe(win::native(h));
    // A pipe of this user's: the name says the session.
    if (!ownedByMyUser(h)) return {};
    Wake wake(Context::background());
    return exchangeWithHolder([&] { return writeAll(h, request, wake, deadline); },
                              [&](std::string& into) { return readSome(h, into, wake, deadline); });
}

void answerChannel(const Ctx& ctx, const File& channel, std::string_view reply, const std::function<void()>& answered) {
    Wake wake(ctx);
    HANDLE pipe = win::handle(channel.get());
    for (;;) {
        auto r = overlapped(pipe, wake, Clock::time_point::max(),
                            [&](OVERLAPPED* ov) { return ::ConnectNamedPipe(pipe, ov); });
        // A client that came before the call is connected as well; one that
        // came and went leaves only its end to clear.
        if (r.ok || r.error == ERROR_PIPE_CONNECTED) answerOne(ctx, pipe, wake, reply, answered);
        else if (r.error != ERROR_NO_DATA) return;
        ::DisconnectNamedPipe(pipe);
    }
}

}  // namespace nod
