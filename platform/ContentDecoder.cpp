#include "ContentDecoder.h"

#include <zlib.h>

namespace {

// Decoded in steps of this size, so the cap is checked between steps.
constexpr qsizetype Step = 64 * 1024;

} // namespace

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
    m_complete = true;
    m_rawTried = false;
    m_started = false;
    const QByteArray encoding = contentEncoding.trimmed().toLower();
    if (encoding.isEmpty() || encoding == "identity")
        return true;
    if (encoding != "gzip" && encoding != "x-gzip" && encoding != "deflate")
        return false;
    m_inflater = std::make_unique<Inflater>();
    // 32 added: a gzip or a zlib header, whichever comes.
    if (!m_inflater->init(MAX_WBITS + 32))
        return false;
    m_complete = false;
    return true;
}

ContentDecoder::Result ContentDecoder::feed(QByteArrayView data, QByteArray& out, qsizetype limit)
{
    if (!m_inflater) {
        if (out.size() + data.size() > limit)
            return Result::TooLarge;
        out.append(data);
        return Result::Ok;
    }
    if (m_complete)
        return Result::Ok; // whatever follows the end of the stream is not part of the body
    z_stream& stream = m_inflater->stream;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = uInt(data.size());
    while (stream.avail_in > 0) {
        if (out.size() > limit)
            return Result::TooLarge;
        const qsizetype before = out.size();
        out.resize(before + Step);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + before);
        stream.avail_out = uInt(Step);
        const uInt inputBefore = stream.avail_in;
        const int status = inflate(&stream, Z_NO_FLUSH);
        out.resize(before + (Step - qsizetype(stream.avail_out)));
        if (status == Z_DATA_ERROR && !m_started && !m_rawTried) {
            // Some servers send "deflate" without its zlib wrapper.
            m_rawTried = true;
            if (!m_inflater->init(-MAX_WBITS))
                return Result::Corrupt;
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
            stream.avail_in = uInt(data.size());
            continue;
        }
        if (status == Z_STREAM_END) {
            m_complete = true;
            break;
        }
        if (status != Z_OK && status != Z_BUF_ERROR)
            return Result::Corrupt;
        if (status == Z_BUF_ERROR && stream.avail_in == inputBefore)
            return Result::Corrupt;
        m_started = m_started || out.size() > before || stream.avail_in < inputBefore;
    }
    return out.size() > limit ? Result::TooLarge : Result::Ok;
}

bool ContentDecoder::complete() const
{
    return m_complete;
}
