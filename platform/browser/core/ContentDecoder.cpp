#include "ContentDecoder.h"

#include <zlib.h>

namespace {

// Decoded in steps of this size, so the cap is checked between steps.
constexpr qsizetype Step = 64 * 1024;

// gzip members one after another in one body. Servers that append to a
// compressed file send a handful; each costs a restart of the inflater
// whatever its size, so a body of thousands of empty ones is refused.
constexpr int MaximumMembers = 64;

// What starts a gzip member.
constexpr unsigned char GzipMagic[] = {0x1f, 0x8b};

} // namespace

struct ContentDecoder::Inflater {
    z_stream stream{};
    // Tells a gzip stream (done 1) from a zlib one (done -1) once its header is read.
    gz_header header{};
    bool open = false;

    bool init(int windowBits)
    {
        end();
        stream = z_stream{};
        open = inflateInit2(&stream, windowBits) == Z_OK;
        // Raw deflate has no header to watch.
        return open && (windowBits < 0 || watchHeader());
    }
    // Ready for a further gzip member, and for nothing else.
    bool nextMember()
    {
        return inflateReset2(&stream, MAX_WBITS + 16) == Z_OK && watchHeader();
    }
    bool isGzip() const { return header.done == 1; }
    void end()
    {
        if (open)
            inflateEnd(&stream);
        open = false;
    }
    ~Inflater() { end(); }

private:
    bool watchHeader()
    {
        // Name, comment and extra field are not kept: their pointers stay null.
        header = gz_header{};
        return inflateGetHeader(&stream, &header) == Z_OK;
    }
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
    m_members = 0;
    m_complete = true;
    m_gzipEnded = false;
    m_rawTried = false;
    m_headerPassed = false;
    const QByteArray encoding = contentEncoding.trimmed().toLower();
    if (encoding.isEmpty() || encoding == "identity")
        return true;
    if (encoding != "gzip" && encoding != "x-gzip" && encoding != "deflate")
        return false;
    m_inflater = std::make_unique<Inflater>();
    // 32 added: a gzip or a zlib header, whichever comes.
    if (!m_inflater->init(MAX_WBITS + 32))
        return false;
    m_members = 1;
    m_complete = false;
    return true;
}

void ContentDecoder::push(QByteArrayView data)
{
    m_pending.append(data);
}

bool ContentDecoder::hasPending() const
{
    const qsizetype waiting = m_pending.size() - m_pendingAt;
    return m_gzipEnded ? waiting >= qsizetype(sizeof GzipMagic) : waiting > 0;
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
    while (m_pendingAt < m_pending.size() && out.size() - start < budget) {
        if (m_complete) {
            // After a gzip member another may follow; whatever else follows
            // the end of the stream is not part of the body.
            const QByteArrayView rest = QByteArrayView(m_pending).sliced(m_pendingAt);
            if (m_gzipEnded && rest.size() < qsizetype(sizeof GzipMagic))
                break;
            if (!m_gzipEnded || !rest.startsWith(QByteArrayView(GzipMagic, sizeof GzipMagic))) {
                m_gzipEnded = false;
                m_pendingAt = m_pending.size();
                break;
            }
            if (++m_members > MaximumMembers || !m_inflater->nextMember())
                return Result::Corrupt;
            m_gzipEnded = false;
            m_complete = false;
        }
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
        // The two bytes of a zlib header are all a raw body can be mistaken
        // for; past them, or once anything came out, its form is settled.
        m_headerPassed = m_headerPassed || stream.total_in > 2 || out.size() > before;
        if (status == Z_DATA_ERROR && !m_headerPassed && !m_rawTried) {
            // Some servers send "deflate" without its zlib wrapper. Until the
            // header is passed the body is kept from its first byte, so the
            // raw inflater reads it whole however it was cut into pieces.
            m_rawTried = true;
            if (!m_inflater->init(-MAX_WBITS))
                return Result::Corrupt;
            m_pendingAt = 0;
            out.resize(before);
            continue;
        }
        m_pendingAt += consumed;
        if (status == Z_STREAM_END) {
            m_complete = true;
            m_gzipEnded = m_inflater->isGzip();
            continue;
        }
        if (status != Z_OK && !(status == Z_BUF_ERROR && consumed > 0))
            return Result::Corrupt;
    }
    if (m_pendingAt == m_pending.size() && (m_headerPassed || m_rawTried)) {
        m_pending.clear();
        m_pendingAt = 0;
    }
    return out.size() > limit ? Result::TooLarge : Result::Ok;
}

bool ContentDecoder::complete() const
{
    return m_complete;
}
