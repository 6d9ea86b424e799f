#include "Application.h"
#include "BoxWatcher.h"
#include "FormTestSupport.h"
#include "TrackBar.h"
#include "Unit1.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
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
    void readOnlyFileIsMadeWritableAndRewritten();
    void unusableFileIsLeftAloneAndNothingIsShown();

private:
    void writeSettings(const QByteArray& bytes);
    QByteArray settingsBytes() const;
    void createForm();
    QString box(const char* name) const { return m_form->findChild<QLineEdit*>(QLatin1String(name))->text(); }
    TrackBar* slider() const { return m_form->findChild<TrackBar*>(QStringLiteral("TrackBar1")); }

    std::unique_ptr<TemporaryWorkingDirectory> m_workDir;
    std::unique_ptr<TForm1> m_form;
    std::unique_ptr<BoxWatcher> m_boxWatch;
};

void StoredSettingsTest::init()
{
    m_workDir = std::make_unique<TemporaryWorkingDirectory>();
    QVERIFY(m_workDir->isValid());
    m_boxWatch = std::make_unique<BoxWatcher>(BoxWatcher::EveryBox, nullptr);
}

void StoredSettingsTest::cleanup()
{
    const int boxesShown = m_boxWatch->boxesSeen();
    m_boxWatch.reset();
    m_form.reset();
    QCOMPARE(boxesShown, 0);
    m_workDir.reset();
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
    m_form = std::make_unique<TForm1>();
    startAsMainForm(*m_form);
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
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
    QTest::newRow("0") << QByteArray("0") << 0 << "10000" << "0";
    QTest::newRow("negative") << QByteArray("-5") << 0 << "10000" << "0";
    QTest::newRow("not a number") << QByteArray("abc") << 0 << "10000" << "0";
    QTest::newRow("hexadecimal") << QByteArray("$1F40") << 8000 << "2000" << "8000";
    QTest::newRow("blank before") << QByteArray(" 12") << 12 << "9988" << "12";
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
    QVERIFY(m_form->close());
    QCOMPARE(settingsBytes(), after);
}

void StoredSettingsTest::readOnlyFileIsMadeWritableAndRewritten()
{
    writeSettings("[Regler]\r\nPosition=100\r\n");
    QVERIFY(QFile::setPermissions(QStringLiteral("Tallovex.ini"), QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    createForm();
    QCOMPARE(slider()->value(), 100);
    slider()->setValue(300);
    QVERIFY(m_form->close());
    QCOMPARE(settingsBytes(), QByteArray("[Regler]\r\nPosition=300\r\n[Bild]\r\nStatus=Status.jpg\r\n"));
    QVERIFY(QFile::permissions(QStringLiteral("Tallovex.ini")) & QFileDevice::WriteOwner);
}

void StoredSettingsTest::unusableFileIsLeftAloneAndNothingIsShown()
{
    // A folder in the file's place can be neither read nor replaced, even by root.
    QVERIFY(QDir().mkdir(QStringLiteral("Tallovex.ini")));
    createForm();
    QCOMPARE(slider()->value(), 0);
    slider()->setValue(4000);
    QVERIFY(m_form->close());
    QVERIFY(QFileInfo(QStringLiteral("Tallovex.ini")).isDir());
    QVERIFY(QDir(QStringLiteral("Tallovex.ini")).isEmpty());
}

int main(int argc, char* argv[])
{
    return runFormTest<StoredSettingsTest>(argc, argv);
}

#include "StoredSettingsTest.moc"
