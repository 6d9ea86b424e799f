/*
 * Checks how Application turns exceptions into message boxes and exit codes, how it names itself,
 * and how it loads Qt's own translation. Tests in this process throw from a handler and read the
 * resulting box through a BoxWatcher, which has to exist before the throwing call because a modal
 * box blocks until something dismisses it. A failing start and a normal close run in a separate
 * probe program, whose exit code and output are compared. One Application, made in main, serves
 * all the tests, so what a test installs in it stays for those after it.
 */
#include "Application.h"
#include "BoxWatcher.h"
#include "PrivateXdgHome.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <stdexcept>

namespace {

enum class Thrown { Nothing, PlatformError, StandardError, SomethingElse, Cancel };

// Wraps a lambda in a QObject with a member function, the receiver and handler that connectHandler
// is given. The body has to be set before the signal fires, since calling an empty std::function
// throws an exception of its own.
struct Thrower : QObject {
    std::function<void()> body;
    void Run(QObject*) { body(); }
};

// Dismisses the next modal box and hands it to inspect first; the returned
// watch goes away once it has seen a box.
BoxWatcher* whenBoxAppears(std::function<void(QMessageBox*)> inspect)
{
    // Made on the heap because it must outlive this call. What inspect captures by reference must
    // still exist when the box appears.
    return new BoxWatcher(BoxWatcher::OneBox, std::move(inspect), qApp);
}

} // namespace

class ApplicationTest : public QObject {
    Q_OBJECT

private slots:
    void titleFromProgramFile_data();
    void titleFromProgramFile();
    void errorBoxText_data();
    void errorBoxText();
    void handlerErrorShowsTheBoxAndTheLoopGoesOn();
    void whatAHandlerThrows_data();
    void whatAHandlerThrows();
    void failingCloseHandlerKeepsTheFormOpen();
    void startupErrorText();
    void startupFailureEndsWithTheBoxAndExitCode1();
    void normalCloseEndsWithExitCode0();
    // Stays last: Qt Test runs the slots in this order, and this one leaves German texts
    // installed.
    void qtTranslation();
};

void ApplicationTest::titleFromProgramFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("plain") << "/usr/bin/Tallovex" << "Tallovex";
    // The directory goes, the name is cut at its first dot, and letters after the first become
    // lower case: TALLOVEX.EXE gives TALLOVEX, then Tallovex.
    QTest::newRow("upper case with extension") << "/opt/TALLOVEX.EXE" << "Tallovex";
    QTest::newRow("first dot ends the name") << "my.prog.name" << "my";
    QTest::newRow("first character kept") << "/x/tallovex" << "tallovex";
}

void ApplicationTest::titleFromProgramFile()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(Application::titleForProgramFile(path), title);
}

void ApplicationTest::errorBoxText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    // An empty message stays empty and does not become a lone full stop.
    QTest::newRow("empty") << "" << "";
    QTest::newRow("full stop") << "Fehler." << "Fehler.";
    QTest::newRow("exclamation mark") << "Fehler!" << "Fehler!";
    QTest::newRow("closing bracket") << "Fehler (5)" << "Fehler (5)";
    QTest::newRow("letter") << "Fehler" << "Fehler.";
    QTest::newRow("digit") << "Code 7" << "Code 7.";
    // A letter outside ASCII counts as a letter too, so it also gets the full stop.
    QTest::newRow("umlaut") << "Fehlerä" << "Fehlerä.";
}

void ApplicationTest::errorBoxText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(Application::errorBoxText(message), shown);
}

void ApplicationTest::handlerErrorShowsTheBoxAndTheLoopGoesOn()
{
    QPushButton button;
    Thrower thrower;
    int runs = 0;
    thrower.body = [&] {
        ++runs;
        throw Exception(QStringLiteral("Schnittstelle nicht unterstützt"));
    };
    connectHandler(&button, &QPushButton::clicked, &thrower, &Thrower::Run);
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));

    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::WindowModality modality = Qt::NonModal;
    QMessageBox::StandardButtons buttons;
    // The values are copied out here because the box is not there to be asked once the click has
    // returned.
    whenBoxAppears([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        modality = box->windowModality();
        buttons = box->standardButtons();
    });
    // Returns only after the box was dismissed, so the results can be compared at once, without
    // waiting.
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(runs, 1);
    QCOMPARE(title, Application::instance()->title());
    QCOMPARE(text, QStringLiteral("Schnittstelle nicht unterstützt."));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(modality, Qt::ApplicationModal);
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));

    // The second click shows that the connection and event handling survived the first exception.
    // It needs a new watch, as the first one was used up by its box.
    whenBoxAppears([](QMessageBox*) {});
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(runs, 2);
}

void ApplicationTest::whatAHandlerThrows_data()
{
    QTest::addColumn<int>("thrown");
    // What invokeHandler must return: true only when the handler ran to its end.
    QTest::addColumn<bool>("completed");
    QTest::addColumn<QString>("box"); // its text; empty: no box

    QTest::newRow("nothing") << int(Thrown::Nothing) << true << "";
    QTest::newRow("the platform's error") << int(Thrown::PlatformError) << false << "Speichern misslungen.";
    QTest::newRow("a standard error") << int(Thrown::StandardError) << false << "Datei fehlt.";
    QTest::newRow("anything else") << int(Thrown::SomethingElse) << false << "Unbekannter Fehler.";
    // Cancelling counts as not completed although no box appears, so the return value and the box
    // are checked separately.
    QTest::newRow("a cancelled operation shows nothing") << int(Thrown::Cancel) << false << "";
}

// The box is modal and shown before the handler's call returns, so once it
// has returned any box has come and gone.
void ApplicationTest::whatAHandlerThrows()
{
    QFETCH(int, thrown);
    QFETCH(bool, completed);
    QFETCH(QString, box);
    // Watches for every box, so that an unexpected one is seen and counted as well. A failed
    // QCOMPARE in the lambda leaves only the lambda; the test function goes on to its own checks.
    BoxWatcher watch(BoxWatcher::EveryBox, [&](QMessageBox* shown) {
        QCOMPARE(shown->text(), box);
        QCOMPARE(shown->windowTitle(), Application::instance()->title());
    });
    const bool done = Application::invokeHandler([&] {
        switch (Thrown(thrown)) {
        case Thrown::Nothing:
            return;
        case Thrown::PlatformError:
            throw Exception(QStringLiteral("Speichern misslungen"));
        case Thrown::StandardError:
            throw std::runtime_error("Datei fehlt.");
        case Thrown::SomethingElse:
            // An int has no std::exception base, so only a catch-all can take it.
            throw 42;
        case Thrown::Cancel:
            throw Abort();
        }
    });
    QCOMPARE(done, completed);
    QCOMPARE(watch.boxesSeen(), box.isEmpty() ? 0 : 1);
}

void ApplicationTest::failingCloseHandlerKeepsTheFormOpen()
{
    Form form;
    int closes = 0;
    form.onClose = [&](QObject*, CloseAction&) {
        // Only the first close fails; the second runs through and leaves the CloseAction as it was
        // given.
        if (++closes == 1)
            throw Exception(QStringLiteral("Speichern misslungen"));
    };
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QString text;
    whenBoxAppears([&](QMessageBox* box) { text = box->text(); });
    // The exception must not pass through close(): it becomes a box, and the close counts as
    // refused.
    QVERIFY(!form.close());
    QVERIFY(form.isVisible());
    QCOMPARE(text, QStringLiteral("Speichern misslungen."));

    // No watch is needed here, since the handler no longer throws. The count of 2 proves that it
    // was asked again.
    QVERIFY(form.close());
    QCOMPARE(closes, 2);
}

void ApplicationTest::startupErrorText()
{
    const QRegularExpression shape(QStringLiteral(
        "^Exception Exception in Modul Tallovex bei ([0-9A-F]{8})\\.\\nKeine Verbindung\\.$"));
    // The exception is only constructed, never thrown, so its offset has to be there without a
    // throw.
    const Exception error(QStringLiteral("Keine Verbindung"));
    const QString withoutStop = Application::startupErrorText(error, QStringLiteral("Tallovex"));
    const QRegularExpressionMatch match = shape.match(withoutStop);
    QVERIFY2(match.hasMatch(), qPrintable(withoutStop));
    // The offset where the error was raised, in hexadecimal.
    QCOMPARE(match.captured(1).toULongLong(nullptr, 16), quint64(error.raisedAtOffset()));
    // A message that already ends in a full stop must give the same shape, with no second one
    // added.
    const QString withStop = Application::startupErrorText(
        Exception(QStringLiteral("Keine Verbindung.")), QStringLiteral("Tallovex"));
    QVERIFY2(shape.match(withStop).hasMatch(), qPrintable(withStop));
    QVERIFY(!withStop.endsWith(QStringLiteral("..")));
}

void ApplicationTest::startupFailureEndsWithTheBoxAndExitCode1()
{
    QProcess probe;
    probe.start(QStringLiteral(STARTUP_PROBE), {QStringLiteral("fail")});
    QVERIFY(probe.waitForFinished(20000));
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 1);
    const QString shown = QString::fromUtf8(probe.readAllStandardOutput());
    const QRegularExpression expected(QStringLiteral(
        "^Anwendungsfehler\\nException Exception in Modul startup_probe bei ([0-9A-F]{8})\\.\\n"
        "Steuerelement nicht verfügbar\\.\\n$"));
    const QRegularExpressionMatch match = expected.match(shown);
    QVERIFY2(match.hasMatch(), qPrintable(shown));
    // Eight zeros would match the pattern above, so a missing offset needs its own check.
    QVERIFY2(match.captured(1) != QStringLiteral("00000000"), "no code offset recorded");
}

void ApplicationTest::normalCloseEndsWithExitCode0()
{
    QProcess probe;
    probe.start(QStringLiteral(STARTUP_PROBE), {QStringLiteral("close")});
    QVERIFY(probe.waitForFinished(20000));
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);
    // The failing run prints its box to standard output; here nothing may be printed.
    QCOMPARE(probe.readAllStandardOutput(), QByteArray());
}

void ApplicationTest::qtTranslation()
{
    // Any warning fails the test, so a translation that cannot be found may be reported only
    // through the return value.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    // Looks the text up anew at each call, because the answer depends on the translators installed
    // at that moment.
    const auto copy = [] { return QCoreApplication::translate("QLineEdit", "&Copy"); };
    QTemporaryDir withoutTranslations;
    QVERIFY(withoutTranslations.isValid());

    // Has to come before German is loaded: afterwards the text would be German whether or not this
    // call did anything.
    QVERIFY(!Application::instance()->installQtTranslation(QStringLiteral("de"), withoutTranslations.path()));
    QCOMPARE(copy(), QStringLiteral("&Copy"));
    QVERIFY(Application::instance()->installQtTranslation(QStringLiteral("de")));
    QCOMPARE(copy(), QStringLiteral("&Kopieren"));
    // A language that cannot be found leaves the one loaded before.
    QVERIFY(!Application::instance()->installQtTranslation(QStringLiteral("xx")));
    QCOMPARE(copy(), QStringLiteral("&Kopieren"));
}

int main(int argc, char* argv[])
{
    // Declared before the Application so that the private home is in place when it starts and
    // outlasts it.
    PrivateXdgHome home;
    Application application(argc, argv);
    application.initialize();
    ApplicationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ApplicationTest.moc"
