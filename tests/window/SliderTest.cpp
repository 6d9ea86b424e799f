#include "Application.h"
#include "FormTestSupport.h"
#include "TrackBar.h"
#include "Unit1.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QWheelEvent>

// One thing the user does to the slider, in the order a row lists them.
enum class Input {
    KeyDown,      // the key goes down
    KeyRepeat,    // the held key repeats as the window system sends it
    KeyUp,        // the key comes up
    Press,        // the left button goes down at a pixel row
    Move,         // the pointer moves to a pixel row, the button still down
    Release,      // the left button comes up at a pixel row
    RightPress,   // the right button goes down at a pixel row
    RightRelease, // the right button comes up at a pixel row
    Wheel,        // one wheel event of an angle (positive: away from the user)
    RepeatOnce,   // waits for the next step of a held button
    RepeatUntil,  // waits until a held button has paged to a value
    StaysStill,   // waits longer than a held button takes to repeat: nothing comes
};

// A step of a row and what the slider shows after it: its value and the
// number of notifications since the row began.
struct Step {
    Input input;
    int arg; // the key, the pixel row, the wheel angle or the awaited value
    int value;
    int notifications;
};
Q_DECLARE_METATYPE(Step)

namespace {

// The column of the slider where the pointer acts.
constexpr int PointerX = 12;
// Generous, as the machine may be busy: a held button pages every 50 ms.
constexpr int RepeatTimeoutMs = 10000;
// Longer than a held button waits before it repeats, so a repeat that was
// left running shows in this time; the timers of the event loop run in the
// order they are due, so a busy machine does not hide one.
constexpr int StillMs = 1000;

void turnWheel(QWidget* widget, int angle)
{
    const QPointF position(PointerX, widget->height() / 2);
    QWheelEvent event(position, widget->mapToGlobal(position), QPoint(), QPoint(0, angle),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // As from the window system: a wheel event the slider ignores goes on to its parent.
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(widget, &event);
}

} // namespace

class SliderTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void userInput_data();
    void userInput();

private:
    FormFixture m_fixture;
};

void SliderTest::init()
{
    QVERIFY(m_fixture.enterNewFolder());
    m_fixture.createForm();
    QVERIFY(m_fixture.showForm());
}

void SliderTest::cleanup()
{
    m_fixture.end();
}

void SliderTest::userInput_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<QList<Step>>("steps");

    using I = Input;
    const auto row = [](const char* name, int start, const QList<Step>& steps) {
        QTest::newRow(name) << start << steps;
    };
    // A key pressed and released: one notification for the step, one at the end.
    const auto key = [&](const char* name, int start, Qt::Key k, int value) {
        row(name, start, {{I::KeyDown, k, value, 1}, {I::KeyUp, k, value, 2}});
    };
    key("Up", 5000, Qt::Key_Up, 4999);
    key("Left", 5000, Qt::Key_Left, 4999);
    key("Down", 5000, Qt::Key_Down, 5001);
    key("Right", 5000, Qt::Key_Right, 5001);
    key("PageUp", 5000, Qt::Key_PageUp, 4998);
    key("PageDown", 5000, Qt::Key_PageDown, 5002);
    key("Home", 5000, Qt::Key_Home, 0);
    key("End", 5000, Qt::Key_End, 10000);
    // At an end the value stays, and the notifications come all the same.
    key("Up at the top", 0, Qt::Key_Up, 0);
    key("Down at the bottom", 10000, Qt::Key_Down, 10000);
    key("PageUp clamped at the top", 1, Qt::Key_PageUp, 0);
    key("PageDown clamped at the bottom", 9999, Qt::Key_PageDown, 10000);
    for (const auto& [name, k] : {std::pair{"Space does nothing", Qt::Key_Space},
                                  std::pair{"a letter does nothing", Qt::Key_A},
                                  std::pair{"Escape does nothing", Qt::Key_Escape}})
        row(name, 5000, {{I::KeyDown, k, 5000, 0}, {I::KeyUp, k, 5000, 0}});

    // A held key: every repeated press steps and notifies; only the release
    // at the end gives the closing notification.
    row("Down held, 3 repeats", 5000, {{I::KeyDown, Qt::Key_Down, 5001, 1}, {I::KeyRepeat, Qt::Key_Down, 5002, 2},
                                       {I::KeyRepeat, Qt::Key_Down, 5003, 3}, {I::KeyRepeat, Qt::Key_Down, 5004, 4},
                                       {I::KeyUp, Qt::Key_Down, 5004, 5}});
    row("PageUp held, 3 repeats", 5000, {{I::KeyDown, Qt::Key_PageUp, 4998, 1}, {I::KeyRepeat, Qt::Key_PageUp, 4996, 2},
                                         {I::KeyRepeat, Qt::Key_PageUp, 4994, 3}, {I::KeyRepeat, Qt::Key_PageUp, 4992, 4},
                                         {I::KeyUp, Qt::Key_PageUp, 4992, 5}});
    row("Up held at the top", 0, {{I::KeyDown, Qt::Key_Up, 0, 1}, {I::KeyRepeat, Qt::Key_Up, 0, 2},
                                  {I::KeyRepeat, Qt::Key_Up, 0, 3}, {I::KeyRepeat, Qt::Key_Up, 0, 4},
                                  {I::KeyUp, Qt::Key_Up, 0, 5}});
    row("Space held does nothing", 5000, {{I::KeyDown, Qt::Key_Space, 5000, 0},
                                          {I::KeyRepeat, Qt::Key_Space, 5000, 0}, {I::KeyUp, Qt::Key_Space, 5000, 0}});

    // The slider is 260 rows high; as the value goes from 0 to 10000 the top
    // of its 20-row thumb moves over the first 240 rows, about 42 a row.
    // A click beside the thumb pages once; the repeats come only while the
    // button stays down, and none after it came up.
    row("click above the thumb", 5000, {{I::Press, 3, 4998, 1}, {I::Release, 3, 4998, 2},
                                        {I::StaysStill, 0, 4998, 2}});
    row("click below the thumb", 5000, {{I::Press, 257, 5002, 1}, {I::Release, 257, 5002, 2}});
    // Held, the channel pages on after a delay until the thumb is under the pointer.
    row("hold above the thumb", 200, {{I::Press, 3, 198, 1}, {I::RepeatUntil, 144, 144, 28},
                                      {I::StaysStill, 0, 144, 28}, {I::Release, 3, 144, 29}});
    row("hold below the thumb", 9800, {{I::Press, 256, 9802, 1}, {I::RepeatUntil, 9856, 9856, 28},
                                       {I::StaysStill, 0, 9856, 28}, {I::Release, 256, 9856, 29}});
    // Released before the thumb reached the pointer, the paging stops there.
    row("hold released mid-way", 5000, {{I::Press, 257, 5002, 1}, {I::RepeatOnce, 0, 5004, 2},
                                        {I::RepeatOnce, 0, 5006, 3}, {I::Release, 257, 5006, 4},
                                        {I::StaysStill, 0, 5006, 4}});
    // The paging has brought the thumb under the pointer: pressed there again
    // the thumb is taken; pressed below, the channel pages the other way.
    row("hold, release, press again", 200, {{I::Press, 3, 198, 1}, {I::RepeatUntil, 144, 144, 28},
                                            {I::Release, 3, 144, 29}, {I::Press, 3, 144, 29},
                                            {I::Release, 3, 144, 30}, {I::Press, 256, 146, 31},
                                            {I::RepeatOnce, 0, 148, 32}, {I::Release, 256, 148, 33},
                                            {I::StaysStill, 0, 148, 33}});

    // The repeat follows the pointer while the button stays down: it turns
    // when the pointer crosses the thumb, stops short where the pointer now
    // is, and stops at once on the thumb.
    row("hold, pointer moved across the thumb", 300, {{I::Press, 40, 302, 1}, {I::RepeatOnce, 0, 304, 2},
                                                      {I::Move, 3, 304, 2}, {I::RepeatUntil, 144, 144, 82},
                                                      {I::StaysStill, 0, 144, 82}, {I::Release, 3, 144, 83}});
    row("hold, pointer moved nearer", 5000, {{I::Press, 257, 5002, 1}, {I::Move, 141, 5002, 1},
                                             {I::RepeatUntil, 5064, 5064, 32}, {I::StaysStill, 0, 5064, 32},
                                             {I::Release, 141, 5064, 33}});
    row("hold, pointer moved onto the thumb", 5000, {{I::Press, 257, 5002, 1}, {I::RepeatOnce, 0, 5004, 2},
                                                     {I::Move, 130, 5004, 2}, {I::StaysStill, 0, 5004, 2},
                                                     {I::Release, 130, 5004, 3}});

    // On the thumb the press changes nothing; every row the thumb moves is a step.
    row("click on the thumb", 10000, {{I::Press, 248, 10000, 0}, {I::Release, 248, 10000, 1}});
    row("click on the thumb mid-way", 5000, {{I::Press, 130, 5000, 0}, {I::Release, 130, 5000, 1}});
    row("drag 60 rows up", 10000, {{I::Press, 248, 10000, 0}, {I::Move, 188, 7500, 1}, {I::Release, 188, 7500, 2}});
    row("drag past the top", 10000, {{I::Press, 248, 10000, 0}, {I::Move, 188, 7500, 1}, {I::Move, -100, 0, 2},
                                     {I::Release, -100, 0, 3}});
    row("drag past the bottom", 0, {{I::Press, 10, 0, 0}, {I::Move, 70, 2500, 1}, {I::Move, 400, 10000, 2},
                                    {I::Release, 400, 10000, 3}});
    row("drag there and back", 10000, {{I::Press, 248, 10000, 0}, {I::Move, 188, 7500, 1}, {I::Move, 248, 10000, 2},
                                       {I::Release, 248, 10000, 3}});
    row("drag, then click below the thumb", 10000, {{I::Press, 248, 10000, 0}, {I::Move, 188, 7500, 1},
                                                    {I::Release, 188, 7500, 2}, {I::Press, 250, 7502, 3},
                                                    {I::Release, 250, 7502, 4}});
    // Only the left button works the slider, whatever else is down.
    row("drag with the right button down", 10000, {{I::RightPress, 248, 10000, 0}, {I::Press, 248, 10000, 0},
                                                   {I::Move, 188, 7500, 1}, {I::Release, 188, 7500, 2},
                                                   {I::Move, 100, 7500, 2}, {I::RightRelease, 100, 7500, 2}});
    row("page with the right button down", 5000, {{I::RightPress, 3, 5000, 0}, {I::Press, 3, 4998, 1},
                                                  {I::Release, 3, 4998, 2}, {I::RightRelease, 3, 4998, 2}});

    // A notch (120) moves three lines of one step each, away from the user up;
    // an event that moves gives the step and the end of the action.
    row("wheel up", 5000, {{I::Wheel, 120, 4997, 2}});
    row("wheel down", 5000, {{I::Wheel, -120, 5003, 2}});
    row("two notches in one event", 5000, {{I::Wheel, 240, 4994, 2}});
    row("wheel at the top", 1, {{I::Wheel, 120, 0, 2}, {I::Wheel, 120, 0, 4}});
    // Parts of a notch add up until they make a whole one.
    row("thirds of a notch", 5000, {{I::Wheel, 40, 5000, 0}, {I::Wheel, 40, 5000, 0}, {I::Wheel, 40, 4997, 2},
                                    {I::Wheel, 40, 4997, 2}, {I::Wheel, 40, 4997, 2}, {I::Wheel, 40, 4994, 4}});
    row("half a notch does nothing", 5000, {{I::Wheel, -60, 5000, 0}});
    row("more than a notch keeps the rest", 5000, {{I::Wheel, 200, 4997, 2}, {I::Wheel, 40, 4994, 4},
                                                   {I::Wheel, -100, 4994, 4}, {I::Wheel, -20, 4997, 6}});
    // Turning back first takes back the part of a notch not yet used.
    row("turning back mid-notch", 5000, {{I::Wheel, 40, 5000, 0}, {I::Wheel, 40, 5000, 0}, {I::Wheel, -120, 5000, 0},
                                         {I::Wheel, -40, 5000, 0}, {I::Wheel, -40, 5003, 2}});
    // A touchpad or a fine wheel sends many small angles, and ones of 0 at a
    // gesture's end.
    QList<Step> fine;
    for (int i = 1; i < 15; ++i)
        fine << Step{I::Wheel, -8, 5000, 0};
    fine << Step{I::Wheel, 0, 5000, 0} << Step{I::Wheel, -8, 5003, 2} << Step{I::Wheel, 0, 5003, 2};
    for (int i = 1; i < 15; ++i)
        fine << Step{I::Wheel, 8, 5003, 2};
    fine << Step{I::Wheel, 8, 5000, 4};
    row("fine deltas", 5000, fine);
}

void SliderTest::userInput()
{
    QFETCH(int, start);
    QFETCH(QList<Step>, steps);

    auto* slider = m_fixture.control<TrackBar>("TrackBar1");
    auto* received = m_fixture.control<QLineEdit>("Edit1");
    auto* needed = m_fixture.control<QLineEdit>("Edit2");
    slider->setValue(start);
    QSignalSpy spy(slider, &TrackBar::changed);
    // The boxes must show the position at every notification, not only the last.
    QStringList mismatches;
    connect(slider, &TrackBar::changed, this, [&] {
        const int position = slider->value();
        if (received->text() != QString::number(10000 - position) || needed->text() != QString::number(position))
            mismatches << QStringLiteral("%1: %2 / %3").arg(position).arg(received->text(), needed->text());
    });

    for (qsizetype i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        const QPoint pointer(PointerX, step.arg);
        switch (step.input) {
        case Input::KeyDown:
            QTest::keyPress(slider, Qt::Key(step.arg));
            break;
        case Input::KeyRepeat:
            QTest::simulateEvent(slider, false, step.arg, Qt::NoModifier, QString(), true);
            QTest::simulateEvent(slider, true, step.arg, Qt::NoModifier, QString(), true);
            break;
        case Input::KeyUp:
            QTest::keyRelease(slider, Qt::Key(step.arg));
            break;
        case Input::Press:
            QTest::mousePress(slider, Qt::LeftButton, {}, pointer);
            break;
        case Input::Move:
            QTest::mouseMove(slider, pointer);
            break;
        case Input::Release:
            QTest::mouseRelease(slider, Qt::LeftButton, {}, pointer);
            break;
        case Input::RightPress:
            QTest::mousePress(slider, Qt::RightButton, {}, pointer);
            break;
        case Input::RightRelease:
            QTest::mouseRelease(slider, Qt::RightButton, {}, pointer);
            break;
        case Input::Wheel:
            turnWheel(slider, step.arg);
            break;
        case Input::RepeatOnce:
            // The wait ends with the first notification, so exactly one repeat has come.
            QVERIFY2(spy.wait(RepeatTimeoutMs), qPrintable(QStringLiteral("no repeat at step %1").arg(i)));
            break;
        case Input::RepeatUntil:
            QTRY_COMPARE_WITH_TIMEOUT(slider->value(), step.arg, RepeatTimeoutMs);
            break;
        case Input::StaysStill:
            QVERIFY2(!spy.wait(StillMs), qPrintable(QStringLiteral("moved on at step %1").arg(i)));
            break;
        }
        const auto where = QStringLiteral("after step %1").arg(i);
        QVERIFY2(slider->value() == step.value,
                 qPrintable(QStringLiteral("%1: value %2, expected %3").arg(where).arg(slider->value()).arg(step.value)));
        QVERIFY2(spy.count() == step.notifications,
                 qPrintable(QStringLiteral("%1: %2 notifications, expected %3")
                                .arg(where).arg(spy.count()).arg(step.notifications)));
    }

    QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join(QStringLiteral(", "))));
    QCOMPARE(received->text(), QString::number(10000 - slider->value()));
    QCOMPARE(needed->text(), QString::number(slider->value()));
}

int main(int argc, char* argv[])
{
    return runFormTest<SliderTest>(argc, argv);
}

#include "SliderTest.moc"
