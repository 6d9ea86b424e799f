// Saves a picture of the main window as the program draws it to the file
// named on the command line. Given the progress picture too, it serves it
// from a local server on the program's picture path, presses "Aktualisieren"
// and sets the slider to the given position first.
#include "Application.h"
#include "FormTestSupport.h"
#include "HttpTestServer.h"
#include "Unit1.h"
#include "WebBrowser.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <cstdio>

int main(int argc, char* argv[])
{
    Application application(argc, argv);
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [PICTURE.gif SLIDER_POSITION]\n", argv[0]);
        return 2;
    }
    const QString output = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const QString picturePath = argc == 4 ? QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath() : QString();
    application.initialize();
    QStandardPaths::setTestModeEnabled(true);
    FormFixture fixture;
    if (!fixture.enterNewFolder())
        return 1;
    TForm1& form = fixture.createForm();
    startAsMainForm(form);
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;

    HttpTestServer server;
    if (argc == 4) {
        QFile picture(picturePath);
        const QString path = QUrl(QString::fromUtf16(PictureUrl)).path();
        if (!picture.open(QIODevice::ReadOnly) || !server.listen()) {
            std::fprintf(stderr, "cannot serve %s on 127.0.0.1\n", argv[2]);
            return 1;
        }
        server.setRoute(path.toUtf8(), HttpTestResponse::ok("image/gif", picture.readAll()));
        const PictureUrlOverride pictureUrl(server.url(path));
        QSignalSpy shown(fixture.control<WebBrowser>("WebBrowser1"), &WebBrowser::documentShown);
        QTest::mouseClick(fixture.control("Button1"), Qt::LeftButton);
        if (!shown.wait(10000))
            return 1;
        fixture.control<QSlider>("TrackBar1")->setValue(QByteArray(argv[3]).toInt());
    }
    // The slider's move is delivered before the window is drawn.
    QCoreApplication::processEvents();
    return form.grab().save(output) ? 0 : 1;
}
