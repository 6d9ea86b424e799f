/*
 * Reads the kernel's status file once in now() and picks out two lines by prefix, leaving -1 for a
 * figure it cannot get.
 */
#include "ProcessMemory.h"

#include <QByteArray>
#include <QFile>
#include <QList>

namespace {

// The file is a few KiB; anything beyond this is not read.
constexpr qint64 MaximumStatusSize = 64 * 1024;

// After the name, "VmRSS:   5120 kB" trims to "5120 kB", whose first word gives 5120; a word that
// is no number gives -1.
qint64 kibFrom(const QByteArray& line, qsizetype nameLength)
{
    bool ok = false;
    const qint64 value = line.mid(nameLength).trimmed().split(' ').constFirst().toLongLong(&ok);
    return ok ? value : -1;
}

} // namespace

ProcessMemory ProcessMemory::now()
{
    ProcessMemory memory;
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return memory;
    for (const QByteArray& line : status.read(MaximumStatusSize).split('\n')) {
        if (line.startsWith("VmRSS:"))
            memory.residentKiB = kibFrom(line, 6);
        else if (line.startsWith("VmHWM:"))
            memory.peakKiB = kibFrom(line, 6);
    }
    return memory;
}
