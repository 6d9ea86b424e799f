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
//   busy and is not loaded. Where the name, or the links it may follow,
//   end at a free name in a folder that exists, Load holds that folder.
// - Save writes only that file, or after its own rename the copy it put in
//   its place, which it then holds instead. Where Load found no file, Save
//   creates one at the free place Load found (as editors create the target
//   of a link), only while the name still leads there and is free. The save
//   is dropped when Load could not read the file, when the name now leads
//   to another file, when the file is busy, when this user may not open it
//   for writing (after the owner gave the owner's write permission back,
//   which happens only with `makeWritable`), and when the caller changed
//   nothing since this object last loaded or saved the file while the file
//   no longer holds what it held then: someone saved later, and an
//   unchanged object must not put older settings back.
// - A file that already holds the bytes is left alone. Otherwise a kill at
//   any moment leaves a file that loads as the old content or the new, by
//   one of three routes:
//   1. A complete copy renamed onto the name (rename(2) is atomic on every
//      file system), for a file of one link in a folder where nobody but
//      this user and root can put another file under the name between the
//      check that it still leads to the loaded file and the rename: a
//      folder only its owner may write, or a sticky folder and a file of
//      this user. The copy is written beside it under a hidden name with a
//      fixed marker, gets room of at least one block, the file's owner,
//      group, extended attributes (ACLs among them) and, last, its mode. A
//      new file is made the same way where the folder is only this user's.
//   2. In place, where the file has more than one name (every name then
//      shows the new content), where no copy could be removed again (an
//      append-only or immutable folder, or a sticky one of someone else
//      where new files get another owner, as on sshfs), where others may
//      write the folder, and where no complete copy can be made (the folder
//      refuses new files, a full disk or a quota, an owner or attribute the
//      copy cannot get): a longer content gets its room first as zeros past
//      the old end, at which a load stops, then the content goes in with one
//      write, padded with zeros to the old length when it is shorter, then
//      the file is cut to its length. A save that fits into the file's
//      blocks therefore goes through on a full disk, and one that does not
//      leaves the file as it was. The owner sets the mode again after the
//      content, so set-id bits stay. One write covers a page at once; a kill
//      within the write of a longer file can leave its head new.
//   3. A new file under the name itself with O_CREAT|O_EXCL, where a copy
//      could be renamed over someone else's new file (a folder others may
//      write) or could not be removed again: a kill leaves it empty, which
//      loads as no file does (or, within a write longer than a page, short),
//      and a failed write removes it again, so that a full disk leaves no
//      empty file.
//   None of them follows a link or replaces a file that was not loaded.
// - Every save that writes first removes copies left by killed saves: the
//   marker names of this machine's processes that no longer run, and only
//   regular files with one link of this user (or of the user that the file
//   system gives this user's new files, as sshfs does). A running save's copy is
//   never taken, whatever the file system makes of locks. Nothing else in
//   the folder is touched.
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
    bool Create(const std::string& fileName, std::string_view content);

    // Nothing: never saved (nothing loaded, or the load failed).
    enum class TFound { Nothing, NoFile, File };
    TFound Found = TFound::Nothing;
    std::string Name;
    FileDescriptor Held;       // the file, as an O_PATH descriptor
    FileDescriptor NewFolder;  // where a new file is made (NoFile)
    std::string NewName;
    TDigest Known; // what it held when this object last read or wrote it
};
