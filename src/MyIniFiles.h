#pragma once

#include "SaveFile.h"

#include <cstdint>
#include <string>
#include <vector>

// A small sectioned settings file ("[Section]" headers, "Key=Value" lines),
// kept in memory as its lines and written back to disk on every change.
// Text is handled as raw bytes; nothing is converted. No operation reports
// a failure: a file that cannot be read starts empty, a failed save is dropped.
class TIniFile {
public:
    explicit TIniFile(const std::string& FileName);
    ~TIniFile();  // writes the file

    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    std::string  ReadString  (const std::string& Section, const std::string& Key, const std::string& Default);
    std::int32_t ReadInteger (const std::string& Section, const std::string& Key, std::int32_t Default);
    void         WriteString (const std::string& Section, const std::string& Key, const std::string& Value);
    void         WriteInteger(const std::string& Section, const std::string& Key, std::int32_t Value);
    void         SetValue    (const std::string& Section, const std::string& Key, const std::string& Value);
    void         UpdateFile  ();

    bool ClearAttributes = true;
    std::string FileName;
    std::vector<std::string> Lines;

private:
    // Which file the load found; a save writes only that one. An existing
    // file that could not be read is never saved, since that would keep only
    // what this object was told.
    TDiskFile Disk;
    // The lines as they were when the file last held them: a save without a
    // change since must not put them back over a later save of someone else.
    TDigest Synced;
};
