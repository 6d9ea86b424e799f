#pragma once

#include "TestFiles.h"

#include <string>
#include <vector>

#include <sys/types.h>

// A file system of one kind mounted for one test in a folder of its own:
// "ext4", "xfs" and "btrfs" on a loop device, "tmpfs", and the FUSE file
// systems "bindfs", "exfat", "ntfs-3g" and "sshfs" (an SFTP server on a
// socket pair, no network). Needs root and the kind's Debian package;
// otherwise Skip says why. Unmounted, with its daemons and loop device
// gone, when the object goes. `size` makes a small one to fill up ("4M"):
// the loop image's size, or tmpfs's.
class TMountedFileSystem {
public:
    explicit TMountedFileSystem(const std::string& kind, const std::string& size = {});
    ~TMountedFileSystem();
    TMountedFileSystem(const TMountedFileSystem&) = delete;
    TMountedFileSystem& operator=(const TMountedFileSystem&) = delete;

    std::string Skip;
    std::string MountPoint;

private:
    bool LoopImage(const std::string& mkfs, const std::vector<std::string>& mkfsArguments);
    bool Fuse(const std::vector<std::string>& command);
    bool Sshfs();
    bool WaitForMount();

    std::string Size;

    TTempDir Work;
    std::string LoopDevice;
    std::vector<pid_t> Daemons;
};
