/*
 * Decodes a body in bounded steps. start() resets all state and picks the mode: without an
 * inflater bytes pass through unchanged, otherwise zlib unpacks them. push() only queues input;
 * decode() works through the queue from m_pendingAt and leaves what its budget did not cover for
 * the next call.
 */
#include "ContentDecoder.h"

#include <zlib.h>

namespace {

// Decoded in steps of this size, so the cap is checked between steps.
constexpr qsizetype Step = 64 * 1024;

} // namespace

// Pairs each successful inflateInit2 with one inflateEnd through open. Do not copy it: zlib's
// internal state is tied to this z_stream.
struct ContentDecoder::Inflater {
    z_stream stream{};
    bool open = false;

    bool init(int windowBits)
    {
        end();
        stream = z_stream{};
        open = inflateInit2(&stream, windowBits) == Z_OK;
        return open;
    }
    void end()
    {
        if (open)
            inflateEnd(&stream);
        open = false;
    }
    ~Inflater() { end(); }
};

ContentDecoder::ContentDecoder() = default;
ContentDecoder::~ContentDecoder() = default;

QByteArray ContentDecoder::acceptedEncodings()
{
    return "gzip, deflate";
}

bool ContentDecoder::start(const QByteArray& contentEncoding)
{
    m_inflater.reset();
    m_pending.clear();
    m_pendingAt = 0;
    m_complete = true;
    m_rawTried = false;
    m_started = false;
    const QByteArray encoding = contentEncoding.trimmed().toLower();
    if (encoding.isEmpty() || encoding == "identity")
        return true;
    // A list such as "gzip, br" is compared as a whole and refused. The caller must heed false,
    // since decode() without an inflater copies bytes as they are.
    if (encoding != "gzip" && encoding != "x-gzip" && encoding != "deflate")
        return false;
    m_inflater = std::make_unique<Inflater>();
    // 32 added: a gzip or a zlib header, whichever comes.
    if (!m_inflater->init(MAX_WBITS + 32))
        return false;
    m_complete = false;
    return true;
}

void ContentDecoder::push(QByteArrayView data)
{
    m_pending.append(data);
}

ContentDecoder::Result ContentDecoder::decode(QByteArray& out, qsizetype limit, qsizetype budget)
{
    if (!m_inflater) {
        const qsizetype size = m_pending.size() - m_pendingAt;
        if (out.size() + size > limit)
            return Result::TooLarge;
        out.append(QByteArrayView(m_pending).sliced(m_pendingAt));
        m_pending.clear();
        m_pendingAt = 0;
        return Result::Ok;
    }
    z_stream& stream = m_inflater->stream;
    const qsizetype start = out.size();
    // Budget counts this call's output and is tested before a step, so it can be passed by up to
    // one step: with 100000, the sizes 65536 and then 131072 are reached.
    while (!m_complete && m_pendingAt < m_pending.size() && out.size() - start < budget) {
        if (out.size() > limit)
            return Result::TooLarge;
        stream.next_in = reinterpret_cast<Bytef*>(m_pending.data() + m_pendingAt);
        stream.avail_in = uInt(m_pending.size() - m_pendingAt);
        const qsizetype before = out.size();
        out.resize(before + Step);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + before);
        stream.avail_out = uInt(Step);
        const int status = inflate(&stream, Z_NO_FLUSH);
        out.resize(before + (Step - qsizetype(stream.avail_out)));
        const qsizetype consumed = (m_pending.size() - m_pendingAt) - qsizetype(stream.avail_in);
        if (status == Z_DATA_ERROR && !m_started && !m_rawTried) {
            // Some servers send "deflate" without its zlib wrapper.
            m_rawTried = true;
            if (!m_inflater->init(-MAX_WBITS))
                return Result::Corrupt;
            // Nothing was accepted before this step, so the queue still starts at the body's first
            // byte and can be read again as raw deflate.
            m_pendingAt = 0;
            out.resize(before);
            continue;
        }
        m_pendingAt += consumed;
        if (status == Z_STREAM_END) {
            m_complete = true;
            break;
        }
        // Z_BUF_ERROR means zlib could not progress; it is tolerated only if input was consumed,
        // so the loop cannot spin on the same bytes.
        if (status != Z_OK && !(status == Z_BUF_ERROR && consumed > 0))
            return Result::Corrupt;
        m_started = m_started || consumed > 0 || out.size() > before;
    }
    // Whatever follows the end of the stream is not part of the body.
    if (m_complete || m_pendingAt == m_pending.size()) {
        m_pending.clear();
        m_pendingAt = 0;
    }
    return out.size() > limit ? Result::TooLarge : Result::Ok;
}

// False after the last data means the body was cut short, which decode() itself reports as Ok.
bool ContentDecoder::complete() const
{
    return m_complete;
}
