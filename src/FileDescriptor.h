/*
 * Holds one descriptor, or -1 for none, and hands it on only by move or Release, which leave -1
 * behind so that it is not closed twice.
 */
#pragma once

#include <utility>

#include <unistd.h>

// Owns a file descriptor and closes it on every way out of a function.
class TFd {
public:
    TFd() = default;
    explicit TFd(int fd) : Fd(fd) {}
    ~TFd() { Reset(); }
    TFd(TFd&& other) noexcept : Fd(std::exchange(other.Fd, -1)) {}
    TFd& operator=(TFd&& other) noexcept
    {
        // Without this check a self-move would close the descriptor and keep -1.
        if (this != &other) {
            Reset();
            Fd = std::exchange(other.Fd, -1);
        }
        return *this;
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;

    int Get() const { return Fd; }
    bool Valid() const { return Fd >= 0; }
    int Release() { return std::exchange(Fd, -1); }
    void Reset()
    {
        if (Fd >= 0)
            ::close(Fd);
        Fd = -1;
    }

private:
    int Fd = -1;
};
