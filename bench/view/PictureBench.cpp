// Hostile pictures and texts on the view's pages, one row each, every
// figure taken in a fresh child process so that no row inherits another's
// loaded fonts or plugins:
//   decode      CPU time of a direct PictureDecoder::decode within the
//               view's budget (pictures only), and its result
//   GUI         GUI-thread CPU time from handing the view's worker its data
//               (a scripted answer) to the page painted with the picture,
//               its failure, or the text
//   after       process CPU over the 5 s after that, in % of one core
//   exit        wall time from closing the window, with the data just
//               handed over, to the process's end
//   20 presses  peak resident memory above the idle window after 20 copies
//               of the data were handed over in a row and the last one is
//               shown
// `bench_picture FILTER` runs the rows whose name contains FILTER. Prints
// figures and asserts nothing.

#include "PictureDecoder.h"
#include "PicturePage.h"
#include "ProcessMemory.h"
#include "ReadableText.h"
#include "ScriptedFetcher.h"
#include "TestImages.h"
#include "TextPage.h"
#include "ThreadCpuTime.h"
#include "WebBrowser.h"
#include "WebBrowserLoader.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTextBrowser>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

namespace {

constexpr int QuietWatchMs = 5000;
constexpr int Presses = 20;

enum class Page { Picture, Text, PlainTextBrowser };

struct Row {
    const char* name;
    Page page;
    std::function<QByteArray()> make; // picture bytes, or text in UTF-8
};

double ms(std::chrono::nanoseconds time)
{
    return std::chrono::duration<double, std::milli>(time).count();
}

double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

// The first letter of every 64 code points that hold one, all planes
// through, thinned out evenly to `count`: nearly every script and block.
QByteArray lettersOfEveryBlock(int count)
{
    QList<char32_t> letters;
    for (char32_t base = 0; base < 0x110000; base += 64) {
        for (char32_t code = base; code < base + 64; ++code) {
            if (QChar::isLetter(code)) {
                letters.append(code);
                break;
            }
        }
    }
    QString text;
    for (int i = 0; i < count; ++i) {
        const char32_t letter = letters.at(qsizetype(i) * letters.size() / count);
        text += QString::fromUcs4(&letter, 1);
        if (i % 8 == 7)
            text += QLatin1Char(' ');
    }
    return text.toUtf8();
}

QByteArray smallJpeg()
{
    return TestImages::encode(TestImages::halves({30, 20}, Qt::darkGreen, QColor(255, 140, 0)), "jpeg");
}

// Comment segments of 65000 bytes each, which the decoder would keep as text.
QByteArray jpegWithComments(int segments)
{
    QByteArray jpeg = smallJpeg();
    for (int i = 0; i < segments; ++i)
        jpeg = TestImages::withJpegSegment(jpeg, 0xfe, QByteArray(65000, 'c'));
    return jpeg;
}

// One quantisation table defined again and again.
QByteArray jpegWithTables(int tables)
{
    const QByteArray table = QByteArray("\xff\xdb\x00\x43\x00", 5) + QByteArray(64, '\x01');
    return smallJpeg().insert(2, table.repeated(tables));
}

QByteArray germanText()
{
    return QByteArray("Es sind schon viele Einzugserm\xc3\xa4" "chtigungen eingegangen, und es werden noch einige ben\xc3\xb6tigt. ")
        .repeated(10);
}

const QList<Row>& rows()
{
    static const QList<Row> all{
        {"plain gif 110x286", Page::Picture,
         [] { return TestImages::gif({TestImages::halves({110, 286}, Qt::darkGreen, QColor(255, 140, 0))}); }},
        {"gif of 1 MB repeating its longest code, 1x1", Page::Picture, [] { return TestImages::lzwBombGif(1000000); }},
        {"png of 4 MB of compressed zeros after its row", Page::Picture, [] { return TestImages::pngWithTrailingZeros(4000000); }},
        {"mng of 194 bytes looping 10^9 times", Page::Picture, [] { return TestImages::loopingMng(1000000000); }},
        {"progressive jpeg, 10000 scans", Page::Picture,
         [] { return TestImages::progressiveJpeg(TestImages::halves({64, 64}, Qt::darkGreen, QColor(255, 140, 0)), 10000); }},
        {"busy progressive jpeg 1024x1024, 32 scans", Page::Picture,
         [] { return TestImages::progressiveJpeg(TestImages::busyPicture({1024, 1024}), TestImages::ManyScans); }},
        {"png with 30 zTXt of 7.9 MB", Page::Picture, [] { return TestImages::pngWithHugeText(30, 7900000); }},
        {"jpeg with 15 MB of comments", Page::Picture, [] { return jpegWithComments(230); }},
        {"jpeg with 14 MB of repeated tables", Page::Picture, [] { return jpegWithTables(200000); }},
        {"gif 100 frames on a 1024x1024 canvas", Page::Picture,
         [] { return TestImages::withDeclaredSize(TestImages::flashingGif({1, 1}, 100, 10), 1024, 1024); }},
        {"svg of 20000 rectangles", Page::Picture, [] { return TestImages::svgRectangles(20000); }},
        {"gif 4 frames 1024x1024 (largest)", Page::Picture, [] { return TestImages::flashingGif({1024, 1024}, 4, 10); }},
        {"gif 2 frames 1024x1024 every 10 ms", Page::Picture, [] { return TestImages::flashingGif({1024, 1024}, 2, 1); }},
        {"text: 100 German words", Page::Text, germanText},
        {"text: 1616 letters of every block", Page::Text, [] { return lettersOfEveryBlock(1616); }},
        {"same in a plain QTextBrowser (before)", Page::PlainTextBrowser, [] { return lettersOfEveryBlock(1616); }},
    };
    return all;
}

// The child's window: the page at the view's place and size.
class Scene {
public:
    explicit Scene(const Row& row)
    {
        m_window.resize(300, 380);
        if (row.page == Page::Picture) {
            m_picture = new PicturePage(&m_window);
            m_loader = std::make_unique<WebBrowserLoader>(
                [script = m_script](QString*) { return std::make_unique<ScriptedFetcher>(script); }, QString());
            QObject::connect(m_loader.get(), &WebBrowserLoader::finished, [this](const PageResult& result) {
                if (!result.failed())
                    m_picture->showPicture(result.picture);
                ++m_answers;
            });
            m_picture->setGeometry(10, 10, 110, 286);
        } else {
            m_text = row.page == Page::Text ? new TextPage(&m_window) : new QTextBrowser(&m_window);
            m_text->setGeometry(10, 10, 110, 286);
        }
        m_window.show();
        QCoreApplication::processEvents();
    }

    // Hands the page a copy of its own, as each load brings one.
    void press(const QByteArray& data)
    {
        if (m_picture) {
            m_script->answerAlways({200, {}, QByteArray(data.constData(), data.size())});
            m_loader->load({QUrl(QStringLiteral("http://campaign.test/anzeige")), false, {}, {}});
            m_answers = 0;
        } else
            m_text->setPlainText(ReadableText::fromPlainText(QString::fromUtf8(data)));
    }

    // Until the page shows what it was handed last, painted.
    void waitUntilShown()
    {
        if (m_picture) {
            QEventLoop loop;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (m_answers > 0)
                    loop.quit();
            });
            poll.start(1);
            loop.exec();
        }
        m_window.repaint();
    }

    QWidget& window() { return m_window; }

private:
    QWidget m_window;
    PicturePage* m_picture = nullptr;
    std::shared_ptr<FetchScript> m_script = std::make_shared<FetchScript>();
    std::unique_ptr<WebBrowserLoader> m_loader;
    QTextEdit* m_text = nullptr;
    int m_answers = 0;
};

int child(int argc, char** argv, const Row& row, const QString& mode)
{
    auto application = std::make_unique<QApplication>(argc, argv);
    const QByteArray data = row.make();
    {
        Scene scene(row);
        if (mode == QLatin1String("load")) {
            const std::chrono::nanoseconds start = ThreadCpuTime::now();
            scene.press(data);
            scene.waitUntilShown();
            const double gui = ms(ThreadCpuTime::now() - start);
            const double before = processCpuMs();
            QEventLoop loop;
            QTimer::singleShot(QuietWatchMs, &loop, &QEventLoop::quit);
            loop.exec();
            std::printf("%.1f %.2f\n", gui, (processCpuMs() - before) * 100.0 / QuietWatchMs);
        } else if (mode == QLatin1String("memory")) {
            QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
            if (clearRefs.open(QIODevice::WriteOnly))
                clearRefs.write("5"); // the peak mark starts again from what is resident now
            clearRefs.close();
            const qint64 idle = ProcessMemory::now().residentKiB;
            for (int press = 0; press < Presses; ++press) {
                scene.press(data);
                QCoreApplication::processEvents();
            }
            scene.waitUntilShown();
            std::printf("%.1f\n", (ProcessMemory::now().peakKiB - idle) / 1024.0);
        } else {
            QTimer::singleShot(0, [&] {
                scene.press(data);
                std::puts("closing");
                std::fflush(stdout);
                scene.window().close();
            });
            application->exec();
        }
    }
    application.reset();
    return 0;
}

// Runs this program as a child for one row and mode; its output, or for
// "exit" the milliseconds from its "closing" to its end.
QString runChild(int row, const char* mode)
{
    QProcess process;
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), QString::number(row), QLatin1String(mode)});
    if (qstrcmp(mode, "exit") != 0) {
        process.waitForFinished(120000);
        return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    }
    QElapsedTimer clock;
    while (process.waitForReadyRead(60000)) {
        if (process.readAllStandardOutput().contains("closing")) {
            clock.start();
            break;
        }
    }
    process.waitForFinished(120000);
    return clock.isValid() ? QString::number(clock.nsecsElapsed() / 1e6, 'f', 0) : QStringLiteral("?");
}

void runRow(int index)
{
    const Row& row = rows().at(index);
    QString decode = QStringLiteral("-");
    QString result;
    if (row.page == Page::Picture) {
        const QByteArray data = row.make();
        const std::chrono::nanoseconds start = ThreadCpuTime::now();
        const PictureDecoder::Picture picture
            = PictureDecoder::decode(data, nullptr, WebBrowserTimeLimits().decodeBudget);
        decode = QString::number(ms(ThreadCpuTime::now() - start), 'f', 1);
        PageResult failed;
        failed.failure = PageResult::Failure::Picture;
        failed.picture.failure = picture.failure;
        result = picture.failure == PictureDecoder::Failure::None ? QStringLiteral("%1 frame(s)").arg(picture.frames.size())
                                                                  : WebBrowser::failureText(failed);
    }
    const QStringList load = runChild(index, "load").split(QLatin1Char(' '));
    const QString memory = runChild(index, "memory");
    const QString exit = runChild(index, "exit");
    std::printf("%-44s %9s %8s %7s %7s %10s  %s\n", row.name, qPrintable(decode), qPrintable(load.value(0)), qPrintable(load.value(1)),
                qPrintable(exit), qPrintable(memory), qPrintable(result));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && qstrcmp(argv[1], "--child") == 0)
        return child(argc, argv, rows().at(QByteArray(argv[2]).toInt()), QString::fromLatin1(argv[3]));
    QCoreApplication application(argc, argv);
    const QString filter = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    std::printf("view pages, per row: CPU ms, %% of a core over %d s after, exit ms, MiB after %d presses\n",
                QuietWatchMs / 1000, Presses);
    std::printf("%-44s %9s %8s %7s %7s %10s  %s\n", "", "decode ms", "GUI ms", "after%", "exit ms", "20 presses", "result");
    for (int index = 0; index < rows().size(); ++index) {
        if (filter.isEmpty() || QString::fromLatin1(rows().at(index).name).contains(filter))
            runRow(index);
    }
    return 0;
}
