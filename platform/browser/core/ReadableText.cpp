#include "ReadableText.h"

#include <array>
#include <utility>

namespace ReadableText {
namespace {

// Every character a text layout starts a new line at; each is written as '\n'.
bool isLineBreak(QChar c)
{
    return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == QChar(0x85) || c == QChar::LineSeparator
        || c == QChar::ParagraphSeparator;
}

// Collects characters until one of the limits is reached; later ones are
// dropped and the text ends in an ellipsis. A text that reaches a limit
// exactly comes out whole: the last character that fits is held back until
// it is clear whether more follows.
class BoundedWriter {
public:
    bool full() const { return m_full; }

    void put(QChar c)
    {
        if (m_full)
            return;
        // CR LF is one break, as a text layout makes it.
        if (std::exchange(m_afterCr, c == u'\r') && c == u'\n')
            return;
        if (!m_held.isNull()) {
            overflow();
            return;
        }
        // A blank where the line is full is where it breaks.
        if (isLineBreak(c) || (c == u' ' && m_column == MaximumLineLength)) {
            lineBreak();
            return;
        }
        if (m_column == MaximumLineLength && !wrap()) {
            overflow();
            return;
        }
        place(c);
        ++m_column;
    }

    // HTML: runs of white space become one space, never at a line's start.
    void foldedSpace() { m_pendingSpace = true; }
    // HTML: a block element starts or ends; the text goes on on a new line.
    void blockBoundary() { m_pendingBreak = true; }
    void visible(QChar c)
    {
        if (m_pendingBreak && m_column > 0)
            put(u'\n');
        else if (m_pendingSpace && m_column > 0)
            put(u' ');
        m_pendingBreak = m_pendingSpace = false;
        put(c);
    }

    QString finish()
    {
        if (m_full) {
            while (!m_text.isEmpty() && m_text.back().isSpace())
                m_text.chop(1);
            m_text += u'…';
        } else if (!m_held.isNull() && m_held != u'\n') {
            // A line break held back at the end would only add an empty line.
            m_text += m_held;
        }
        return std::move(m_text);
    }

private:
    void overflow()
    {
        m_full = true;
        m_held = QChar();
    }

    // The last character allowed is held back (see above).
    void place(QChar c)
    {
        if (!m_held.isNull())
            overflow();
        else if (m_text.size() + 1 < MaximumCharacters)
            m_text += c;
        else
            m_held = c;
    }

    void lineBreak()
    {
        if (m_lines + 1 >= MaximumLines) {
            m_held = u'\n';
            return;
        }
        place(u'\n');
        ++m_lines;
        m_column = 0;
        m_lineStart = m_text.size();
    }

    // Moves on to a new line for a character that no longer fits on this
    // one: at the line's last blank, so no word is cut that fits on a line
    // of its own. False when no line is left.
    bool wrap()
    {
        if (m_lines + 1 >= MaximumLines)
            return false;
        // Scans one line at most, once per line made.
        const qsizetype blankInLine = QStringView(m_text).sliced(m_lineStart).lastIndexOf(u' ');
        if (blankInLine >= 0) {
            const qsizetype blank = m_lineStart + blankInLine;
            m_text[blank] = u'\n';
            ++m_lines;
            m_lineStart = blank + 1;
            m_column = m_text.size() - m_lineStart;
            return true;
        }
        lineBreak();
        return true;
    }

    QString m_text;
    qsizetype m_lineStart = 0;
    qsizetype m_column = 0;
    int m_lines = 0;
    QChar m_held;
    bool m_full = false;
    bool m_afterCr = false;
    bool m_pendingSpace = false;
    bool m_pendingBreak = false;
};

bool isNameChar(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

// Elements whose content is not shown at all.
bool isHidden(QStringView name)
{
    for (const char16_t* hidden : {u"script", u"style", u"title", u"template"}) {
        if (name.compare(QStringView(hidden), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Elements that start a line of their own; table cells are kept apart by a space.
bool isBlock(QStringView name)
{
    static constexpr const char16_t* blocks[] = {
        u"address", u"article", u"aside", u"blockquote", u"body", u"br", u"caption", u"dd", u"div", u"dl",
        u"dt", u"fieldset", u"figcaption", u"figure", u"footer", u"form", u"h1", u"h2", u"h3", u"h4",
        u"h5", u"h6", u"header", u"hr", u"html", u"li", u"main", u"nav", u"ol", u"p", u"pre",
        u"section", u"table", u"tr", u"ul",
    };
    for (const char16_t* block : blocks) {
        if (name.compare(QStringView(block), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The character an entity stands for, or a null QChar for one not known.
// Only single UTF-16 code units: anything beyond is shown as a replacement.
QChar entity(QStringView name)
{
    static constexpr std::pair<const char16_t*, char16_t> named[] = {
        {u"amp", u'&'}, {u"lt", u'<'}, {u"gt", u'>'}, {u"quot", u'"'}, {u"apos", u'\''},
        {u"nbsp", u' '}, {u"auml", u'ä'}, {u"ouml", u'ö'}, {u"uuml", u'ü'}, {u"Auml", u'Ä'},
        {u"Ouml", u'Ö'}, {u"Uuml", u'Ü'}, {u"szlig", u'ß'}, {u"euro", u'€'}, {u"copy", u'©'},
        {u"shy", u'\u00ad'}, {u"ndash", u'–'}, {u"mdash", u'—'}, {u"hellip", u'…'},
        {u"bdquo", u'„'}, {u"ldquo", u'“'}, {u"rdquo", u'”'},
    };
    if (name.startsWith(u'#')) {
        bool ok = false;
        const uint code = name.size() > 1 && (name[1] == u'x' || name[1] == u'X') ? name.mid(2).toUInt(&ok, 16)
                                                                                  : name.mid(1).toUInt(&ok, 10);
        if (!ok || code == 0)
            return {};
        return code > 0xffff || QChar::isSurrogate(code) ? QChar(QChar::ReplacementCharacter) : QChar(char16_t(code));
    }
    for (const auto& [entityName, character] : named) {
        if (name == QStringView(entityName))
            return QChar(character);
    }
    return {};
}

// Index just past the tag that starts at `at` ('<'), skipping quoted
// attribute values; the input's end when the tag is never closed.
qsizetype tagEnd(QStringView html, qsizetype at)
{
    QChar quote;
    for (qsizetype i = at + 1; i < html.size(); ++i) {
        const QChar c = html[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u'>') {
            return i + 1;
        }
    }
    return html.size();
}

} // namespace

QString fromHtml(QStringView html)
{
    constexpr qsizetype LongestName = 16;
    BoundedWriter out;
    qsizetype i = 0;
    while (i < html.size() && !out.full()) {
        const QChar c = html[i];
        if (c == u'<') {
            if (html.mid(i, 4) == u"<!--") {
                const qsizetype end = html.indexOf(u"-->", i + 4);
                i = end < 0 ? html.size() : end + 3;
                continue;
            }
            const bool closing = i + 1 < html.size() && html[i + 1] == u'/';
            const qsizetype nameStart = i + (closing ? 2 : 1);
            qsizetype nameEnd = nameStart;
            while (nameEnd < html.size() && nameEnd - nameStart < LongestName && isNameChar(html[nameEnd]))
                ++nameEnd;
            const bool isTag = nameEnd > nameStart || (nameStart < html.size() && (html[nameStart] == u'!' || html[nameStart] == u'?'));
            if (!isTag) {
                out.visible(c);
                ++i;
                continue;
            }
            const QStringView name = html.mid(nameStart, nameEnd - nameStart);
            i = tagEnd(html, i);
            if (isBlock(name))
                out.blockBoundary();
            else if (name.compare(u"td", Qt::CaseInsensitive) == 0 || name.compare(u"th", Qt::CaseInsensitive) == 0)
                out.foldedSpace();
            if (!closing && isHidden(name)) {
                // Straight to the matching end tag, which is then read as any other.
                const QString endTag = QStringLiteral("</") + name.toString();
                const qsizetype end = html.indexOf(endTag, i, Qt::CaseInsensitive);
                i = end < 0 ? html.size() : end;
            }
            continue;
        }
        if (c == u'&') {
            constexpr qsizetype LongestEntity = 10;
            qsizetype end = i + 1;
            while (end < html.size() && end - i <= LongestEntity && (isNameChar(html[end]) || (end == i + 1 && html[end] == u'#')))
                ++end;
            if (end < html.size() && html[end] == u';') {
                const QChar decoded = entity(html.mid(i + 1, end - i - 1));
                if (!decoded.isNull()) {
                    if (decoded.isSpace())
                        out.foldedSpace();
                    else if (decoded != QChar(0x00ad))
                        out.visible(decoded);
                    i = end + 1;
                    continue;
                }
            }
        }
        if (c.isSpace())
            out.foldedSpace();
        else if (c.category() != QChar::Other_Control)
            out.visible(c);
        ++i;
    }
    return out.finish();
}

QString fromPlainText(QStringView text)
{
    BoundedWriter out;
    qsizetype i = 0;
    for (; i < text.size() && !out.full(); ++i) {
        const QChar c = text[i];
        if (isLineBreak(c) || c == u'\t' || c.category() != QChar::Other_Control)
            out.put(c == u'\t' ? QChar(u' ') : c);
    }
    return out.finish();
}

} // namespace ReadableText
