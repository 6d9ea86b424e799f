#include "Application.h"
#include "FormTestSupport.h"
#include "TrackBar.h"
#include "Unit1.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QWheelEvent>


// What the user does to the slider. Each row's input list holds:
// Key          the key; pressed and released
// KeyHeld      the key and how often it repeats before it is released
// ChannelClick the pixel row clicked beside the thumb
// ChannelHold  the pixel row where the button is held until the paging stops
// Thumb        the pixel row pressed, then the rows the pointer moves to
// Wheel        the angle of each wheel event (positive: away from the user)
enum class SliderAction { Key, KeyHeld, ChannelClick, ChannelHold, Thumb, Wheel };
Q_DECLARE_METATYPE(SliderAction)

namespace {

// The column of the slider where the pointer acts.
constexpr int PointerX = 12;
// Generous, as the machine may be busy: a hold pages every 50 ms.
constexpr int HoldTimeoutMs = 10000;

void turnWheel(QWidget* widget, int angle)
{
    const QPointF position(PointerX, widget->height() / 2);
    QWheelEvent event(position, widget->mapToGlobal(position), QPoint(), QPoint(0, angle),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(widget, &event);
}

} // namespace

class SliderTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void slider_data();
    void slider();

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

// `down` counts the notifications while the key or button is still down (for
// the wheel, all of them); `total` those after it went up as well.
void SliderTest::slider_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<SliderAction>("action");
    QTest::addColumn<QList<int>>("input");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("down");
    QTest::addColumn<int>("total");

    using A = SliderAction;
    const auto key = [](const char* name, int start, Qt::Key k, int value, int down, int total) {
        QTest::newRow(name) << start << A::Key << QList<int>{k} << value << down << total;
    };
    key("Up", 5000, Qt::Key_Up, 4999, 1, 2);
    key("Left", 5000, Qt::Key_Left, 4999, 1, 2);
    key("Down", 5000, Qt::Key_Down, 5001, 1, 2);
    key("Right", 5000, Qt::Key_Right, 5001, 1, 2);
    key("PageUp", 5000, Qt::Key_PageUp, 4998, 1, 2);
    key("PageDown", 5000, Qt::Key_PageDown, 5002, 1, 2);
    key("Home", 5000, Qt::Key_Home, 0, 1, 2);
    key("End", 5000, Qt::Key_End, 10000, 1, 2);
    // At an end the value stays, and the notifications come all the same.
    key("Up at the top", 0, Qt::Key_Up, 0, 1, 2);
    key("Down at the bottom", 10000, Qt::Key_Down, 10000, 1, 2);
    key("PageUp clamped at the top", 1, Qt::Key_PageUp, 0, 1, 2);
    key("PageDown clamped at the bottom", 9999, Qt::Key_PageDown, 10000, 1, 2);
    key("Space does nothing", 5000, Qt::Key_Space, 5000, 0, 0);
    key("a letter does nothing", 5000, Qt::Key_A, 5000, 0, 0);
    key("Escape does nothing", 5000, Qt::Key_Escape, 5000, 0, 0);

    // A held key: every repeated press steps and notifies; only the release
    // at the end gives the closing notification.
    const auto held = [](const char* name, int start, Qt::Key k, int repeats, int value, int down, int total) {
        QTest::newRow(name) << start << A::KeyHeld << QList<int>{k, repeats} << value << down << total;
    };
    held("Down held, 3 repeats", 5000, Qt::Key_Down, 3, 5004, 4, 5);
    held("PageUp held, 3 repeats", 5000, Qt::Key_PageUp, 3, 4992, 4, 5);
    held("Up held at the top", 0, Qt::Key_Up, 3, 0, 4, 5);
    held("Space held does nothing", 5000, Qt::Key_Space, 3, 5000, 0, 0);

    // The slider is 260 rows high; as the value goes from 0 to 10000 the top
    // of its 20-row thumb moves over the first 240 rows, about 42 a row.
    QTest::newRow("click above the thumb") << 5000 << A::ChannelClick << QList<int>{3} << 4998 << 1 << 2;
    QTest::newRow("click below the thumb") << 5000 << A::ChannelClick << QList<int>{257} << 5002 << 1 << 2;
    // Held, the channel pages on after a delay until the thumb is under the pointer.
    QTest::newRow("hold above the thumb") << 200 << A::ChannelHold << QList<int>{3} << 144 << 28 << 29;
    QTest::newRow("hold below the thumb") << 9800 << A::ChannelHold << QList<int>{256} << 9856 << 28 << 29;

    QTest::newRow("click on the thumb") << 10000 << A::Thumb << QList<int>{248} << 10000 << 0 << 1;
    QTest::newRow("click on the thumb mid-way") << 5000 << A::Thumb << QList<int>{130} << 5000 << 0 << 1;
    QTest::newRow("drag 60 rows up") << 10000 << A::Thumb << QList<int>{248, 188} << 7500 << 1 << 2;
    QTest::newRow("drag past the top") << 10000 << A::Thumb << QList<int>{248, 188, -100} << 0 << 2 << 3;
    QTest::newRow("drag past the bottom") << 0 << A::Thumb << QList<int>{10, 70, 400} << 10000 << 2 << 3;
    QTest::newRow("drag there and back") << 10000 << A::Thumb << QList<int>{248, 188, 248} << 10000 << 2 << 3;

    // One notch moves three lines of one step each, away from the user up.
    QTest::newRow("wheel up") << 5000 << A::Wheel << QList<int>{120} << 4997 << 2 << 2;
    QTest::newRow("wheel down") << 5000 << A::Wheel << QList<int>{-120} << 5003 << 2 << 2;
    QTest::newRow("wheel up two notches at once") << 5000 << A::Wheel << QList<int>{240} << 4994 << 2 << 2;
    QTest::newRow("half notches add up") << 5000 << A::Wheel << QList<int>{60, 60} << 4997 << 2 << 2;
    QTest::newRow("half a notch does nothing") << 5000 << A::Wheel << QList<int>{-60} << 5000 << 0 << 0;
    QTest::newRow("wheel up at the top") << 1 << A::Wheel << QList<int>{120} << 0 << 2 << 2;
}

void SliderTest::slider()
{
    QFETCH(int, start);
    QFETCH(SliderAction, action);
    QFETCH(QList<int>, input);
    QFETCH(int, value);
    QFETCH(int, down);
    QFETCH(int, total);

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

    switch (action) {
    case SliderAction::Key:
    case SliderAction::KeyHeld: {
        const auto k = Qt::Key(input[0]);
        QTest::keyPress(slider, k);
        // A held key repeats as the window system sends it: a release and a
        // press, both marked as repeated.
        for (int i = 0; action == SliderAction::KeyHeld && i < input[1]; ++i) {
            QTest::simulateEvent(slider, false, k, Qt::NoModifier, QString(), true);
            QTest::simulateEvent(slider, true, k, Qt::NoModifier, QString(), true);
        }
        QCOMPARE(slider->value(), value);
        QCOMPARE(spy.count(), down);
        QTest::keyRelease(slider, k);
        break;
    }
    case SliderAction::ChannelClick:
    case SliderAction::ChannelHold: {
        const QPoint pointer(PointerX, input[0]);
        QTest::mousePress(slider, Qt::LeftButton, {}, pointer);
        // The first page step comes with the press, the repeats only later.
        QCOMPARE(slider->value(), start + (pointer.y() < slider->height() / 2 ? -2 : 2));
        QCOMPARE(spy.count(), 1);
        if (action == SliderAction::ChannelHold)
            QTRY_COMPARE_WITH_TIMEOUT(slider->value(), value, HoldTimeoutMs);
        QCOMPARE(slider->value(), value);
        QCOMPARE(spy.count(), down);
        QTest::mouseRelease(slider, Qt::LeftButton, {}, pointer);
        break;
    }
    case SliderAction::Thumb:
        QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(PointerX, input[0]));
        for (qsizetype i = 1; i < input.size(); ++i)
            QTest::mouseMove(slider, QPoint(PointerX, input[i]));
        QCOMPARE(slider->value(), value);
        QCOMPARE(spy.count(), down);
        QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(PointerX, input.last()));
        break;
    case SliderAction::Wheel:
        for (const int angle : input)
            turnWheel(slider, angle);
        QCOMPARE(spy.count(), down);
        break;
    }

    QCOMPARE(slider->value(), value);
    QCOMPARE(spy.count(), total);
    QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join(QStringLiteral(", "))));
    QCOMPARE(received->text(), QString::number(10000 - value));
    QCOMPARE(needed->text(), QString::number(value));
}

int main(int argc, char* argv[])
{
    return runFormTest<SliderTest>(argc, argv);
}

#include "SliderTest.moc"
