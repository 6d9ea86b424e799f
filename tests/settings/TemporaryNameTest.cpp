#include "TemporaryFile.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// The tag a process with this host name gives its temporary files, from a
// child in a host-name namespace of its own; empty where that needs root.
std::string TagUnderHostName(const char* name)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        if (::unshare(CLONE_NEWUTS) == 0 && ::sethostname(name, std::strlen(name)) == 0) {
            const std::string tag = temporaryFile::machineTag();
            (void)!::write(pipeFds[1], tag.data(), tag.size());
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    char buffer[64] = {};
    const ssize_t got = child > 0 ? ::read(pipeFds[0], buffer, sizeof buffer - 1) : -1;
    ::close(pipeFds[0]);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    return got > 0 ? std::string(buffer, size_t(got)) : std::string();
}

} // namespace

// Two machines that share a folder (NFS) must not take each other's running
// saves for leftovers: the tag of a temporary name tells the machine.
TEST(TemporaryName, TagTellsTheMachineByItsHostName)
{
    const std::string one = TagUnderHostName("rechner-eins");
    if (one.empty())
        GTEST_SKIP() << "a host name of the test's own needs root (a UTS namespace)";
    const std::string two = TagUnderHostName("rechner-zwei");
    EXPECT_EQ(one.size(), temporaryFile::TagLength);
    EXPECT_NE(one, two);
    EXPECT_EQ(TagUnderHostName("rechner-eins"), one);
}
