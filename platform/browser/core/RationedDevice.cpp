/*
 * Serves a byte array as a read-only device that checks the cancel flag and the calling thread's
 * CPU clock on each read. The first failed check latches a refusal, so later reads fail as well,
 * even if the flag is cleared again.
 */
#include "RationedDevice.h"

#include "ThreadCpuTime.h"

#include <cstring>

RationedDevice::RationedDevice(const QByteArray& data, const std::atomic_bool* cancel, std::chrono::nanoseconds cpuDeadline,
                               qint64 largestPiece, QObject* parent)
    : QIODevice(parent)
    , m_data(data)
    , m_cancel(cancel)
    , m_cpuDeadline(cpuDeadline)
    , m_largestPiece(largestPiece)
{
    // Without Unbuffered, QIODevice could read ahead and serve later reads from its own buffer,
    // past the check in readData.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool RationedDevice::seek(qint64 position)
{
    if (position < 0 || position > m_data.size())
        return false;
    m_at = position;
    return QIODevice::seek(position);
}

qint64 RationedDevice::size() const
{
    return m_data.size();
}

qint64 RationedDevice::readData(char* data, qint64 maxSize)
{
    // Nobody reads the device's error text: the decode asks stopped().
    if (!m_stopped && ((m_cancel && m_cancel->load()) || ThreadCpuTime::now() > m_cpuDeadline))
        m_stopped = true;
    // An error, unlike the 0 below for the plain end of the data.
    if (m_stopped)
        return -1;
    const qint64 piece = m_largestPiece > 0 ? qMin(maxSize, m_largestPiece) : maxSize;
    const qint64 length = qMin(piece, m_data.size() - m_at);
    if (length <= 0)
        return 0;
    std::memcpy(data, m_data.constData() + m_at, size_t(length));
    m_at += length;
    return length;
}

qint64 RationedDevice::writeData(const char*, qint64)
{
    return -1;
}
