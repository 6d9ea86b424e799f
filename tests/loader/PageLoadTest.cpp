// The loader's rules as rows: what a load shows, what it leaves in the
// cache and what the next request sends, for scripted server answers and
// a real cache in a temporary folder.

#include "PageLoad.h"
#include "ScriptedFetcher.h"
#include "TestImages.h"
#include "WebBrowserCache.h"

#include <QTemporaryDir>
#include <QTest>

// Runs PageLoad::run against a table of cases. rows_data lists, for each case, the cached copy,
// the offline flag and the scripted answers, followed by what must come out; rows builds that
// state in a fresh cache, loads once and compares the result, the stored copy and the requests
// sent. It then loads a second time, online, to see which validators the cache now yields. The
// helpers build answers and turn results, copies and requests into short strings, so a row can
// state its expectations as text. The two metatypes let the table hold these types as column
// values.
Q_DECLARE_METATYPE(ScriptedAnswer)
Q_DECLARE_METATYPE(PageResult::Failure)

namespace {

using Failure = PageResult::Failure;
using Outcome = HttpAnswer::Outcome;

// The address every load starts from and the one storedIn looks up. Moved is on another host, so a
// redirect to it also tests which address the validators belong to.
const QUrl Address(QStringLiteral("http://campaign.test/Bilder/anzeige.gif"));
const QUrl Moved(QStringLiteral("http://other.test/neu.gif"));

// Makes a one-frame GIF. Colour and size both vary between callers, so two pictures differ in
// their bytes as well as in the size that shownBy reports.
QByteArray solidGif(QColor colour, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return TestImages::gif({image});
}

// The old bodies are what the cache starts with, the new ones what the scripted server sends.
// 30x20 in a result therefore means the cached picture was shown, 12x8 the fetched one.
const QByteArray OldPicture = solidGif(Qt::red, {30, 20});
const QByteArray NewPicture = solidGif(Qt::green, {12, 8});
const QByteArray OldText = "alte Seite";
const QByteArray NewText = "Anmeldung im Hotelnetz";

// The body comes before the headers here because more rows need a body; the braces below must keep
// the order of the struct's members, with headers second.
ScriptedAnswer answer(int status, QByteArray body = {}, HttpHeaderList headers = {})
{
    return {status, std::move(headers), std::move(body)};
}

// Without arguments this answer carries no validators, so a copy stored from it makes the next
// request a plain one. Rows that need an ETag pass it in.
ScriptedAnswer picture(HttpHeaderList headers = {})
{
    headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("image/gif")));
    return answer(200, NewPicture, headers);
}

ScriptedAnswer text(HttpHeaderList headers = {})
{
    headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/plain")));
    return answer(200, NewText, headers);
}

// The target goes into Location as given, so a row can pass a relative address, a fragment or
// another scheme.
ScriptedAnswer redirect(int status, const QByteArray& to)
{
    return answer(status, {}, {{"Location", to}});
}

// An exchange that ended without a usable answer: only the outcome and the TLS problem are set,
// the other members keep their defaults.
ScriptedAnswer failing(Outcome outcome, HttpAnswer::TlsProblem problem = HttpAnswer::TlsProblem::None)
{
    ScriptedAnswer failed;
    failed.outcome = outcome;
    failed.tlsProblem = problem;
    return failed;
}

const HttpHeaderList NoStore{{"Cache-Control", "private, no-store"}};

// What a result shows, in a word and its size or text.
QString shownBy(const PageResult& result)
{
    // A null string compares equal to the empty one in the table, so a failed row states "" as
    // what is shown.
    if (result.failed())
        return {};
    if (result.kind == PageResult::Kind::Picture) {
        // Relies on a picture that did not fail having at least one frame; constFirst on an empty
        // list is not allowed.
        const QSize size = result.picture.frames.constFirst().image.size();
        return QStringLiteral("picture %1x%2").arg(size.width()).arg(size.height());
    }
    return QStringLiteral("text ") + result.text;
}

// Names the copy by comparing its whole body with the four known ones. Any other body, such as the
// one cut to 40 bytes, gives "other"; the kind comes from the copy's own flag, not from its bytes.
QString storedIn(const WebBrowserCache& cache)
{
    const std::optional<WebDocument> copy = cache.read(Address, true);
    if (!copy)
        return QStringLiteral("nothing");
    const QString kind = copy->picture ? QStringLiteral("picture") : QStringLiteral("text");
    if (copy->body == OldPicture || copy->body == OldText)
        return QStringLiteral("old ") + kind;
    if (copy->body == NewPicture || copy->body == NewText)
        return QStringLiteral("new ") + kind;
    return QStringLiteral("other ") + kind;
}

// Each request as its address and the validators it carried.
QStringList describe(const QList<HttpRequest>& requests)
{
    QStringList lines;
    for (const HttpRequest& request : requests) {
        QString line = QString::fromLatin1(request.url);
        for (const auto& [name, value] : request.headers) {
            // Keeps only the conditional headers, in the order they were sent, so other request
            // headers can change without touching the table. The match is case-sensitive.
            if (name.startsWith("If-"))
                line += QLatin1Char(' ') + QString::fromLatin1(name + ": " + value);
        }
        lines.append(line);
    }
    return lines;
}

// Validators are appended as they are, so they must begin with a blank to match the lines that
// describe builds.
QString address(const QUrl& url, const QString& validators = {})
{
    return url.toString() + validators;
}

// Must agree with the ETag that rows gives the cached copy.
const QString OldValidators = QStringLiteral(" If-None-Match: \"old\"");

} // namespace

// Qt Test pairs the two slots by name: rows_data runs first, then rows once for each row it added.
class PageLoadTest : public QObject {
    Q_OBJECT

private slots:
    void rows_data();
    void rows();
};

// Each row streams its values in exactly the order of these columns. A wrong type is noticed only
// when the test runs, and two swapped values of one type are not noticed as such.
void PageLoadTest::rows_data()
{
    QTest::addColumn<QString>("cached"); // "", "picture" or "text", with validators from where
    QTest::addColumn<bool>("offline");
    QTest::addColumn<QList<ScriptedAnswer>>("answers");
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("namesOlderPicture");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QString>("nextSends"); // the validators of the next request

    const QString here = address(Address);
    const QStringList once{here};
    const QStringList conditional{address(Address, OldValidators)};
    const QString newTag = QStringLiteral(" If-None-Match: \"new\"");
    const HttpHeaderList tagged{{"ETag", "\"new\""}};

    QTest::newRow("picture, nothing cached")
        << "" << false << QList{picture(tagged)} << Failure::None << "picture 12x8" << false << "new picture" << once << newTag;
    // The new picture has no ETag, so the next request must be plain: the old tag may not outlive
    // the body it described.
    QTest::newRow("picture replaces picture, asked with its validators")
        << "picture" << false << QList{picture()} << Failure::None << "picture 12x8" << false << "new picture"
        << conditional << "";
    // The body stays old while the tag becomes "new", and the next request sends only the new one.
    QTest::newRow("304 shows the copy and keeps it with the new validators")
        << "picture" << false << QList{answer(304, {}, tagged)} << Failure::None << "picture 30x20" << false
        << "old picture" << conditional << newTag;
    // Every load asks, whatever freshness the copy was given.
    const QString dated = QStringLiteral(" If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT");
    QTest::newRow("fresh for an hour, still asked")
        << "" << false << QList{picture({{"Cache-Control", "max-age=3600"}, {"ETag", "\"new\""}})} << Failure::None
        << "picture 12x8" << false << "new picture" << once << newTag;
    // The words in the first value are switches read by rows: "untagged" leaves out the ETag,
    // "dated" adds a Last-Modified date.
    QTest::newRow("304 to a date only") << "untagged dated picture" << false << QList{answer(304)} << Failure::None
                                        << "picture 30x20" << false << "old picture" << QStringList{address(Address, dated)}
                                        << dated;
    QTest::newRow("304 to both validators")
        << "dated picture" << false << QList{answer(304)} << Failure::None << "picture 30x20" << false << "old picture"
        << QStringList{address(Address, OldValidators + dated)} << OldValidators + dated;
    QTest::newRow("304 without a copy") << "" << false << QList{answer(304)} << Failure::InvalidAnswer << "" << false
                                        << "nothing" << once << "";
    // The copy's validators came from Moved, so the request to Address carries none, and a 304 to
    // it has nothing to confirm. The copy stays and is named as the older picture.
    QTest::newRow("304 to a request without validators")
        << "picture from elsewhere" << false << QList{answer(304)} << Failure::InvalidAnswer << "" << true
        << "old picture" << once << "";

    // Redirects: each code is followed, validators go only where they came from.
    for (const int status : {301, 302, 303, 307, 308}) {
        // The first request is plain and the second, to Moved, carries the tag, which makes the
        // 304 valid. The next load starts at Address again and so sends no validators.
        QTest::addRow("%d, validators only to where they came from", status)
            << "picture from elsewhere" << false << QList{redirect(status, Moved.toEncoded()), answer(304)}
            << Failure::None << "picture 30x20" << false << "old picture"
            << QStringList{here, address(Moved, OldValidators)} << "";
    }
    // The new copy is stored under Address, but its tag came from Moved; sending it to Address
    // would ask about another resource.
    QTest::newRow("validators of a redirect's target stay the target's")
        << "picture" << false << QList{redirect(302, Moved.toEncoded()), picture(tagged)} << Failure::None
        << "picture 12x8" << false << "new picture" << QStringList{address(Address, OldValidators), address(Moved)} << "";
    QTest::newRow("relative redirect, fragment dropped")
        << "" << false << QList{redirect(302, "/neu.gif#teil"), picture()} << Failure::None << "picture 12x8" << false
        << "new picture" << QStringList{here, QStringLiteral("http://campaign.test/neu.gif")} << "";
    // Builds a chain of exactly MaximumRedirects hops together with the requests it must cause:
    // the start address plus one for each hop.
    QList<ScriptedAnswer> chain;
    QStringList chainSent{here};
    for (int i = 1; i <= PageLoad::MaximumRedirects; ++i) {
        const QByteArray next = "http://campaign.test/" + QByteArray::number(i);
        chain.append(redirect(302, next));
        chainSent.append(QString::fromLatin1(next));
    }
    QTest::newRow("redirects up to the limit") << "" << false << (chain + QList{picture()}) << Failure::None
                                               << "picture 12x8" << false << "new picture" << chainSent << "";
    // The extra redirect is received but its target is not requested, so the list is as long as in
    // the row before. mid(1) drops the plain first request, since here a cached copy makes it
    // conditional.
    QTest::newRow("one redirect past the limit")
        << "picture" << false << (chain + QList{redirect(302, "http://campaign.test/11")}) << Failure::TooManyRedirects
        << "" << true << "old picture" << QStringList{address(Address, OldValidators)} + chainSent.mid(1)
        << OldValidators;
    // Going from http to https is followed; the step back to http is refused before a request is
    // sent, so only two addresses appear.
    QTest::newRow("https to http") << "" << false << QList{redirect(301, "https://secure.test/a"), redirect(301, "http://secure.test/a")}
                                   << Failure::InsecureRedirect << "" << false << "nothing"
                                   << QStringList{here, QStringLiteral("https://secure.test/a")} << "";
    QTest::newRow("redirect to another scheme") << "" << false << QList{redirect(302, "file:///etc/passwd")}
                                                << Failure::UnloadableRedirect << "" << false << "nothing" << once << "";
    QTest::newRow("redirect without Location")
        << "" << false << QList{answer(302, "moved", {{"Content-Type", "text/plain"}})} << Failure::InvalidAnswer << ""
        << false << "nothing" << once << "";

    // No answer costs the good copy.
    QTest::newRow("text leaves a picture") << "picture" << false << QList{text()} << Failure::None
                                           << "text " + QString::fromLatin1(NewText) << false << "old picture" << conditional
                                           << OldValidators;
    QTest::newRow("text replaces a text") << "text" << false << QList{text()} << Failure::None
                                          << "text " + QString::fromLatin1(NewText) << false << "new text" << conditional << "";
    QTest::newRow("no-store text leaves a text") << "text" << false << QList{text(NoStore)} << Failure::None
                                                 << "text " + QString::fromLatin1(NewText) << false << "old text"
                                                 << conditional << OldValidators;
    // The page at the end of the redirect is shown, but neither it nor the redirect touches the
    // copy, whose tag is sent again next time.
    QTest::newRow("no-store login page behind a 302 leaves the picture")
        << "picture" << false << QList{redirect(302, "http://login.test/"), text(NoStore)} << Failure::None
        << "text " + QString::fromLatin1(NewText) << false << "old picture"
        << QStringList{address(Address, OldValidators), QStringLiteral("http://login.test/")} << OldValidators;
    QTest::newRow("no-store picture is shown, the older copy stays")
        << "picture" << false << QList{picture(NoStore)} << Failure::None << "picture 12x8" << false << "old picture"
        << conditional << OldValidators;
    QTest::newRow("no-store picture, nothing cached")
        << "" << false << QList{picture(NoStore)} << Failure::None << "picture 12x8" << false << "nothing" << once << "";
    QTest::newRow("damaged picture") << "picture" << false
                                     << QList{answer(200, NewPicture.left(40), {{"Content-Type", "image/gif"}})}
                                     << Failure::Picture << "" << true << "old picture" << conditional << OldValidators;
    // The fault lies in the copy itself, so no older picture is named. It still stays stored, and
    // its validators go out again.
    QTest::newRow("304 to a copy that no longer decodes")
        << "damaged picture" << false << QList{answer(304)} << Failure::Picture << "" << false << "other picture"
        << conditional << OldValidators;
    QTest::newRow("empty answer") << "picture" << false << QList{answer(200)} << Failure::NoContent << "" << true
                                  << "old picture" << conditional << OldValidators;
    QTest::newRow("something not shown") << "picture" << false
                                         << QList{answer(200, "PK\3\4", {{"Content-Type", "application/zip"}})}
                                         << Failure::Unshowable << "" << true << "old picture" << conditional << OldValidators;
    QTest::newRow("untyped picture is told by its bytes")
        << "" << false << QList{answer(200, NewPicture)} << Failure::None << "picture 12x8" << false << "new picture"
        << once << "";

    // Every failure class leaves the copy and names it.
    const struct {
        const char* name;
        ScriptedAnswer answer;
        Failure failure;
    } failures[] = {
        {"unreachable", failing(Outcome::Unreachable), Failure::Unreachable},
        {"not answering", failing(Outcome::NotAnswering), Failure::NotAnswering},
        {"certificate expired", failing(Outcome::SecureConnection, HttpAnswer::TlsProblem::Expired), Failure::SecureConnection},
        {"too large", failing(Outcome::TooLarge), Failure::TooLarge},
        {"headers too large", failing(Outcome::HeadersTooLarge), Failure::InvalidAnswer},
        {"not HTTP", failing(Outcome::InvalidAnswer), Failure::InvalidAnswer},
        {"unknown encoding", failing(Outcome::UnknownEncoding), Failure::UnknownEncoding},
        {"interrupted", failing(Outcome::Interrupted), Failure::Interrupted},
        {"404", answer(404, "nicht da", {{"Content-Type", "text/html"}}), Failure::ServerError},
        {"500", answer(500), Failure::ServerError},
        {"206", answer(206, NewPicture), Failure::PartialContent},
        {"1xx as final answer", answer(101), Failure::InvalidAnswer},
        {"300", answer(300, "Auswahl", {{"Content-Type", "text/plain"}}), Failure::InvalidAnswer},
    };
    // Each failure runs twice because only a cached picture is named as the older one; a cached
    // text is kept but not named.
    for (const auto& [name, failed, failure] : failures) {
        QTest::addRow("%s, picture cached", name) << "picture" << false << QList{failed} << failure << "" << true
                                                  << "old picture" << conditional << OldValidators;
        QTest::addRow("%s, text cached", name) << "text" << false << QList{failed} << failure << "" << false
                                               << "old text" << conditional << OldValidators;
    }

    // The empty script and the empty request list show that offline does not reach the fetcher.
    // The last value is still filled, as rows makes its second load online.
    QTest::newRow("offline shows the copy") << "picture" << true << QList<ScriptedAnswer>{} << Failure::None
                                            << "picture 30x20" << false << "old picture" << QStringList{} << OldValidators;
    QTest::newRow("offline without a copy") << "" << true << QList<ScriptedAnswer>{} << Failure::NotAvailableOffline
                                            << "" << false << "nothing" << QStringList{} << "";
}

void PageLoadTest::rows()
{
    QFETCH(QString, cached);
    QFETCH(bool, offline);
    QFETCH(QList<ScriptedAnswer>, answers);
    QFETCH(Failure, failure);
    QFETCH(QString, shown);
    QFETCH(bool, namesOlderPicture);
    QFETCH(QString, stored);
    QFETCH(QStringList, sent);
    QFETCH(QString, nextSends);

    // A new folder for each row, removed at the end of the scope, keeps one row's copy from
    // reaching the next.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    WebBrowserCache cache(folder.path());
    const QDateTime olderDate = QDateTime(QDate(2027, 1, 1), QTime(14, 5), Qt::UTC);
    if (!cached.isEmpty()) {
        WebDocument copy;
        copy.url = Address;
        copy.picture = cached.contains(QLatin1String("picture"));
        copy.contentType = copy.picture ? "image/gif" : "text/plain";
        // Forty bytes of the GIF keep its beginning but not the whole image, which gives a picture
        // copy that does not decode.
        copy.body = cached.startsWith(QLatin1String("damaged")) ? OldPicture.left(40) : copy.picture ? OldPicture : OldText;
        if (!cached.contains(QLatin1String("untagged")))
            copy.etag = "\"old\"";
        if (cached.contains(QLatin1String("dated")))
            copy.lastModified = "Sun, 06 Nov 1994 08:49:37 GMT";
        // Decides which address may receive the validators; the copy itself is filed under Address
        // in both cases.
        copy.validatorsFrom = cached.endsWith(QLatin1String("elsewhere")) ? Moved : Address;
        copy.fetched = olderDate;
        QVERIFY(cache.write(copy));
    }

    // Shared with the fetcher, so the requests it recorded can be read here after the load.
    const auto script = std::make_shared<FetchScript>(answers);
    ScriptedFetcher fetcher(script);
    const std::atomic_bool cancelled = false;
    PageRequest request{Address, offline, {}, {}};
    const std::optional<PageResult> result = PageLoad::run(request, &fetcher, &cache, cancelled);
    // The result is optional, so this check must come before it is dereferenced below.
    QVERIFY(result);
    QCOMPARE(result->failure, failure);
    QCOMPARE(shownBy(*result), shown);
    // True only for a successful offline load. A 304 shows the cached bytes too, but counts as
    // fetched because the server confirmed them.
    QCOMPARE(result->fromCache, offline && !result->failed());
    // Rows that name no older picture expect an invalid date, which equals a default QDateTime.
    QCOMPARE(result->olderPicture, namesOlderPicture ? olderDate : QDateTime());
    QVERIFY(result->document.body.isEmpty()); // what the GUI thread receives holds no bytes to decode
    QCOMPARE(storedIn(cache), stored);
    QCOMPARE(describe(script->sent()), sent);

    // Turned online for every row, so that the offline rows also reveal the stored validators.
    request.offline = false;
    QVERIFY(PageLoad::run(request, &fetcher, &cache, cancelled));
    // The script records both loads in one list. The comparison above has proved that the first
    // load sent exactly sent.size() requests, so what follows belongs to the second.
    const QStringList next = describe(script->sent().mid(sent.size()));
    QCOMPARE(next, QStringList{address(Address, nextSends)});
}

// Starts without a GUI application, so the test needs no display; QImage works without one.
QTEST_GUILESS_MAIN(PageLoadTest)
#include "PageLoadTest.moc"
