#include "Application.h"
#include "BoxWatcher.h"
#include "FormTestSupport.h"
#include "TrackBar.h"
#include "Unit1.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTest>

#include <memory>

class StoredSettingsTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstRunCreatesAnEmptyFileAndStartsAtTheTop();
    void storedPosition_data();
    void storedPosition();
    void closeWritesPositionAndPicture_data();
    void closeWritesPositionAndPicture();
    void unusableFileIsLeftAloneAndNothingIsShown();

private:
    void writeSettings(const QByteArray& bytes);
    QByteArray settingsBytes() const;
    void createForm();
    QString box(const char* name) const { return m_fixture.control<QLineEdit>(name)->text(); }
    TrackBar* slider() const { return m_fixture.control<TrackBar>("TrackBar1"); }
    TForm1* form() const { return m_fixture.form(); }

    FormFixture m_fixture;
    std::unique_ptr<BoxWatcher> m_boxWatch;
};

void StoredSettingsTest::init()
{
    QVERIFY(m_fixture.enterNewFolder());
    m_boxWatch = std::make_unique<BoxWatcher>(BoxWatcher::EveryBox, nullptr);
}

void StoredSettingsTest::cleanup()
{
    const int boxesShown = m_boxWatch->boxesSeen();
    m_boxWatch.reset();
    m_fixture.end();
    QCOMPARE(boxesShown, 0);
}

void StoredSettingsTest::writeSettings(const QByteArray& bytes)
{
    QFile file(QStringLiteral("Tallovex.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray StoredSettingsTest::settingsBytes() const
{
    QFile file(QStringLiteral("Tallovex.ini"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

void StoredSettingsTest::createForm()
{
    startAsMainForm(m_fixture.createForm());
    QVERIFY(QTest::qWaitForWindowExposed(form()));
}

void StoredSettingsTest::firstRunCreatesAnEmptyFileAndStartsAtTheTop()
{
    createForm();
    QVERIFY(QFile::exists(QStringLiteral("Tallovex.ini")));
    QCOMPARE(settingsBytes(), QByteArray());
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
    if (position == 10000) {
        QTest::keyClick(slider(), Qt::Key_Down);
        QCOMPARE(box("Edit1"), QStringLiteral("0"));
        QCOMPARE(box("Edit2"), QStringLiteral("10000"));
    }
}

void StoredSettingsTest::closeWritesPositionAndPicture_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("empty directory")
        << QByteArray()
        << QByteArray("[Regler]\r\nPosition=2500\r\n[Bild]\r\nStatus=Status.jpg\r\n");
    QTest::newRow("other sections and keys stay in place")
        << QByteArray("[Andere]\nx=1\n; Notiz\n[Regler]\nFarbe=rot\n  Position = 9\n\n[Bild]\nStatus=alt\nBreite=3")
        << QByteArray("[Andere]\r\nx=1\r\n; Notiz\r\n[Regler]\r\nFarbe=rot\r\nPosition=2500\r\n\r\n"
                      "[Bild]\r\nStatus=Status.jpg\r\nBreite=3\r\n");
}

void StoredSettingsTest::closeWritesPositionAndPicture()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);

    if (!before.isEmpty())
        writeSettings(before);
    createForm();
    slider()->setValue(2500);
    QVERIFY(form()->close());
    QCOMPARE(settingsBytes(), after);
}

void StoredSettingsTest::unusableFileIsLeftAloneAndNothingIsShown()
{
    // A folder in the file's place can be neither read nor replaced, even by root.
    QVERIFY(QDir().mkdir(QStringLiteral("Tallovex.ini")));
    createForm();
    QCOMPARE(slider()->value(), 0);
    slider()->setValue(4000);
    QVERIFY(form()->close());
    QVERIFY(QFileInfo(QStringLiteral("Tallovex.ini")).isDir());
    QVERIFY(QDir(QStringLiteral("Tallovex.ini")).isEmpty());
}

int main(int argc, char* argv[])
{
    return runFormTest<StoredSettingsTest>(argc, argv);
}

#include "StoredSettingsTest.moc"
