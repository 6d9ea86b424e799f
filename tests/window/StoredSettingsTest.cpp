/*
 * Checks that the slider position survives from one run to the next through Tallovex.ini in the
 * current folder. Each test begins in a new folder, puts a settings file there if it needs one,
 * starts the form and compares the slider, the edit boxes or the file. The closing tests also move
 * the slider, close the window and compare the file byte for byte. The form picks up the stored
 * position while it starts, so the file has to be in place before that. Message boxes are counted
 * throughout, and a single one fails the test.
 */
#include "Application.h"
#include "BoxWatcher.h"
#include "FormTestSupport.h"
#include "TrackBar.h"
#include "Unit1.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

#include <memory>

// What the user does to the slider before closing the window.
enum class Move { None, KeyUp, KeyDown, KeyEnd, WheelTowardsTheUser, ClickAboveTheThumb, DragFromBottomToTop };
// Lets Move be used as a column type in the test data tables.
Q_DECLARE_METATYPE(Move)

class StoredSettingsTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstRunCreatesAnEmptyFileAndStartsAtTheTop();
    void storedPosition_data();
    void storedPosition();
    void closeStoresWhatTheSliderShows_data();
    void closeStoresWhatTheSliderShows();
    void unusableFileIsLeftAloneAndNothingIsShown();

private:
    void writeSettings(const QByteArray& bytes);
    QByteArray settingsBytes() const;
    void createForm();
    void moveSlider(Move move);
    void closeAsTheWindowManagerDoes();
    QString box(const char* name) const { return m_fixture.control<QLineEdit>(name)->text(); }
    TrackBar* slider() const { return m_fixture.control<TrackBar>("TrackBar1"); }
    TForm1* form() const { return m_fixture.form(); }

    FormFixture m_fixture;
    // Made anew in init() and dropped in cleanup(), so its count covers a single test or data row.
    std::unique_ptr<BoxWatcher> m_boxWatch;
};

void StoredSettingsTest::init()
{
    // The folder has to change first, because the tests open the settings file by a relative name.
    QVERIFY(m_fixture.enterNewFolder());
    m_boxWatch = std::make_unique<BoxWatcher>(BoxWatcher::EveryBox, nullptr);
}

void StoredSettingsTest::cleanup()
{
    // The count is taken while the watcher still exists and compared last: a failing QCOMPARE
    // returns at once and would leave the form and folder to the next test.
    const int boxesShown = m_boxWatch->boxesSeen();
    m_boxWatch.reset();
    m_fixture.end();
    QCOMPARE(boxesShown, 0);
}

void StoredSettingsTest::writeSettings(const QByteArray& bytes)
{
    QFile file(QStringLiteral("Tallovex.ini"));
    // A failing check returns from this helper only. The calling test is marked as failed but runs
    // on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray StoredSettingsTest::settingsBytes() const
{
    QFile file(QStringLiteral("Tallovex.ini"));
    // The marker keeps a file that cannot be opened apart from an empty one, which the first-run
    // test expects.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

void StoredSettingsTest::createForm()
{
    // The stored position is applied within this call, so writeSettings() has to come before it.
    startAsMainForm(m_fixture.createForm());
    QVERIFY(QTest::qWaitForWindowExposed(form()));
}

void StoredSettingsTest::firstRunCreatesAnEmptyFileAndStartsAtTheTop()
{
    createForm();
    QVERIFY(QFile::exists(QStringLiteral("Tallovex.ini")));
    QCOMPARE(settingsBytes(), QByteArray());
    // The slider is built at 10000, so going to 0 is a change that fills the boxes: 10000 - 0 in
    // Edit1 and 0 in Edit2.
    QCOMPARE(slider()->value(), 0);
    QCOMPARE(box("Edit1"), QStringLiteral("10000"));
    QCOMPARE(box("Edit2"), QStringLiteral("0"));
}

void StoredSettingsTest::storedPosition_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("received");
    QTest::addColumn<QString>("needed");

    // Edit1 shows 10000 minus the position and Edit2 the position itself, so 2500 gives 7500 and
    // 2500. Numbers outside the range are clamped, and text that is no number counts as 0.
    QTest::newRow("2500") << QByteArray("2500") << 2500 << "7500" << "2500";
    QTest::newRow("negative") << QByteArray("-5") << 0 << "10000" << "0";
    QTest::newRow("not a number") << QByteArray("abc") << 0 << "10000" << "0";
    // The slider already stands at the bottom, so nothing notifies and the boxes stay empty.
    QTest::newRow("10000") << QByteArray("10000") << 10000 << "" << "";
    QTest::newRow("above the range") << QByteArray("20000") << 10000 << "" << "";
}

void StoredSettingsTest::storedPosition()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, position);
    QFETCH(QString, received);
    QFETCH(QString, needed);

    writeSettings("[Regler]\r\nPosition=" + stored + "\r\n");
    createForm();
    QCOMPARE(slider()->value(), position);
    QCOMPARE(box("Edit1"), received);
    QCOMPARE(box("Edit2"), needed);
    // Down cannot move the slider any further here, yet the key still notifies and fills the
    // boxes, unlike setting an unchanged value from code.
    if (position == 10000) {
        QTest::keyClick(slider(), Qt::Key_Down);
        QCOMPARE(box("Edit1"), QStringLiteral("0"));
        QCOMPARE(box("Edit2"), QStringLiteral("10000"));
    }
}

// The slider is 260 rows high and its thumb 20: at 10000 the thumb covers the
// rows from 240 on.
void StoredSettingsTest::moveSlider(Move move)
{
    TrackBar* const bar = slider();
    switch (move) {
    case Move::None:
        break;
    case Move::KeyUp:
        QTest::keyClick(bar, Qt::Key_Up);
        break;
    case Move::KeyDown:
        QTest::keyClick(bar, Qt::Key_Down);
        break;
    case Move::KeyEnd:
        QTest::keyClick(bar, Qt::Key_End);
        break;
    case Move::WheelTowardsTheUser: {
        // A delta of -120 is one wheel notch towards the user. It moves the slider by three, from
        // 1 to 4 in the table below.
        const QPointF position(12, 130);
        QWheelEvent event(position, bar->mapToGlobal(position), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(bar, &event);
        break;
    }
    case Move::ClickAboveTheThumb:
        // Row 3 lies in the groove above the thumb, so the click pages up instead of dragging:
        // 10000 becomes 9998.
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(12, 3));
        break;
    case Move::DragFromBottomToTop:
        // Row 248 is inside the thumb at 10000. The move ends far above the slider, which has to
        // stop at 0 and not run past it.
        QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(12, 248));
        QTest::mouseMove(bar, QPoint(12, -100));
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(12, -100));
        break;
    }
}

// The close request a window manager's close button sends to the window.
void StoredSettingsTest::closeAsTheWindowManagerDoes()
{
    QCloseEvent close;
    // The event goes to the native window and not to the form, so it takes the way through Qt that
    // an outside request takes.
    QApplication::sendEvent(form()->windowHandle(), &close);
    QVERIFY(close.isAccepted());
    QVERIFY(!form()->isVisible());
}

// Whatever the file held and however the slider got where it is, the close
// stores the position the slider shows, clamped into 0..10000.
void StoredSettingsTest::closeStoresWhatTheSliderShows_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<Move>("move");
    QTest::addColumn<int>("position");
    QTest::addColumn<QByteArray>("after");

    const auto stored = [](const char* position) { return "[Regler]\r\nPosition=" + QByteArray(position) + "\r\n"; };
    const auto written = [](const char* position) {
        return "[Regler]\r\nPosition=" + QByteArray(position) + "\r\n[Bild]\r\nStatus=Status.jpg\r\n";
    };
    // Builds a row whose file holds nothing but the position. The close adds the [Bild] section,
    // so the expected bytes are longer than the input.
    const auto row = [&](const char* name, const char* before, Move move, int position, const char* after) {
        QTest::newRow(name) << stored(before) << move << position << written(after);
    };
    // Empty bytes stand for no file at all, so these two rows cannot go through row(), which would
    // write one.
    QTest::newRow("no file, not moved") << QByteArray() << Move::None << 0 << written("0");
    QTest::newRow("no file, Down") << QByteArray() << Move::KeyDown << 1 << written("1");
    row("0, not moved", "0", Move::None, 0, "0");
    row("0, Up at the top", "0", Move::KeyUp, 0, "0");
    row("0, Down", "0", Move::KeyDown, 1, "1");
    row("1, not moved", "1", Move::None, 1, "1");
    row("1, Up", "1", Move::KeyUp, 0, "0");
    row("1, wheel towards the user", "1", Move::WheelTowardsTheUser, 4, "4");
    row("9999, not moved", "9999", Move::None, 9999, "9999");
    row("9999, Down", "9999", Move::KeyDown, 10000, "10000");
    // At 10000 the start notifies nothing, and the close still stores it.
    row("10000, not moved", "10000", Move::None, 10000, "10000");
    row("10000, Down at the bottom", "10000", Move::KeyDown, 10000, "10000");
    row("10000, Up", "10000", Move::KeyUp, 9999, "9999");
    row("10000, click above the thumb", "10000", Move::ClickAboveTheThumb, 9998, "9998");
    row("10000, dragged to the top", "10000", Move::DragFromBottomToTop, 0, "0");
    row("20000, not moved", "20000", Move::None, 10000, "10000");
    row("20000, Up", "20000", Move::KeyUp, 9999, "9999");
    row("-5, not moved", "-5", Move::None, 0, "0");
    row("-5, Down", "-5", Move::KeyDown, 1, "1");
    row("not a number, not moved", "abc", Move::None, 0, "0");
    row("not a number, End", "abc", Move::KeyEnd, 10000, "10000");
    // Only the two owned keys change: the indented "Position = 9" is rewritten without its spaces,
    // while the foreign keys, the comment and the blank line stay. Bare LF endings become CRLF,
    // and the last line gains one.
    QTest::newRow("other sections and keys stay in place")
        << QByteArray("[Andere]\nx=1\n; Notiz\n[Regler]\nFarbe=rot\n  Position = 9\n\n[Bild]\nStatus=alt\nBreite=3")
        << Move::KeyEnd << 10000
        << QByteArray("[Andere]\r\nx=1\r\n; Notiz\r\n[Regler]\r\nFarbe=rot\r\nPosition=10000\r\n\r\n"
                      "[Bild]\r\nStatus=Status.jpg\r\nBreite=3\r\n");
    // With [Bild] already first, the close updates it where it stands instead of moving it behind
    // [Regler]. Down takes 5 to 6.
    QTest::newRow("sections keep their order") << QByteArray("[Bild]\r\nStatus=alt\r\n[Regler]\r\nPosition=5\r\n")
                                               << Move::KeyDown << 6
                                               << QByteArray("[Bild]\r\nStatus=Status.jpg\r\n[Regler]\r\nPosition=6\r\n");
}

void StoredSettingsTest::closeStoresWhatTheSliderShows()
{
    QFETCH(QByteArray, before);
    QFETCH(Move, move);
    QFETCH(int, position);
    QFETCH(QByteArray, after);

    if (!before.isEmpty())
        writeSettings(before);
    createForm();
    moveSlider(move);
    // Checked before the close, so a slider that moved wrongly is not mistaken for a wrong save.
    QCOMPARE(slider()->value(), position);
    closeAsTheWindowManagerDoes();
    QCOMPARE(settingsBytes(), after);
}

void StoredSettingsTest::unusableFileIsLeftAloneAndNothingIsShown()
{
    // A folder in the file's place can be neither read nor replaced, even by root.
    QVERIFY(QDir().mkdir(QStringLiteral("Tallovex.ini")));
    createForm();
    QCOMPARE(slider()->value(), 0);
    // Moves away from the starting position so that the close has a new value to store. The close
    // has to succeed although that cannot be done.
    slider()->setValue(4000);
    QVERIFY(form()->close());
    // Together these show that the save neither replaced the folder nor left anything inside it.
    QVERIFY(QFileInfo(QStringLiteral("Tallovex.ini")).isDir());
    QVERIFY(QDir(QStringLiteral("Tallovex.ini")).isEmpty());
}

int main(int argc, char* argv[])
{
    return runFormTest<StoredSettingsTest>(argc, argv);
}

#include "StoredSettingsTest.moc"
