/*
 * Checks the main window against fixed expected values: its frame, icon and controls, their
 * stacking and captions, then focus, keys, tooltips, accessibility and drawing. A new form is
 * built for each test but not shown, and the tests that depend on a visible window call showForm
 * first. That call also changes the state: before it the slider stands at 10000 and both edits are
 * empty, after it the slider is at 0, Edit1 reads 10000 and Edit2 reads 0. Expected texts and
 * values therefore depend on whether a test has shown the form.
 */
#include "Application.h"
#include "FormTestSupport.h"
#include "TrackBar.h"
#include "Unit1.h"

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStyleOptionButton>
#include <QStyleOptionSlider>
#include <QTest>
#include <QToolTip>


// Every control of the window as it is laid out: name, kind, geometry, text,
// tooltip, in creation (and stacking) order.
struct ControlLayout {
    const char* name;
    // Compared with the exact class name in the meta-object, so the name of a base class does not
    // match.
    const char* kind;
    // Left, top, width and height in the form's own coordinates.
    QRect geometry;
    // Null skips the text check, for controls where no text is expected; an empty string demands
    // an empty text.
    const char* text;
    // Compared for every row, so an empty string demands that the control has no tip.
    const char* toolTip;
};

// The row order matters: controlsAsLaidOut compares row i with the form's child i, so a new
// control needs its row at the same place in the creation order.
const ControlLayout kLayout[] = {
    {"Bevel1", "QFrame", {8, 8, 113, 289}, nullptr, ""},
    {"Label1", "QLabel", {8, 384, 80, 13}, "Es werden noch:", ""},
    {"Label2", "QLabel", {8, 432, 157, 13}, "Einzugsermächtigungen benötigt.", ""},
    {"Label3", "QLabel", {8, 312, 69, 13}, "Es sind schon:", ""},
    {"Label4", "QLabel", {8, 359, 181, 13}, "Einzugsermächtigungen eingegangen.", ""},
    {"Label6", "QLabel", {136, 40, 111, 13}, "1. Du musst Online sein", ""},
    {"Label7", "QLabel", {136, 64, 119, 13}, "2. Klick auf Aktualisieren.", ""},
    {"Label8", "QLabel", {136, 88, 165, 13}, "3. Regler am Orangenen anpassen", ""},
    {"Label9", "QLabel", {136, 128, 146, 13}, "Nun kannst du sehen wie viele", ""},
    {"Label10", "QLabel", {136, 144, 166, 13}, "Einzugsermächtigung eingegangen", ""},
    {"Label11", "QLabel", {136, 160, 130, 13}, "oder noch benötigt werden.", ""},
    {"Label12", "QLabel", {136, 184, 152, 13}, "Viel Spaß wünscht  Kolbrin", ""},
    {"Label13", "QLabel", {136, 16, 47, 13}, "Anleitung:", ""},
    {"Button1", "PushButton", {216, 328, 75, 25}, "Aktualisieren", "Aktualisiert das Bild"},
    {"Edit1", "QLineEdit", {8, 328, 177, 21}, "", ""},
    {"Edit2", "QLineEdit", {8, 400, 177, 21}, "", ""},
    {"WebBrowser1", "WebBrowser", {10, 10, 110, 286}, nullptr, ""},
    {"StaticText1", "StaticText", {96, 8, 25, 300}, " ", ""},
    {"TrackBar1", "TrackBar", {96, 16, 25, 260}, nullptr, "Regler"},
    {"CheckBox1", "QCheckBox", {216, 368, 57, 17}, "Offline", "Offline betrieb"},
};

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init before each test function and cleanup after it, so no test may rely on
    // what another one left behind.
    void init();
    void cleanup();

    void windowProperties();
    void identityDoesNotFollowTheFileName();
    void controlsAsLaidOut();
    void stackingOrder();
    void everyCaptionFits();
    void icon();
    void focusStartsOnButtonAndTabSkipsSlider();
    void enterAndSpacePressTheButton();
    void editEnteredByTabSelectsItsText();
    void codeSetsAreClampedAndSilentWhenUnchanged();
    void typedTextStaysUntilTheNextNotification();
    void toolTipTiming();
    void accessibleNames();
    void editContextMenuIsGerman();
    void drawnAtTheScreensScale();

private:
    // The default type serves callers that need only what QWidget offers; the others name the
    // class whose members they use.
    template <class T = QWidget>
    T* control(const char* name) const { return m_fixture.control<T>(name); }
    TForm1* form() const { return m_fixture.form(); }

    // One fixture object serves all test functions, as Qt Test runs them on a single WindowTest;
    // init and cleanup renew what it holds.
    FormFixture m_fixture;
};

// Leaves the form hidden on purpose for the tests of its state as built. A failed check here makes
// Qt Test skip the test function itself.
void WindowTest::init()
{
    QVERIFY(m_fixture.enterNewFolder());
    m_fixture.createForm();
}

void WindowTest::cleanup()
{
    m_fixture.end();
}

void WindowTest::windowProperties()
{
    QCOMPARE(form()->windowTitle(), QStringLiteral("Tallovex"));
    QCOMPARE(form()->size(), QSize(328, 454));
    // Minimum and maximum equal to the size make the window fixed, which goes with the absent
    // maximize button below.
    QCOMPARE(form()->minimumSize(), QSize(328, 454));
    QCOMPARE(form()->maximumSize(), QSize(328, 454));
    QCOMPARE(form()->pos(), QPoint(192, 107));
    const Qt::WindowFlags flags = form()->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QCOMPARE(form()->backgroundRole(), QPalette::Button);
    QCOMPARE(control("StaticText1")->backgroundRole(), QPalette::Button);
    // The strip has to paint its own background: it lies over columns 96 to 119 of WebBrowser1,
    // which would show through otherwise.
    QVERIFY(control("StaticText1")->autoFillBackground());
}

// This program's file is window_tests: the cache folder and the app id stay
// the program's own, while the title still comes from the file's name.
void WindowTest::identityDoesNotFollowTheFileName()
{
    // Qt appends the organisation name and then the application name to the cache root, so the two
    // equal path parts check two separate settings.
    QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::CacheLocation),
             qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/Tallovex/Tallovex"));
    QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("org.tallovex.Tallovex"));
    QCOMPARE(Application::instance()->title(), QStringLiteral("window_tests"));
}

void WindowTest::controlsAsLaidOut()
{
    // Direct children only: widgets nested inside a control would shift the index against the
    // table.
    QList<QWidget*> children = form()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    // Must come before the loop, which indexes kLayout by child number; with more children than
    // rows it would read past the table. A failed QCOMPARE leaves the function.
    QCOMPARE(children.size(), qsizetype(std::size(kLayout)));
    for (qsizetype i = 0; i < children.size(); ++i) {
        const ControlLayout& expected = kLayout[i];
        QWidget* widget = children[i];
        QCOMPARE(widget->objectName(), QString::fromLatin1(expected.name));
        QCOMPARE(widget->metaObject()->className(), expected.kind);
        QCOMPARE(widget->geometry(), expected.geometry);
        QCOMPARE(widget->toolTip(), QString::fromUtf8(expected.toolTip));
        if (!expected.text)
            continue;
        // Reading the property by name works for labels, buttons and edits alike, without a cast
        // for each class.
        const QVariant text = widget->property("text");
        QCOMPARE(text.toString(), QString::fromUtf8(expected.text));
    }
    QCOMPARE(control<QCheckBox>("CheckBox1")->isChecked(), false);
    auto* slider = control<TrackBar>("TrackBar1");
    QCOMPARE(slider->orientation(), Qt::Vertical);
    QCOMPARE(slider->minimum(), 0);
    QCOMPARE(slider->maximum(), 10000);
    // The position as built; showing the form moves it to 0.
    QCOMPARE(slider->value(), 10000);
    QCOMPARE(slider->tickPosition(), QSlider::NoTicks);
    QStyleOptionSlider option;
    option.initFrom(slider);
    // initFrom fills in only the general widget state, and the option starts out horizontal, so
    // the style would measure the wrong handle without this.
    option.orientation = slider->orientation();
    QCOMPARE(slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider).height(), 20);
    QCOMPARE(control<QLabel>("StaticText1")->font().pointSize(), 200);
}

// The form must be shown, because childAt passes over hidden widgets.
void WindowTest::stackingOrder()
{
    QVERIFY(m_fixture.showForm());
    // StaticText1 covers the view's right-hand columns; the slider lies on top of it.
    const struct {
        // The points sit close to the edges. Column 95 is the last before the strip, which begins
        // at 96. The slider covers rows 16 to 275, so the strip shows at rows 12 and 290. Column 8
        // belongs to the bevel, as the view begins at 10.
        QPoint point;
        const char* expected;
    } cases[] = {
        {{50, 100}, "WebBrowser1"},
        {{95, 100}, "WebBrowser1"},
        {{96, 290}, "StaticText1"},
        {{119, 12}, "StaticText1"},
        {{108, 100}, "TrackBar1"},
        {{8, 200}, "Bevel1"},
    };
    for (const auto& c : cases) {
        QWidget* hit = form()->childAt(c.point);
        QVERIFY2(hit, qPrintable(QStringLiteral("nothing at %1,%2").arg(c.point.x()).arg(c.point.y())));
        // childAt returns the innermost widget, which may be a part inside a control; climbing to
        // the form's direct child gives the control that has a name in the table.
        while (hit->parentWidget() != form())
            hit = hit->parentWidget();
        QCOMPARE(hit->objectName(), QString::fromLatin1(c.expected));
    }
}

void WindowTest::everyCaptionFits()
{
    for (QLabel* label : form()->findChildren<QLabel*>()) {
        // Its caption is a single blank in a 200-point font, which is there to cover an area and
        // need not fit the strip.
        if (label->objectName() == QLatin1String("StaticText1"))
            continue;
        const QSize needed = label->sizeHint();
        QVERIFY2(needed.width() <= label->width() && needed.height() <= label->height(),
                 qPrintable(QStringLiteral("%1 needs %2x%3")
                                .arg(label->objectName()).arg(needed.width()).arg(needed.height())));
    }
    const struct {
        const char* name;
        // The part of the button the style leaves for the caption; for the check box it excludes
        // the indicator.
        QStyle::SubElement contents;
    } buttons[] = {{"Button1", QStyle::SE_PushButtonContents}, {"CheckBox1", QStyle::SE_CheckBoxContents}};
    for (const auto& b : buttons) {
        auto* button = control<QAbstractButton>(b.name);
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QRect room = button->style()->subElementRect(b.contents, &option, button);
        // TextShowMnemonic leaves an ampersand that marks an accelerator out of the measured
        // width.
        const QSize text = button->fontMetrics().size(Qt::TextShowMnemonic, button->text());
        QVERIFY2(text.width() <= room.width() && text.height() <= room.height(),
                 qPrintable(QStringLiteral("%1: %2 in %3").arg(b.name).arg(text.width()).arg(room.width())));
    }
}

void WindowTest::icon()
{
    const QImage image = form()->windowIcon().pixmap(32, 32).toImage();
    // QIcon may hand out a smaller picture than asked for, and the pixel positions below hold only
    // for 32 x 32.
    QCOMPARE(image.size(), QSize(32, 32));
    // Passes without an alpha channel or with an opaque corner, so the icon's background may not
    // be transparent.
    QVERIFY(!image.hasAlphaChannel() || image.pixelColor(0, 0).alpha() == 255);
    QCOMPARE(image.pixelColor(20, 1), QColor(Qt::yellow));
    QCOMPARE(image.pixelColor(3, 10), QColor(Qt::black));
    QCOMPARE(image.pixelColor(22, 25), QColor(Qt::red));
    QCOMPARE(image.pixelColor(16, 31), QColor(128, 128, 128));
}

void WindowTest::focusStartsOnButtonAndTabSkipsSlider()
{
    QVERIFY(m_fixture.showForm());
    QCOMPARE(QApplication::focusWidget(), control("Button1"));
    // The creation order without StaticText1 and TrackBar1. Ending on Button1 again closes the
    // circle, which proves that Tab does not reach the slider.
    for (const char* next : {"Edit1", "Edit2", "WebBrowser1", "CheckBox1", "Button1"}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QString::fromLatin1(next));
    }
    auto* slider = control<TrackBar>("TrackBar1");
    // A click still gives the slider the focus, so it can be worked by keys although Tab skips it.
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(12, 5));
    QCOMPARE(QApplication::focusWidget(), slider);
}

void WindowTest::enterAndSpacePressTheButton()
{
    QVERIFY(m_fixture.showForm());
    auto* button = control<QPushButton>("Button1");
    QSignalSpy clicks(button, &QPushButton::clicked);
    // Outside a dialog a QPushButton is not auto-default, so Return and Enter pressing it is
    // behaviour worth checking. The keypad's Enter is a key code of its own.
    QTest::keyClick(button, Qt::Key_Return);
    QTest::keyClick(button, Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClick(button, Qt::Key_Space);
    QCOMPARE(clicks.count(), 3);
}

void WindowTest::editEnteredByTabSelectsItsText()
{
    QVERIFY(m_fixture.showForm());
    auto* edit = control<QLineEdit>("Edit1");
    // The text comes from the slider's position after showing: 10000 - 0.
    QCOMPARE(edit->text(), QStringLiteral("10000"));
    QTest::keyClick(control("Button1"), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), edit);
    QCOMPARE(edit->selectedText(), QStringLiteral("10000"));
}

void WindowTest::codeSetsAreClampedAndSilentWhenUnchanged()
{
    auto* slider = control<TrackBar>("TrackBar1");
    auto* received = control<QLineEdit>("Edit1");
    auto* needed = control<QLineEdit>("Edit2");
    QSignalSpy notifications(slider, &TrackBar::changed);
    // Building the window ran no handler.
    QCOMPARE(received->text(), QString());
    QCOMPARE(needed->text(), QString());

    // Equal to the present position, so no notification comes and the boxes stay empty.
    slider->setValue(10000);
    QCOMPARE(notifications.count(), 0);
    QCOMPARE(received->text(), QString());

    // Clamped to 10000, where the slider already stands: the comparison that matters is the one
    // after clamping.
    slider->setValue(20000);
    QCOMPARE(notifications.count(), 0);

    slider->setValue(2500);
    QCOMPARE(notifications.count(), 1);
    QCOMPARE(received->text(), QStringLiteral("7500"));
    QCOMPARE(needed->text(), QStringLiteral("2500"));

    // Clamped to 0, which differs from 2500, so this one does notify.
    slider->setValue(-5);
    QCOMPARE(slider->value(), 0);
    QCOMPARE(notifications.count(), 2);
    QCOMPARE(received->text(), QStringLiteral("10000"));
    QCOMPARE(needed->text(), QStringLiteral("0"));
}

void WindowTest::typedTextStaysUntilTheNextNotification()
{
    QVERIFY(m_fixture.showForm());
    auto* received = control<QLineEdit>("Edit1");
    received->clear();
    QTest::keyClicks(received, QStringLiteral("42"));
    QCOMPARE(received->text(), QStringLiteral("42"));
    // The slider goes from 0 to 1 and its notification overwrites the typed 42 with 10000 - 1.
    QTest::keyClick(control("TrackBar1"), Qt::Key_Down);
    QCOMPARE(received->text(), QStringLiteral("9999"));
}

void WindowTest::toolTipTiming()
{
    QVERIFY(m_fixture.showForm());
    QWidget* button = control("Button1");
    // Starts from a bare spot of the form, so that the next move really enters the button.
    QTest::mouseMove(form(), QPoint(300, 250));
    QToolTip::hideText();
    QElapsedTimer clock;
    QTest::mouseMove(button, QPoint(10, 10));
    // Started after the move, so a slow move cannot make the measured delay look longer than it
    // was.
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 2000);
    QVERIFY2(clock.elapsed() >= 450, "shown before the mouse rested");
    QCOMPARE(QToolTip::text(), QStringLiteral("Aktualisiert das Bild"));

    // Moving onto another control with a tip while one is up shows it at once.
    QTest::mouseMove(control("CheckBox1"), QPoint(5, 5));
    // The limit of 400 ms lies below the 450 ms a first tip has to wait, so passing means that the
    // delay was skipped.
    QTRY_COMPARE_WITH_TIMEOUT(QToolTip::text(), QStringLiteral("Offline betrieb"), 400);
    QVERIFY(QToolTip::isVisible());
    clock.restart();
    QTRY_VERIFY_WITH_TIMEOUT(!QToolTip::isVisible(), 5000);
    QVERIFY2(clock.elapsed() >= 2000, "hidden too early");
}

void WindowTest::accessibleNames()
{
    QVERIFY(m_fixture.showForm());
    const struct {
        const char* control;
        const char* name;
        // Empty means the value is not checked. The numbers follow from the slider at 0: 10000 - 0
        // in Edit1 and 0 in Edit2.
        const char* value;
    } cases[] = {
        {"Button1", "Aktualisieren", ""},
        {"CheckBox1", "Offline", ""},
        {"Edit1", "Es sind schon:", "10000"},
        {"Edit2", "Es werden noch:", "0"},
        {"TrackBar1", "Regler", "0"},
        {"WebBrowser1", "Fortschrittsbild", ""},
    };
    for (const auto& c : cases) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control(c.control));
        QVERIFY2(accessible, c.control);
        QCOMPARE(accessible->text(QAccessible::Name), QString::fromUtf8(c.name));
        if (*c.value)
            QCOMPARE(accessible->text(QAccessible::Value), QString::fromUtf8(c.value));
    }
    QCOMPARE(QAccessible::queryAccessibleInterface(control("Edit1"))->text(QAccessible::Description),
             QStringLiteral("Einzugsermächtigungen eingegangen."));
    // The blank strip is blank space, not a label to read out.
    QAccessibleInterface* strip = QAccessible::queryAccessibleInterface(control("StaticText1"));
    QCOMPARE(strip->role(), QAccessible::Whitespace);
    QCOMPARE(strip->text(QAccessible::Name), QString());
    // A static text given words is read out again.
    control<QLabel>("StaticText1")->setText(QStringLiteral(" Stand "));
    // The same interface object as before the text change, so the role has to follow the label's
    // present text.
    QCOMPARE(strip->role(), QAccessible::StaticText);
    QCOMPARE(strip->text(QAccessible::Name), QStringLiteral(" Stand "));
    QCOMPARE(strip->text(QAccessible::Description), QString());
}

// Qt draws the edit's context menu itself; its texts come from Qt's German
// translation, without the accelerator marks and shortcuts.
void WindowTest::editContextMenuIsGerman()
{
    QVERIFY(m_fixture.showForm());
    auto* edit = control<QLineEdit>("Edit1");
    // Sent to the window rather than to the edit, since Qt derives the context menu event from the
    // right click at window level. The point is thus in form coordinates: (8, 328) + (20, 10) =
    // (28, 338).
    QTest::mouseClick(form()->windowHandle(), Qt::RightButton, {}, edit->mapTo(form(), QPoint(20, 10)));
    QMenu* menu = nullptr;
    // The assignment is repeated until a menu is up, as the popup may take a moment to appear.
    QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())));
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        // An entry such as "&Kopieren", a tab and "Strg+C" is reduced to "Kopieren".
        if (!action->isSeparator())
            texts << action->text().remove(u'&').section(u'\t', 0, 0);
    }
    // Closed before the comparison, because a failing QCOMPARE returns at once and would leave the
    // popup open for the next test.
    menu->close();
    const QStringList german = {QStringLiteral("Rückgängig"), QStringLiteral("Wiederherstellen"),
                                QStringLiteral("Ausschneiden"), QStringLiteral("Kopieren"),
                                QStringLiteral("Einfügen"), QStringLiteral("Löschen"),
                                QStringLiteral("Alles auswählen")};
    QCOMPARE(texts, german);
}

// Run once as it is and once with QT_SCALE_FACTOR=2: the whole window scales.
void WindowTest::drawnAtTheScreensScale()
{
    QVERIFY(m_fixture.showForm());
    const qreal scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
        ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble() : 1.0;
    const QImage image = form()->grab().toImage();
    // The grabbed picture is in device pixels: at a scale of 2 it measures 656 x 908.
    QCOMPARE(image.size(), QSize(qRound(328 * scale), qRound(454 * scale)));
    // Inside an edit box the base colour shows; on the form, the button face.
    const auto pixel = [&](int x, int y) { return image.pixelColor(qRound(x * scale), qRound(y * scale)); };
    // Right of the short number in Edit1, so no glyph is hit; at a scale of 2 the pixel read is
    // (300, 686).
    QCOMPARE(pixel(150, 343), form()->palette().color(QPalette::Base));
    QCOMPARE(pixel(200, 300), form()->palette().color(QPalette::Button));
    // On the strip below the slider's end, where the view would show if the strip did not cover
    // it.
    QCOMPARE(pixel(108, 290), form()->palette().color(QPalette::Button));
}

int main(int argc, char* argv[])
{
    return runFormTest<WindowTest>(argc, argv);
}

#include "WindowTest.moc"
