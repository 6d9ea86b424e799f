// Shows a picture page in a window and closes the window as soon as the
// page decodes a picture that takes its decoder a while. Prints what a
// decode of that picture costs here, "closing", then, once the application
// is gone, how many decode threads were still alive and the process CPU
// time spent from closing to that point.

#include "PictureDecodeThread.h"
#include "PicturePage.h"
#include "TestImages.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    auto application = std::make_unique<QApplication>(argc, argv);
    const QByteArray slow = TestImages::progressiveJpeg(TestImages::busyPicture({1024, 1024}), 32);
    const double start = processCpuMs();
    PictureDecoder::decode(slow);
    std::printf("decode cost %.0f ms\n", processCpuMs() - start);
    double closedAt = 0;
    {
        QWidget window;
        auto* page = new PicturePage(&window);
        page->resize(110, 286);
        window.show();
        page->showPicture(slow);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (PictureDecodeThread::decodesRunning() == 0)
                return;
            poll.stop();
            std::puts("closing");
            std::fflush(stdout);
            closedAt = processCpuMs();
            window.close();
        });
        poll.start(0);
        application->exec();
    }
    application.reset();
    std::printf("threads alive %d\ncpu after close %.0f ms\n", PictureDecodeThread::threadsAlive(), processCpuMs() - closedAt);
    return 0;
}
