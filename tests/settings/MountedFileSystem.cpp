#include "MountedFileSystem.h"

#include "FileDescriptor.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>

#include <sched.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// Images are sparse; xfs wants 300 MiB at least.
constexpr const char* ImageSize = "320M";
// The saver of the save tables when they run as root (uid and gid 65534).
constexpr const char* SaverId = "65534";
constexpr int MountWaitMs = 10'000;

// The program's path in PATH or the system folders root's PATH has; empty
// when it is not installed.
std::string Tool(const std::string& name)
{
    std::istringstream folders(std::string(std::getenv("PATH") ? std::getenv("PATH") : "") + ":/usr/sbin:/sbin");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && ::access((folder + "/" + name).c_str(), X_OK) == 0)
            return folder + "/" + name;
    return {};
}

// Starts a program with its standard input and output on `in` and `out`
// (-1: /dev/null) and its errors thrown away.
pid_t Start(const std::vector<std::string>& command, int in, int out, const std::function<bool()>& prepare = {})
{
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    if (prepare && !prepare())
        ::_exit(126);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(in >= 0 ? in : null, 0);
    ::dup2(out >= 0 ? out : null, 1);
    ::dup2(null, 2);
    std::vector<char*> argv;
    for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

// Runs a program to its end; true when it succeeded. `out` gets its
// standard output.
bool Run(const std::vector<std::string>& command, std::string* out = nullptr)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    const pid_t child = Start(command, -1, out ? pipeFds[1] : -1);
    ::close(pipeFds[1]);
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        if (out)
            out->append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = -1;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool IsMountPoint(const std::string& path)
{
    struct stat self {}, parent {};
    return ::stat(path.c_str(), &self) == 0 && ::stat((path + "/..").c_str(), &parent) == 0
        && self.st_dev != parent.st_dev;
}

}  // namespace

TMountedFileSystem::TMountedFileSystem(const std::string& kind, const std::string& size)
    : Work(std::filesystem::temp_directory_path(), 0755)
{
    Size = size;
    if (::geteuid() != 0) {
        Skip = "mounting " + kind + " needs root";
        return;
    }
    MountPoint = Work.Path("mnt");
    ::mkdir(MountPoint.c_str(), 0755);
    bool mounted = false;
    if (kind == "ext4")
        mounted = LoopImage("mkfs.ext4", {"-q", "-F"});
    else if (kind == "xfs")
        mounted = LoopImage("mkfs.xfs", {"-q", "-f"});
    else if (kind == "btrfs")
        mounted = LoopImage("mkfs.btrfs", {"-q", "-f"});
    else if (kind == "tmpfs")
        mounted = ::mount("tmpfs", MountPoint.c_str(), "tmpfs", 0, ("size=" + (Size.empty() ? "16m" : Size)).c_str()) == 0;
    else if (kind == "bindfs") {
        ::mkdir(Work.Path("source").c_str(), 0755);
        mounted = Fuse({"bindfs", "-o", "allow_other", Work.Path("source"), MountPoint});
    } else if (kind == "exfat") {
        mounted = LoopImage("mkfs.exfat", {})
               && Fuse({"mount.exfat-fuse", "-o",
                        std::string("allow_other,fmask=0133,dmask=0022,uid=") + SaverId + ",gid=" + SaverId,
                        LoopDevice, MountPoint});
    } else if (kind == "ntfs-3g") {
        mounted = LoopImage("mkntfs", {"-q", "-F", "-f"}) && Fuse({"ntfs-3g", "-o", "allow_other,permissions",
                                                                    Work.Path("image"), MountPoint});
    } else if (kind == "sshfs")
        mounted = Sshfs();
    if (!mounted && Skip.empty())
        Skip = "cannot mount " + kind + " here";
    if (!mounted)
        MountPoint.clear();
}

TMountedFileSystem::~TMountedFileSystem()
{
    if (!MountPoint.empty() && ::umount2(MountPoint.c_str(), 0) != 0)
        ::umount2(MountPoint.c_str(), MNT_DETACH);
    for (const pid_t daemon : Daemons)
        if (::waitpid(daemon, nullptr, WNOHANG) == 0) {
            ::kill(daemon, SIGTERM);
            ::waitpid(daemon, nullptr, 0);
        }
    if (!LoopDevice.empty())
        Run({Tool("losetup"), "-d", LoopDevice});
}

// Makes the file system in a sparse image. The kernel's file systems are
// mounted from it; a FUSE file system that wants a block device gets the
// loop device.
bool TMountedFileSystem::LoopImage(const std::string& mkfs, const std::vector<std::string>& mkfsArguments)
{
    const std::string image = Work.Path("image"), tool = Tool(mkfs);
    if (tool.empty()) {
        Skip = mkfs + " is not installed";
        return false;
    }
    std::vector<std::string> command = {tool};
    command.insert(command.end(), mkfsArguments.begin(), mkfsArguments.end());
    command.push_back(image);
    if (!Run({Tool("truncate"), "-s", Size.empty() ? ImageSize : Size, image}) || !Run(command))
        return false;
    if (mkfs == "mkntfs")
        return true;
    std::string device;
    if (!Run({Tool("losetup"), "--find", "--show", image}, &device) || device.size() < 2) {
        Skip = "no free loop device";
        return false;
    }
    LoopDevice = device.substr(0, device.find('\n'));
    if (mkfs == "mkfs.exfat")
        return true;
    return ::mount(LoopDevice.c_str(), MountPoint.c_str(), mkfs.substr(mkfs.find('.') + 1).c_str(), 0, nullptr) == 0;
}

// libfuse 2 daemons return once the file system is mounted.
bool TMountedFileSystem::Fuse(const std::vector<std::string>& command)
{
    std::vector<std::string> withPath = command;
    withPath[0] = Tool(command[0]);
    if (withPath[0].empty()) {
        Skip = command[0] + " is not installed";
        return false;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        Skip = "no /dev/fuse";
        return false;
    }
    return Run(withPath) && IsMountPoint(MountPoint);
}

// sshfs talks SFTP over its standard input and output (-o passive) to an
// SFTP server on the other end of a socket pair; it stays in the foreground.
bool TMountedFileSystem::Sshfs()
{
    const std::string sshfs = Tool("sshfs"), server = "/usr/lib/openssh/sftp-server";
    if (sshfs.empty() || ::access(server.c_str(), X_OK) != 0) {
        Skip = "sshfs or openssh-sftp-server is not installed";
        return false;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    ::mkdir(Work.Path("source").c_str(), 0755);
    // The server sees the files where the client does, as on another
    // machine: an absolute link is followed there without coming back
    // through this mount, which would wait on itself.
    const std::string source = Work.Path("source"), mountPoint = MountPoint;
    Daemons.push_back(Start({server}, pair[0], pair[0], [&] {
        return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
            && ::mount(source.c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }));
    Daemons.push_back(Start({sshfs, "-f", "-o", "passive,allow_other,default_permissions", ":" + MountPoint,
                             MountPoint},
                            pair[1], pair[1]));
    ::close(pair[0]);
    ::close(pair[1]);
    return WaitForMount();
}

// The kernel marks the mount table changed to whoever polls it.
bool TMountedFileSystem::WaitForMount()
{
    const FileDescriptor table(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    pollfd changed{table.get(), POLLPRI, 0};
    for (int waited = 0; !IsMountPoint(MountPoint); waited += 100) {
        if (!table.isValid() || waited >= MountWaitMs || ::waitpid(Daemons.back(), nullptr, WNOHANG) != 0)
            return false;
        ::poll(&changed, 1, 100);
    }
    return true;
}
