/*
 * Checks the small parts behind the profiles window: icon and tile drawing, box colours, the
 * profile file type, export names and the import file reader. The drawing tests render an image
 * and probe single pixels whose places are worked out from the glyph's geometry, so a change to a
 * line or curve there has to be carried over to the numbers here. The file type is also compared
 * with the MIME entry in the source tree, so the two can't drift apart. The reader tests work on
 * real files, a pipe and a folder in the test directory.
 */
#include "Nimbrel/Common/Colors.h"
#include "Nimbrel/Common/StatusIcon.h"
#include "Nimbrel/ProfilesWindow/ProfileFileReader.h"
#include "Nimbrel/ProfilesWindow/ProfileFileType.h"
#include "Nimbrel/ProfilesWindow/ProfileTile.h"
#include "Nimbrel/ProfilesWindow/RoundedBoxView.h"

#include "tests/App/ProfilesWindow/ProfilesWindowTestSupport.h"
#include "tests/App/TestPalettes.h"

#include <QFile>
#include <QPainterPath>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

namespace nimbrel {
namespace {

using test::darkPalette;
using test::lightPalette;

using Icon = StatusMenuModel::Icon;

// The alpha of the status icon at a point of its 18 x 18 box given with y upwards.
int alphaAt(const QImage& image, double x, double y) {
    // Image rows run downwards, so y is flipped before scaling. At ratio 4 the point (9, 14)
    // becomes column 36 and row (18 - 14) x 4 = 16. A y of 0 would give the row just past the last
    // one, so callers stay above it.
    const qreal ratio = image.devicePixelRatio();
    return qAlpha(image.pixel(static_cast<int>(x * ratio), static_cast<int>((18 - y) * ratio)));
}

// ---- the status icon

TEST(StatusIconTests, IsAnEighteenPointTemplateAtThePixelRatio) {
    const QImage icon = statusIconImage(Icon::off, 2);
    // 18 points x ratio 2 = 36 pixels, while the size in points stays 18 because the image carries
    // its ratio.
    EXPECT_EQ(icon.size(), QSize(36, 36));
    EXPECT_EQ(icon.deviceIndependentSize(), QSizeF(18, 18));
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width(); ++x) {
            const QRgb pixel = icon.pixel(x, y);
            // A fully transparent pixel passes whatever its colour; a pixel with any coverage must
            // have no red and no green.
            ASSERT_TRUE(qAlpha(pixel) == 0 || (qRed(pixel) == 0 && qGreen(pixel) == 0))
                << x << "," << y;
        }
    }
}

TEST(StatusIconTests, LinesAreStraightWhenOffAndWavesWhileConditioning) {
    // Ratio 4 gives each line several pixels of thickness. The limits 200 and 20, instead of 255
    // and 0, leave room for soft edges.
    const QImage off = statusIconImage(Icon::off, 4);
    const QImage active = statusIconImage(Icon::active, 4);
    // The straight upper line passes y 14 in the middle; the wave dips to y 12 there.
    EXPECT_GT(alphaAt(off, 9, 14), 200);
    EXPECT_LT(alphaAt(off, 9, 12), 20);
    EXPECT_LT(alphaAt(active, 9, 14), 20);
    EXPECT_GT(alphaAt(active, 9, 12), 200);
    // The arrow's shaft is in every variant.
    for (Icon icon : {Icon::off, Icon::active, Icon::waitingForNetwork, Icon::problem})
        EXPECT_GT(alphaAt(statusIconImage(icon, 4), 6, 9), 200);
}

TEST(StatusIconTests, WaitingDrawsDashedWaves) {
    const QImage waiting = statusIconImage(Icon::waitingForNetwork, 4);
    const QImage active = statusIconImage(Icon::active, 4);
    // Along the lower wave, from (2.5, 4) through (9, 6) to (15.5, 4).
    QPainterPath lower(QPointF(2.5, 4));
    // The curve is written with y upwards, the same way alphaAt() reads its points, so no
    // conversion is needed between the two.
    lower.cubicTo(QPointF(6.5, 4), QPointF(6, 6), QPointF(9, 6));
    lower.cubicTo(QPointF(12, 6), QPointF(11.5, 4), QPointF(15.5, 4));
    int gaps = 0;
    for (int step = 0; step <= 100; ++step) {
        // The same 101 points are read in both icons. The active wave must be covered at each of
        // them, which proves the path is right; only then do clear points in the waiting icon
        // count as gaps between dashes.
        const QPointF point = lower.pointAtPercent(step / 100.0);
        EXPECT_GT(alphaAt(active, point.x(), point.y()), 100) << step;
        gaps += alphaAt(waiting, point.x(), point.y()) < 30 ? 1 : 0;
    }
    EXPECT_GT(gaps, 0);
}

TEST(StatusIconTests, ProblemCutsATransparentBandAroundItsSlash) {
    const QImage problem = statusIconImage(Icon::problem, 4);
    // The slash from (3.5, 16) to (14.5, 2) crosses the upper line near x 5.07; beside the
    // slash, within the 3.5-point band, the line is cut away.
    const double crossing = 3.5 + (16 - 14) * 11.0 / 14.0;
    // The slash falls 14 points while it moves 11 to the right. From y 16 down to the line at y 14
    // it falls 2, so it has moved 2 x 11 / 14 = 1.57, and 3.5 + 1.57 = 5.07.
    EXPECT_GT(alphaAt(problem, crossing, 14), 200); // the slash itself
    // The offsets are horizontal, but the band is measured across the slash. 1.5 sideways is 1.5 x
    // 14 / 17.8 = 1.18 from its middle, inside the half width of 1.75; 3.5 sideways is 2.75 away
    // and so outside.
    EXPECT_LT(alphaAt(problem, crossing + 1.5, 14), 30);
    EXPECT_LT(alphaAt(problem, crossing - 1.5, 14), 30);
    EXPECT_GT(alphaAt(problem, crossing + 3.5, 14), 200); // the line goes on past the band
}

TEST(StatusIconTests, TintingKeepsCoverageAndChangesColour) {
    const QImage icon = statusIconImage(Icon::off, 2);
    const QImage white = tintedTemplate(icon, Qt::white);
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width(); ++x) {
            ASSERT_EQ(qAlpha(white.pixel(x, y)), qAlpha(icon.pixel(x, y)));
            // Colour is compared only where coverage is full. On partly covered edge pixels,
            // premultiplied storage may round the colour channels.
            if (qAlpha(white.pixel(x, y)) == 255) {
                ASSERT_EQ(white.pixel(x, y), qRgba(255, 255, 255, 255));
            }
        }
    }
}

// ---- the profile tile

TEST(ProfileTileTests, ActiveTileIsAccentWithTheActiveGlyphInWhite) {
    const QPalette palette = lightPalette();
    // The tile is 40 points at ratio 2, so 80 pixels wide, and the probes below are in pixels.
    // (20, 6) is the point (10, 3), above the glyph that starts 7 points in; (40, 40) is the
    // centre.
    const QImage active = profileTileImage(true, 40, palette, 2);
    const QImage other = profileTileImage(false, 40, palette, 2);
    // A corner pixel inside the rounded square but outside the glyph.
    EXPECT_EQ(QColor(active.pixel(20, 6)), colors::accent(palette));
    EXPECT_EQ(QColor(other.pixel(20, 6)), colors::systemGray(palette));
    // The corner itself lies outside the radius-9 rounding.
    EXPECT_EQ(qAlpha(active.pixel(0, 0)), 0);

    // The glyph is drawn 26 points wide from 7 points in: at (40 x (7 + 9 x 26 / 18) ...)
    // the shaft of the arrow crosses the middle in white.
    EXPECT_EQ(QColor(active.pixel(40, 40)), QColor(Qt::white));
    EXPECT_EQ(QColor(other.pixel(40, 40)), QColor(Qt::white));
    // The upper line: a wave (dipping) when active, straight when not.
    const int upperStraight = static_cast<int>((7 + (18 - 14) * 26.0 / 18) * 2);
    // The line at y 14 lies 4 units below the top of the 18-unit glyph box. (7 + 4 x 26 / 18) x 2
    // = 25.6, cut to pixel row 25.
    EXPECT_EQ(QColor(other.pixel(40, upperStraight)), QColor(Qt::white));
    EXPECT_NE(QColor(active.pixel(40, upperStraight)), QColor(Qt::white));
}

// ---- the rounded box

TEST(RoundedBoxViewTests, FillAndBorderFollowTheAppearance) {
    RoundedBoxView box;
    box.resize(100, 40);
    box.setPalette(lightPalette());
    // grab() renders the widget with its current palette without showing it, so each picture has
    // to be taken right after its palette is set.
    const QImage light = box.grab().toImage();
    box.setPalette(darkPalette());
    const QImage dark = box.grab().toImage();
    EXPECT_NE(light.pixel(50, 20), dark.pixel(50, 20));

    struct Case {
        QColor color;
        QRgb rgb;
        double alpha;
    };
    const Case cases[] = {
        {RoundedBoxView::fillColor(lightPalette()), qRgb(0, 0, 0), 0.025},
        {RoundedBoxView::fillColor(darkPalette()), qRgb(255, 255, 255), 0.04},
        {RoundedBoxView::borderColor(lightPalette()), qRgb(0, 0, 0), 0.09},
        {RoundedBoxView::borderColor(darkPalette()), qRgb(255, 255, 255), 0.1},
    };
    for (const Case& c : cases) {
        // The mask drops the top byte, which holds alpha, so this line compares only red, green
        // and blue; alpha is compared on its own below.
        EXPECT_EQ(c.color.rgb() & 0xFFFFFF, c.rgb & 0xFFFFFF);
        // The tolerance is finer than one 8-bit step. An alpha of 0.025 stored in 8 bits would
        // become 6 / 255 = 0.0235, which is 0.0015 off and would fail.
        EXPECT_NEAR(c.color.alphaF(), c.alpha, 0.001);
    }
}

// ---- the file type

TEST(ProfileFileTypeTests, NamesTheTypeAndRecognisesTheExtensionInAnyCase) {
    const ProfileFileType& type = profileFileType();
    EXPECT_EQ(type.identifier, u"com.ostrivane.nimbrel.profile"_qs);
    EXPECT_EQ(type.mimeType, u"application/x-nimbrel-profile"_qs);
    EXPECT_EQ(type.parentMimeType, u"application/json"_qs);
    EXPECT_EQ(type.nameFilter(), u"Nimbrel Profiles (*.nimbrelprofile)"_qs);

    // The suffix has to come last and needs a base name in front: a name made of the suffix alone
    // doesn't match, and neither does one with a further extension after it.
    const std::pair<const char*, bool> names[] = {
        {"Slow.nimbrelprofile", true},       {"Slow.NimbrelProfile", true},
        {"a.b.NIMBRELPROFILE", true},        {".nimbrelprofile", false},
        {"Slow.nimbrelprofile.json", false}, {"Slow.json", false},
    };
    for (const auto& [name, matches] : names)
        EXPECT_EQ(type.matches(QString::fromUtf8(name)), matches) << name;
}

TEST(ProfileFileTypeTests, TheInstalledMimeEntryDeclaresTheSameType) {
    // NIMBREL_SOURCE_DIR has to be defined by the build as a string literal, because it is joined
    // to the path at compile time.
    QFile file(QStringLiteral(NIMBREL_SOURCE_DIR "/packaging/com.ostrivane.nimbrel.xml"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QString type, parent, glob;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // The mime-type and sub-class-of elements hold their value in "type" and glob holds it in
        // "pattern", so one expression serves all three. Other elements may give an empty value,
        // but the name checks below ignore them.
        const QString value =
            (xml.attributes().hasAttribute(u"type"_qs) ? xml.attributes().value(u"type"_qs)
                                                       : xml.attributes().value(u"pattern"_qs))
                .toString();
        if (xml.name() == u"mime-type")
            type = value;
        else if (xml.name() == u"sub-class-of")
            parent = value;
        else if (xml.name() == u"glob")
            glob = value;
    }
    // atEnd() also becomes true on a parse error, so only this check tells a complete read from
    // one that broke off.
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(type, profileFileType().mimeType);
    EXPECT_EQ(parent, profileFileType().parentMimeType);
    // The suffix is kept without its dot, so the dot is added here to form the glob.
    EXPECT_EQ(glob, QStringLiteral("*.") + profileFileType().suffix);
}

TEST(ProfileFileTypeTests, ExportNamesTurnSlashesIntoHyphens) {
    EXPECT_EQ(proposedExportName(u"A/B"_qs), u"A-B"_qs);
    // Each slash becomes its own hyphen, also at the ends and when doubled; the colon and the
    // space stay as they are.
    EXPECT_EQ(proposedExportName(u"/Slow: 3G//"_qs), u"-Slow: 3G--"_qs);
}

// ---- reading an import file

class ProfileFileReaderTests : public ::testing::Test {
protected:
    QString path(const char* name) const {
        return test::testDirectory() + QLatin1Char('/') + QString::fromUtf8(name);
    }
};

TEST_F(ProfileFileReaderTests, ReadsARegularFileWhole) {
    test::writeFile(path("good.nimbrelprofile"), "{\"profiles\": []}");
    EXPECT_EQ(readProfileFile(path("good.nimbrelprofile")), QByteArray("{\"profiles\": []}"));
}

TEST_F(ProfileFileReaderTests, ReadsOneByteOverTheLimitAtMost) {
    test::writeFile(path("huge.nimbrelprofile"), QByteArray(5000, 'x'));
    // The limit here is 1000 bytes. A longer file is not an error for the reader: it hands back
    // 1001 bytes, and that one extra byte tells its caller that the file is too large.
    const auto data = readProfileFile(path("huge.nimbrelprofile"), 1000);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->size(), 1001);
    // Exactly at the limit: all of it.
    test::writeFile(path("full.nimbrelprofile"), QByteArray(1000, 'x'));
    EXPECT_EQ(readProfileFile(path("full.nimbrelprofile"), 1000)->size(), 1000);
}

TEST_F(ProfileFileReaderTests, RefusesPipesAndFoldersAtOnce) {
    const QString fifo = path("x.nimbrelprofile");
    // Opening a pipe for reading normally waits for a writer, and none exists here. A reader that
    // opened it like a plain file would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(path("folder.nimbrelprofile")));
    const auto fromFifo = readProfileFile(fifo);
    const auto fromFolder = readProfileFile(path("folder.nimbrelprofile"));
    EXPECT_EQ(fromFifo, std::unexpected(u"Only regular files can be imported."_qs));
    EXPECT_EQ(fromFolder, std::unexpected(u"Only regular files can be imported."_qs));
}

TEST_F(ProfileFileReaderTests, AMissingFileFailsWithTheSystemsReason) {
    const auto missing = readProfileFile(path("missing.nimbrelprofile"));
    ASSERT_FALSE(missing.has_value());
    // The text is the system's own message for a missing file, so the comparison expects it in
    // English.
    EXPECT_EQ(missing.error(), u"No such file or directory"_qs);
}

} // namespace
} // namespace nimbrel
