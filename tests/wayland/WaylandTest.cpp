// The program as a native Wayland client, run by with_weston.py under a
// headless Weston: it starts, the compositor shows the whole window, the
// slider works, and closing it ends the event loop with the settings written.
#include "Application.h"
#include "FormTestSupport.h"
#include "TrackBar.h"
#include "Unit1.h"

#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

constexpr int SkippedExitCode = 77;
constexpr int ScreenshotTimeoutMs = 10000;

// The compositor's picture of its whole screen, taken by Weston's own client;
// a null image when it cannot be taken.
QImage compositorScreen()
{
    QTemporaryDir folder;
    QProcess screenshooter;
    screenshooter.setWorkingDirectory(folder.path());
    screenshooter.start(QStringLiteral("weston-screenshooter"), {});
    if (!screenshooter.waitForFinished(ScreenshotTimeoutMs) || screenshooter.exitCode() != 0)
        return {};
    const QStringList shots = QDir(folder.path()).entryList({QStringLiteral("*.png")}, QDir::Files);
    if (shots.size() != 1)
        return {};
    return QImage(folder.filePath(shots.front())).convertToFormat(QImage::Format_RGB32);
}

// Whether the screen holds the window's picture, pixel for pixel, somewhere.
bool screenShows(const QImage& screen, const QImage& window)
{
    const int width = window.width();
    const int height = window.height();
    const qsizetype rowBytes = qsizetype(width) * 4;
    for (int top = 0; top + height <= screen.height(); ++top) {
        for (int left = 0; left + width <= screen.width(); ++left) {
            int row = 0;
            while (row < height
                   && std::memcmp(screen.constScanLine(top + row) + qsizetype(left) * 4,
                                  window.constScanLine(row), rowBytes) == 0)
                ++row;
            if (row == height)
                return true;
        }
    }
    return false;
}

bool compositorShows(QWidget* form)
{
    const QImage window = form->grab().toImage().convertToFormat(QImage::Format_RGB32);
    return screenShows(compositorScreen(), window);
}

} // namespace

class WaylandTest : public QObject {
    Q_OBJECT

private slots:
    void nativeWaylandClient();
    void runsAsTheProgramDoes();
};

void WaylandTest::nativeWaylandClient()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
    QVERIFY2(!compositorScreen().isNull(), "weston-screenshooter took no picture");
}

void WaylandTest::runsAsTheProgramDoes()
{
    TemporaryWorkingDirectory workDir;
    QVERIFY(workDir.isValid());
    QFile stored(QStringLiteral("Tallovex.ini"));
    QVERIFY(stored.open(QIODevice::WriteOnly));
    stored.write("[Regler]\r\nPosition=6000\r\n");
    stored.close();

    // Runs inside the application's event loop; however it ends, the window
    // is closed the way the compositor's close request closes it.
    QTimer::singleShot(0, this, [] {
        QWindow* window = Form1->windowHandle();
        const auto closeWindow = qScopeGuard([window] { window->close(); });
        QTRY_VERIFY_WITH_TIMEOUT(window->isExposed(), 10000);
        QCOMPARE(Form1->size(), QSize(328, 454));
        QCOMPARE(window->size(), QSize(328, 454));
        QTRY_VERIFY_WITH_TIMEOUT(compositorShows(Form1), 20000);

        auto* slider = Form1->findChild<TrackBar*>(QStringLiteral("TrackBar1"));
        auto* received = Form1->findChild<QLineEdit*>(QStringLiteral("Edit1"));
        auto* needed = Form1->findChild<QLineEdit*>(QStringLiteral("Edit2"));
        QVERIFY(slider && received && needed);
        QCOMPARE(needed->text(), QStringLiteral("6000"));
        // A click in the channel above the thumb, then one step down by key.
        QTest::mouseClick(window, Qt::LeftButton, {}, slider->mapTo(Form1, QPoint(12, 3)));
        QTest::keyClick(slider, Qt::Key_Down);
        QCOMPARE(slider->value(), 5999);
        QCOMPARE(received->text(), QStringLiteral("4001"));
        QCOMPARE(needed->text(), QStringLiteral("5999"));
        QTRY_VERIFY_WITH_TIMEOUT(compositorShows(Form1), 20000);
    });

    Application* application = Application::instance();
    application->createForm(Form1);
    application->run();
    Form1 = nullptr;

    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), QByteArray("[Regler]\r\nPosition=5999\r\n[Bild]\r\nStatus=Status.jpg\r\n"));
}

int main(int argc, char* argv[])
{
    // Without Qt's Wayland plugin there is nothing to run on.
    const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
    if (platforms.entryList({QStringLiteral("*wayland*")}, QDir::Files).isEmpty()) {
        std::puts("SKIP: Qt's Wayland plugin is not installed (Debian package qt6-wayland)");
        return SkippedExitCode;
    }
    return runFormTest<WaylandTest>(argc, argv);
}

#include "WaylandTest.moc"
