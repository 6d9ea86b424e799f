// The icon files the build renders: every theme size present, square, opaque
// and drawn in the design's colours only (no smoothed edges); the scale's
// ticks apart at every size; the 32 px icon exactly the program's 16-colour
// image and the larger whole multiples that image enlarged pixel for pixel.
#include "IconDesign.h"
#include "ProgramIcon.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QSet>
#include <QTest>

namespace {

// The one size fills both %1 places, so 48 reads from 48x48/apps. A missing or unreadable file
// gives a null image of size 0 x 0, which fails the callers' comparisons.
QImage themeIcon(int size)
{
    return QImage(QStringLiteral(ICON_THEME_DIR "/%1x%1/apps/" ICON_ID ".png").arg(size));
}

// Converted to RGB32, as the icons compared with it are, so that the result turns on pixels and
// not on how each file stores its colours.
QImage programImage()
{
    return QImage(QStringLiteral(ICON_XPM)).convertToFormat(QImage::Format_RGB32);
}

// The distinct fill colours, as opaque QRgb values like those pixel() gives for an icon without
// alpha. A design file that cannot be opened gives an empty set, which the count in themeSizes
// catches.
QSet<QRgb> designColours()
{
    QFile file(QStringLiteral(ICON_DESIGN));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QSet<QRgb> colours;
    for (const IconShape& shape : readIconDesign(file).design.value_or(IconDesign{}).shapes)
        colours.insert(shape.colour.rgb());
    return colours;
}

// The heights of the black runs down the column through the ticks, right of
// the scale's line.
QList<int> ticksDown(const QImage& icon)
{
    // Scales column 5 of the 32-unit design and rounds down: 16 px gives 2, 48 px gives 7, 256 px
    // gives 40.
    const int x = 5 * icon.width() / 32;
    QList<int> runs;
    bool inRun = false;
    for (int y = 0; y < icon.height(); ++y) {
        const bool black = icon.pixel(x, y) == qRgb(0, 0, 0);
        // A run is appended as 0 at its first black pixel and counted up from there, so ticks that
        // touch show as one tall run instead of several.
        if (black && !inRun)
            runs.append(0);
        if (black)
            ++runs.last();
        inRun = black;
    }
    return runs;
}

} // namespace

// Qt Test runs the private slots as test functions, calling each once per row of the _data slot
// that shares its name. A renamed test needs its _data slot renamed too, or QFETCH finds no rows.
class IconTest : public QObject {
    Q_OBJECT

private slots:
    void themeSizes_data();
    void themeSizes();
    void wholeMultiplesAreTheImage_data();
    void wholeMultiplesAreTheImage();
    void windowIconCarriesTheSmallSizes();
    void designFileRefusesWhatItCannotVouchFor_data();
    void designFileRefusesWhatItCannotVouchFor();
};

void IconTest::themeSizes_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("ticks");
    QTest::addColumn<int>("tickHeight");
    // At 16 px the nine ticks would lie 1.5 px apart and run into a block.
    QTest::newRow("16") << 16 << 5 << 1;
    // Ticks lie 3 units apart in 32, which at 22 px is about 2.06 px: just enough for a blank row
    // between ticks 1 px high.
    QTest::newRow("22") << 22 << 9 << 1;
    QTest::newRow("24") << 24 << 9 << 1;
    QTest::newRow("32") << 32 << 9 << 1;
    // One unit is 1.5 px here, but a tick without smoothed edges needs whole rows, hence 2.
    QTest::newRow("48") << 48 << 9 << 2;
    QTest::newRow("64") << 64 << 9 << 2;
    QTest::newRow("128") << 128 << 9 << 4;
    QTest::newRow("256") << 256 << 9 << 8;
}

void IconTest::themeSizes()
{
    QFETCH(int, size);
    QFETCH(int, ticks);
    QFETCH(int, tickHeight);
    const QImage icon = themeIcon(size);
    // Checked before any pixel is read, since a null image has none.
    QCOMPARE(icon.size(), QSize(size, size));
    QVERIFY(!icon.hasAlphaChannel());
    const QSet<QRgb> colours = designColours();
    QCOMPARE(colours.size(), 4);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            if (!colours.contains(icon.pixel(x, y)))
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2 is %3, not a colour of the design")
                                     .arg(x).arg(y).arg(QColor(icon.pixel(x, y)).name())));
        }
    }
    // Parentheses matter: they make a list of `ticks` entries that each equal `tickHeight`, while
    // braces would make a list of just those two numbers.
    QCOMPARE(ticksDown(icon), QList<int>(ticks, tickHeight));
    // The corners: yellow ground above, the grey line along the bottom row.
    QCOMPARE(icon.pixel(size - 1, 0), qRgb(255, 255, 0));
    QCOMPARE(icon.pixel(0, size - 1), qRgb(128, 128, 128));
    QCOMPARE(icon.pixel(size - 1, size - 1), qRgb(128, 128, 128));
}

void IconTest::wholeMultiplesAreTheImage_data()
{
    QTest::addColumn<int>("size");
    for (const int size : {32, 64, 128, 256})
        QTest::newRow(qPrintable(QString::number(size))) << size;
}

void IconTest::wholeMultiplesAreTheImage()
{
    QFETCH(int, size);
    // FastTransformation repeats pixels without blending, so at 128 each source pixel becomes a 4
    // x 4 block. At 32 nothing is scaled and the icon must equal the image itself.
    const QImage expected = programImage().scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    QCOMPARE(themeIcon(size).convertToFormat(QImage::Format_RGB32), expected);
}

void IconTest::windowIconCarriesTheSmallSizes()
{
    const QIcon icon = programIcon();
    const QList<QSize> sizes = icon.availableSizes();
    // The list comparison also fixes the order, smallest first, and fails on a size that is added
    // or left out.
    QCOMPARE(sizes, (QList<QSize>{{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}}));
    for (const QSize& size : sizes) {
        const QImage image = icon.pixmap(size).toImage().convertToFormat(QImage::Format_RGB32);
        QVERIFY2(image == themeIcon(size.width()).convertToFormat(QImage::Format_RGB32),
                 qPrintable(QStringLiteral("%1 px").arg(size.width())));
    }
}

void IconTest::designFileRefusesWhatItCannotVouchFor_data()
{
    // The accepted row shows that these two pieces pass together, so a refusal in a row built from
    // them comes from what that row changes.
    const QByteArray open = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32">)";
    const QByteArray rect = R"(<rect x="0" y="0" width="4" height="4" fill="#ff0000"/>)";
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("error");
    QTest::newRow("accepted") << open + rect + "</svg>" << QString();
    QTest::newRow("not svg") << QByteArray("<html/>") << "the root element is not svg";
    QTest::newRow("no view box") << QByteArray("<svg>") + rect + "</svg>" << "no square view box from 0 0";
    QTest::newRow("oblong view box") << QByteArray(R"(<svg viewBox="0 0 32 16">)") + rect + "</svg>"
                                     << "no square view box from 0 0";
    QTest::newRow("circle") << open + R"(<circle r="3"/></svg>)" << "line 1: circle is not a rectangle";
    QTest::newRow("half unit") << open + R"(<rect x="0.5" y="0" width="4" height="4" fill="#ff0000"/></svg>)"
                               << "line 1: a rectangle not on whole units inside the view box";
    // Starts inside the box but ends at 30 + 4 = 34, beyond 32.
    QTest::newRow("past the edge") << open + R"(<rect x="30" y="0" width="4" height="4" fill="#ff0000"/></svg>)"
                                   << "line 1: a rectangle not on whole units inside the view box";
    // The svg delimiter is needed because scale(2)" contains the )" that would end a plain raw
    // string.
    QTest::newRow("transform") << open + R"svg(<rect transform="scale(2)" x="0" y="0" width="4" height="4" fill="#ff0000"/></svg>)svg"
                               << "line 1: unknown attribute transform";
    QTest::newRow("named colour") << open + R"(<rect x="0" y="0" width="4" height="4" fill="red"/></svg>)"
                                  << "line 1: fill is not #rrggbb";
    QTest::newRow("animated") << open + R"(<rect x="0" y="0" width="4" height="4" fill="#ff0000"><animate/></rect></svg>)"
                              << "line 1: the rectangle has content";
    // One more than the limit of 64.
    QTest::newRow("too many shapes") << open + rect.repeated(65) + "</svg>" << "line 1: more than 64 shapes";
    QTest::newRow("cut short") << open + rect << "Premature end of document.";
    QTest::newRow("empty") << open + "</svg>" << "no shapes";
}

void IconTest::designFileRefusesWhatItCannotVouchFor()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, error);
    QBuffer buffer(&file);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    const IconDesignResult read = readIconDesign(buffer);
    QCOMPARE(read.error, error);
    // A design must be present exactly when the error is empty, so a refusal cannot also hand back
    // a partly read design.
    QCOMPARE(read.design.has_value(), error.isEmpty());
}

// Also creates the application object that the QPixmap work in programIcon needs. The moc include
// after it is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(IconTest)
#include "IconTest.moc"
