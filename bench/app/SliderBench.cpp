// One slider notification until both count boxes hold their new text, in the
// program's window built but never shown; beside it the same work done by a
// bare QSlider wired to two QLineEdits. Prints figures, never fails on them;
// it fails only when the boxes do not follow the slider.
#include "Application.h"
#include "ProcessMemory.h"
#include "TrackBar.h"
#include "Unit1.h"

#include <QLineEdit>
#include <QSlider>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int SliderMaximum = 10000;
constexpr int Batches = 15;
constexpr int NotificationsPerBatch = 20000;
constexpr int Values[2] = {2500, 7431};

struct Boxes {
    QSlider* slider;
    QLineEdit* received;
    QLineEdit* needed;
};

bool boxesFollow(const Boxes& boxes)
{
    for (int step = 0; step < 100; ++step) {
        const int value = Values[step % 2];
        boxes.slider->setValue(value);
        if (boxes.received->text() != QString::number(SliderMaximum - value)
            || boxes.needed->text() != QString::number(value))
            return false;
    }
    return true;
}

// Median and fastest batch, in nanoseconds per notification.
std::pair<double, double> timeNotifications(const Boxes& boxes)
{
    std::vector<double> perNotification;
    for (int batch = 0; batch < Batches; ++batch) {
        const auto start = std::chrono::steady_clock::now();
        for (int step = 0; step < NotificationsPerBatch; ++step)
            boxes.slider->setValue(Values[step % 2]);
        const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
        perNotification.push_back(elapsed.count() / NotificationsPerBatch);
    }
    std::sort(perNotification.begin(), perNotification.end());
    return {perNotification[perNotification.size() / 2], perNotification.front()};
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Application application(argc, argv);
    application.initialize();

    TForm1 form;
    const Boxes program{form.findChild<TrackBar*>(QStringLiteral("TrackBar1")),
                        form.findChild<QLineEdit*>(QStringLiteral("Edit1")),
                        form.findChild<QLineEdit*>(QStringLiteral("Edit2"))};
    if (!program.slider || !program.received || !program.needed) {
        std::fprintf(stderr, "TrackBar1, Edit1 or Edit2 not found in the window\n");
        return 1;
    }

    QWidget bareWindow;
    auto* bareSlider = new QSlider(Qt::Vertical, &bareWindow);
    bareSlider->setMaximum(SliderMaximum);
    const Boxes bare{bareSlider, new QLineEdit(&bareWindow), new QLineEdit(&bareWindow)};
    QObject::connect(bareSlider, &QSlider::valueChanged, &bareWindow, [bare](int value) {
        bare.received->setText(QString::number(SliderMaximum - value));
        bare.needed->setText(QString::number(value));
    });

    const bool programFollows = boxesFollow(program);
    const bool bareFollows = boxesFollow(bare);
    // The timed batches double as the soak: memory must not grow with notifications.
    const long residentBefore = long(ProcessMemory::now().residentKiB);
    const auto [programMedian, programBest] = timeNotifications(program);
    const long residentAfter = long(ProcessMemory::now().residentKiB);
    const auto [bareMedian, bareBest] = timeNotifications(bare);

    // One line each, read by the whole-program driver: name, median, fastest batch (ns).
    std::printf("slider_program %.1f %.1f %s\n", programMedian, programBest, programFollows ? "ok" : "WRONG");
    std::printf("slider_floor %.1f %.1f %s\n", bareMedian, bareBest, bareFollows ? "ok" : "WRONG");
    std::printf("slider_soak_kib %ld %ld %s\n", residentBefore, residentAfter,
                residentAfter - residentBefore < 256 ? "flat" : "GROWING");
    return programFollows && bareFollows ? 0 : 1;
}
