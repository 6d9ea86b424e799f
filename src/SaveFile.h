#pragma once

#include <string>
#include <string_view>

// Makes `fileName` hold exactly `content`, or leaves it as it was.
//
// Symbolic links are followed; a missing file is created. An existing file
// is saved only when this process may open it for writing (after giving the
// owner write permission back when `makeWritable` is set and this process
// owns it). It is replaced by a complete copy renamed over it, which keeps
// its owner and mode; where the folder refuses new files or the copy could
// not keep them, it is rewritten in place instead. A file that already
// holds these bytes is left alone. Failures are not reported.
void SaveFile(const std::string& fileName, std::string_view content, bool makeWritable);
