#pragma once

#include "FileDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A fingerprint of bytes given piece by piece (64-bit FNV-1a and the length):
// tells whether a file or a content is still the one seen before without
// keeping a copy of it.
class TDigest {
public:
    void Add(std::string_view bytes);
    std::uint64_t Length() const { return Size; }
    bool operator==(const TDigest&) const = default;

private:
    std::uint64_t Size = 0;
    std::uint64_t Hash = 14695981039346656037ULL;
};

// The settings file on disk as one object sees it: read once by Load, then
// written by any number of Saves. The whole rule:
//
// - Names are resolved link by link, with one rule of our own: in a sticky
//   folder that everybody may write, a symbolic link is followed only when
//   it belongs to this user or to the folder's owner. Files are opened
//   through their folder and name and then checked to be the file meant;
//   nothing goes through /proc.
// - Load reads a regular file of at most MaxFileBytes and holds that file
//   (an O_PATH descriptor) for as long as the object lives, so that its
//   device and inode number cannot pass to another file meanwhile. Nothing
//   waits on another process: a file that would block (a lease) counts as
//   busy and is not loaded.
// - Save writes only that file, or after its own replace the copy it put in
//   its place, which it then holds instead. Where Load found no file, Save
//   creates one only while the name is still free: no link followed, nothing
//   replaced. The save is dropped when Load could not read the file, when the
//   name now leads to another file, when the file is busy, when this user may
//   not open it for writing (after the owner gave the owner's write
//   permission back, which happens only with `makeWritable`), and when the
//   caller changed nothing since this object last loaded or saved the file
//   while the file no longer holds what it held then: someone saved later,
//   and an unchanged object must not put older settings back.
// - A file that already holds the bytes is left alone. Otherwise a complete
//   copy is written beside it under a hidden name with a fixed marker, gets
//   the file's owner, group, extended attributes (ACLs among them) and, last,
//   its mode, and is swapped with the file by renameat2(RENAME_EXCHANGE).
//   When what came out is not the file that was read, the two are swapped
//   back and the save is dropped.
// - The file is rewritten in place instead where no copy can take its place
//   (the folder refuses new files, the owner or an attribute cannot be given
//   to the copy, the file system cannot exchange), where it has more than one
//   name (every name then shows the new content), and, from the start, where
//   the folder forbids removing (append-only or immutable), so that no copy
//   is left there. The new length is reserved first (fallocate, or where the
//   file system has none, zeros written past the end, at which a load
//   stops), so a full disk leaves the file as it was; the owner sets the mode
//   again after the content, so set-id bits stay.
// - A new file is made as a complete copy that takes the name by linkat, or
//   where the file system has no hard links by renameat2(RENAME_NOREPLACE);
//   where it has neither, and in a folder that forbids removing, it is
//   created under the name itself with O_CREAT|O_EXCL. None of them follows
//   a link or replaces anything.
// - Before making a copy, a save removes copies left by killed saves: only
//   the marker names, only regular files of this user with one link that no
//   running save holds locked (an open file description lock, which NFS
//   grants too; a lock that cannot be taken counts as held). A save that
//   cannot lock its own copy does not use one. Nothing else in the folder is
//   touched.
//
// Nothing is reported to the user; a dropped save leaves everything as it was.
class TDiskFile {
public:
    // A settings file is a few lines; this keeps a huge or sparse file from
    // being read into memory (it is not loaded, and so never replaced).
    static constexpr std::size_t MaxFileBytes = 16 * 1024 * 1024;

    // True when a file was read whole into `content`; false when there is
    // none or it cannot be read (`content` is then of no use).
    bool Load(const std::string& fileName, std::string& content);
    // Makes the file that Load found hold exactly `content`, or drops the
    // save; true when the file holds it afterwards. `changed`: the content
    // differs from the caller's own when this object last loaded or saved.
    bool Save(const std::string& fileName, std::string_view content, bool makeWritable, bool changed);

private:
    // Nothing: never saved (nothing loaded, or the load failed).
    enum class TFound { Nothing, NoFile, File };
    TFound Found = TFound::Nothing;
    std::string Name;
    TFd Held;      // the file, as an O_PATH descriptor
    TDigest Known; // what it held when this object last read or wrote it
};
