/*
 * Makes chosen system calls fail in the calling process by means of a seccomp filter, and can
 * cover /proc with an empty tmpfs. ApplyFaults does the mount first, then has TFilter collect one
 * group of BPF instructions per fault, and installs them as one program at the end. The groups are
 * tried in the order they were added and the first match decides. The filter cannot be taken off
 * again, so this belongs in a child process.
 */
#include "Faults.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

#if defined(__x86_64__)
constexpr unsigned NativeArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned NativeArch = AUDIT_ARCH_AARCH64;
#else
// Zero marks a processor without a filter; ApplyFaults gives up on it before building one.
constexpr unsigned NativeArch = 0;
#endif

sock_filter Statement(unsigned short code, unsigned k) { return BPF_STMT(code, k); }
// `yes` and `no` are the numbers of instructions to skip, so 0 goes on with the next one.
sock_filter Jump(unsigned short code, unsigned k, unsigned char yes, unsigned char no)
{
    return BPF_JUMP(code, k, yes, no);
}

// The low 32 bits of argument `index`, on a little-endian machine.
unsigned ArgumentAt(int index) { return static_cast<unsigned>(offsetof(seccomp_data, args) + 8 * index); }

class TFilter {
public:
    TFilter()
    {
        // System call numbers mean something else on another architecture, so a call from one
        // kills the process. A match skips the kill.
        Code.push_back(Statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
        Code.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, NativeArch, 1, 0));
        Code.push_back(Statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    }
    // Every call of `nr` fails with `error`.
    void Fail(long nr, int error)
    {
        // Without this return the filter would answer with errno 0, and the call would seem to
        // succeed without having run.
        if (!error)
            return;
        Code.push_back(Statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        Code.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1));
        Code.push_back(Statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(error)));
    }
    // Calls of `nr` whose argument `index` has a bit of `bits` set (`exact`:
    // equals `bits`) fail with `error`.
    void FailWhen(long nr, int index, unsigned bits, bool exact, int error)
    {
        if (!error)
            return;
        Code.push_back(Statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        // Another call skips the three instructions of this group and lands on the next group.
        Code.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 3));
        Code.push_back(Statement(BPF_LD | BPF_W | BPF_ABS, ArgumentAt(index)));
        Code.push_back(Jump(BPF_JMP | (exact ? BPF_JEQ : BPF_JSET) | BPF_K, bits, 0, 1));
        Code.push_back(Statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(error)));
    }
    bool Install()
    {
        // Calls that matched no group end here, so this must be the last instruction and Install
        // is called once.
        Code.push_back(Statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        const sock_fprog program{static_cast<unsigned short>(Code.size()), Code.data()};
        // The kernel accepts a filter from a process without privileges only after no_new_privs is
        // set.
        return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
            && ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
    }

private:
    std::vector<sock_filter> Code;
};

}  // namespace

std::string ApplyFaults(const TFaults& faults)
{
    if (faults.HideProc) {
        if (::geteuid() != 0)
            return "hiding /proc needs root";
        // The mounts are made private before /proc is covered, or the empty folder could spread to
        // the parent's namespace.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k,mode=0555") != 0)
            return std::string("no mount namespace with an empty /proc: ") + std::strerror(errno);
    }
    const bool anyCall = faults.Linkat || faults.Fallocate || faults.Exchange || faults.NoReplace || faults.Flock
                      || faults.OfdLocks || faults.Ftruncate || faults.Rename;
    if (!anyCall)
        return {};
    if (!NativeArch)
        return "no seccomp filter for this processor";
    TFilter filter;
    filter.Fail(SYS_linkat, faults.Linkat);
#ifdef SYS_link
    filter.Fail(SYS_link, faults.Linkat);
#endif
    filter.Fail(SYS_fallocate, faults.Fallocate);
    filter.Fail(SYS_flock, faults.Flock);
    filter.Fail(SYS_ftruncate, faults.Ftruncate);
    filter.Fail(SYS_renameat, faults.Rename);
#ifdef SYS_rename
    filter.Fail(SYS_rename, faults.Rename);
#endif
    // Stands before the two flag rules, so with Rename set its error wins for renameat2.
    filter.Fail(SYS_renameat2, faults.Rename);
    // Argument 4 of renameat2 holds the flags, tested by bit.
    filter.FailWhen(SYS_renameat2, 4, RENAME_EXCHANGE, false, faults.Exchange);
    filter.FailWhen(SYS_renameat2, 4, RENAME_NOREPLACE, false, faults.NoReplace);
    // Argument 1 of fcntl is a command number, not a set of bits, so it is compared whole.
    filter.FailWhen(SYS_fcntl, 1, F_OFD_SETLK, true, faults.OfdLocks);
    filter.FailWhen(SYS_fcntl, 1, F_OFD_SETLKW, true, faults.OfdLocks);
    if (!filter.Install())
        return std::string("no seccomp filter: ") + std::strerror(errno);
    return {};
}
