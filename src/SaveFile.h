#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The settings file on disk as one object sees it: read once by Load, then
// written by any number of Saves. The whole rule:
//
// - Names are resolved by the kernel, with one rule of our own: in a sticky
//   folder that everybody may write, a symbolic link is followed only when
//   it belongs to this user or to the folder's owner.
// - Load reads a regular file of at most MaxFileBytes and notes which file
//   (device and inode) it read. Nothing waits on another process: a file
//   that would block (a lease) counts as busy and is not loaded.
// - Save writes only that file, or after its own replace the copy it put in
//   its place. Where Load found no file, Save creates one only while the
//   name is still free: no link followed, nothing replaced. The save is
//   dropped when Load could not read the file, when the name now leads to
//   another file, when the file is busy, and when this user may not open it
//   for writing (after the owner gave the owner's write permission back,
//   which happens only with `makeWritable`).
// - A file that already holds the bytes is left alone. Otherwise a complete
//   copy is written beside it under a hidden name with a fixed marker, gets
//   the file's owner, group, extended attributes (ACLs among them) and, last,
//   its mode, and is swapped with the file by renameat2(RENAME_EXCHANGE).
//   When what came out is not the file that was read, the two are swapped
//   back and the save is dropped.
// - Where no copy can take the file's place (the folder refuses new files,
//   the owner or an attribute cannot be given to the copy, the file system
//   cannot exchange), the file is rewritten in place: the new length is
//   reserved first, so a full disk leaves the file as it was, and the owner
//   sets the mode again after the content, so set-id bits stay.
// - Before making a copy, a save removes copies left by killed saves: only
//   the marker names, only regular files of this user with one link that no
//   running save holds locked. Nothing else in the folder is touched.
//
// Nothing is reported; a dropped save leaves everything as it was.
class TDiskFile {
public:
    // A settings file is a few lines; this keeps a huge or sparse file from
    // being read into memory (it is not loaded, and so never replaced).
    static constexpr std::size_t MaxFileBytes = 16 * 1024 * 1024;

    // True when a file was read whole into `content`; false when there is
    // none or it cannot be read (`content` is then of no use).
    bool Load(const std::string& fileName, std::string& content);
    // Makes the file that Load found hold exactly `content`, or drops the save.
    void Save(const std::string& fileName, std::string_view content, bool makeWritable);

private:
    // Nothing: never saved (nothing loaded, or the load failed).
    enum class TFound { Nothing, NoFile, File };
    TFound Found = TFound::Nothing;
    std::string Name;
    std::uint64_t Device = 0, Inode = 0;
};
