// A system handle that closes itself (`File`): a descriptor on POSIX, a
// HANDLE on Windows; closed by file_posix.cpp or file_win.cpp.
#pragma once

#include <cstdint>
#include <utility>

namespace nod {

using NativeHandle = std::intptr_t;
inline constexpr NativeHandle kNoHandle = -1;

// Owns one handle and closes it when it goes. Movable, not copyable.
class File {
public:
    File() = default;
    explicit File(NativeHandle h) : h_(h) {}
    ~File() { close(); }
    File(File&& o) noexcept : h_(std::exchange(o.h_, kNoHandle)) {}
    File& operator=(File&& o) noexcept {
        if (this != &o) {
            close();
            h_ = std::exchange(o.h_, kNoHandle);
        }
        return *this;
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool valid() const { return h_ != kNoHandle; }
    NativeHandle get() const { return h_; }
    void close();

private:
    NativeHandle h_ = kNoHandle;
};

// Marks a handle (a descriptor or a socket) as one that no child process
// inherits: close-on-exec on POSIX, not inheritable on Windows. False when
// the system refused.
bool keepFromChildren(NativeHandle h);

}  // namespace nod
