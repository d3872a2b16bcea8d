#include "Nimbrel/Common/StatusIcon.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>
#include <QSvgRenderer>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace nimbrel {
namespace {

using Icon = StatusMenuModel::Icon;

const Icon allIcons[] = {Icon::off, Icon::active, Icon::waitingForNetwork, Icon::problem};

TEST(SymbolicStatusIconTests, TheBuildWritesOneIconForEveryNameTheTrayGives) {
    const QDir folder(QStringLiteral(NIMBREL_STATUS_ICON_DIR));
    QSet<QString> expected;
    for (const Icon icon : allIcons) {
        const QString name = statusIconName(icon);
        EXPECT_TRUE(name.endsWith(QStringLiteral("-symbolic"))) << name.toStdString();
        expected.insert(name + QStringLiteral(".svg"));
        QFile file(folder.filePath(name + QStringLiteral(".svg")));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        EXPECT_EQ(file.readAll(), statusIconSvg(icon)) << name.toStdString();
    }
    EXPECT_EQ(expected.size(), 4);
    const QStringList written = folder.entryList({QStringLiteral("*.svg")}, QDir::Files);
    EXPECT_EQ(QSet<QString>(written.begin(), written.end()), expected);
}

TEST(SymbolicStatusIconTests, EachIconIsTheRecolourableGlyphOverItsStrokedOutline) {
    const QString glyphColour = QColor::fromRgba(symbolicIconColor).name();
    const QString outlineColour = QColor::fromRgba(statusIconOutlineColor).name();
    for (const Icon icon : allIcons) {
        SCOPED_TRACE(statusIconName(icon).toStdString());
        const QByteArray svg = statusIconSvg(icon);
        QXmlStreamReader xml(svg);
        QStringList elements;
        QList<QXmlStreamAttributes> paths;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            elements.append(xml.name().toString());
            const QXmlStreamAttributes attributes = xml.attributes();
            if (xml.name() == QStringLiteral("svg")) {
                EXPECT_EQ(attributes.value(QStringLiteral("viewBox")), QStringLiteral("0 0 18 18"));
                EXPECT_EQ(attributes.value(QStringLiteral("width")), QStringLiteral("18"));
                EXPECT_EQ(attributes.value(QStringLiteral("height")), QStringLiteral("18"));
            } else if (xml.name() == QStringLiteral("path")) {
                paths.append(attributes);
            }
        }
        EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
        EXPECT_EQ(elements, QStringList({QStringLiteral("svg"), QStringLiteral("style"),
                                         QStringLiteral("path"), QStringLiteral("path")}));
        ASSERT_EQ(paths.size(), 2);
        // Both paths are the one shape.
        EXPECT_FALSE(paths[0].value(QStringLiteral("d")).isEmpty());
        EXPECT_EQ(paths[0].value(QStringLiteral("d")), paths[1].value(QStringLiteral("d")));
        // The outline first, under the glyph: a stroke, which hosts that override the fill of
        // every path keep, in the colour of the background class (dark as written), which hosts
        // with a colour scheme give their panel's background.
        EXPECT_EQ(paths[0].value(QStringLiteral("stroke")), QStringLiteral("currentColor"));
        EXPECT_EQ(paths[0].value(QStringLiteral("stroke-width")), QStringLiteral("2"));
        EXPECT_EQ(paths[0].value(QStringLiteral("fill")), QStringLiteral("currentColor"));
        EXPECT_EQ(paths[0].value(QStringLiteral("class")),
                  QStringLiteral("ColorScheme-Background"));
        EXPECT_TRUE(
            svg.contains(".ColorScheme-Background { color: " + outlineColour.toLatin1() + "; }"));
        EXPECT_TRUE(svg.contains(".ColorScheme-Text { color: " + glyphColour.toLatin1() + "; }"));
        // The glyph last, on top: filled in the colour that hosts replace, and no stroke, which
        // would keep its colour where hosts override fills.
        EXPECT_EQ(paths[1].value(QStringLiteral("fill")), QStringLiteral("currentColor"));
        EXPECT_EQ(paths[1].value(QStringLiteral("class")), QStringLiteral("ColorScheme-Text"));
        EXPECT_FALSE(paths[1].hasAttribute(QStringLiteral("stroke")));
        // Every colour the document names is the symbolic colour or the outline's.
        QSet<QString> colours;
        const QRegularExpression colour(QStringLiteral("#[0-9a-fA-F]{3,8}\\b|rgba?\\("));
        for (const QRegularExpressionMatch& match : colour.globalMatch(QString::fromUtf8(svg)))
            colours.insert(match.captured().toLower());
        EXPECT_EQ(colours, QSet<QString>({glyphColour, outlineColour}));
    }
}

bool near(QRgb a, QRgb b) {
    return qAlpha(a) == qAlpha(b) && std::abs(qRed(a) - qRed(b)) <= 2 &&
           std::abs(qGreen(a) - qGreen(b)) <= 2 && std::abs(qBlue(a) - qBlue(b)) <= 2;
}

TEST(SymbolicStatusIconTests, AnSvgRendererDrawsTheGlyphAndOutlineTheApplicationDraws) {
    for (const Icon icon : allIcons) {
        SCOPED_TRACE(statusIconName(icon).toStdString());
        QSvgRenderer renderer(statusIconSvg(icon));
        ASSERT_TRUE(renderer.isValid());
        // Four pixels a unit of the 18-unit box.
        const int side = 4 * statusIconSize;
        QImage rendered(side, side, QImage::Format_ARGB32);
        rendered.fill(Qt::transparent);
        QPainter painter(&rendered);
        renderer.render(&painter);
        painter.end();
        // The tray's picture (glyph and outline) and the glyph alone.
        const QImage picture = statusIconTrayImage(icon, 4).convertToFormat(QImage::Format_ARGB32);
        const QImage glyph = statusIconImage(icon, 4).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(picture.size(), rendered.size());

        long long difference = 0;
        int glyphPixels = 0;
        int outlinePixels = 0;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const QRgb pixel = rendered.pixel(x, y);
                difference += std::abs(qAlpha(pixel) - qAlpha(picture.pixel(x, y)));
                // Inside the glyph its colour, outside it the outline's (to a rounding where the
                // glyph's antialiased edge lies over the outline).
                if (qAlpha(glyph.pixel(x, y)) == 255) {
                    ++glyphPixels;
                    ASSERT_TRUE(near(pixel, symbolicIconColor)) << x << "," << y;
                } else if (qAlpha(glyph.pixel(x, y)) == 0 && qAlpha(pixel) == 255) {
                    ++outlinePixels;
                    ASSERT_TRUE(near(pixel, statusIconOutlineColor)) << x << "," << y;
                }
            }
        }
        EXPECT_GT(glyphPixels, 400);
        EXPECT_GT(outlinePixels, 400);
        // Alike but for antialiasing at the edges: under one level of alpha a pixel on average.
        EXPECT_LT(static_cast<double>(difference) / (side * side), 1.0);
    }
}

// The WCAG contrast ratio of two opaque colours.
double contrast(QRgb a, QRgb b) {
    const auto luminance = [](QRgb colour) {
        const auto channel = [](int value) {
            const double c = value / 255.0;
            return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(colour)) + 0.7152 * channel(qGreen(colour)) +
               0.0722 * channel(qBlue(colour));
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Panels that find the icons by name and draw them as they are, unrecoloured, show them on dark
// and light bars alike: at the sizes trays use, the pixels that stand out from the bar (3:1 at
// least) cover no less than three quarters of the glyph's own area (antialiasing softens its
// edges), so that its shape reads, whether by the glyph or by its outline.
TEST(SymbolicStatusIconTests, EachInstalledIconStandsOutOnDarkAndLightBarsDrawnAsItIs) {
    const QDir folder(QStringLiteral(NIMBREL_STATUS_ICON_DIR));
    for (const Icon icon : allIcons) {
        const QString name = statusIconName(icon) + QStringLiteral(".svg");
        QSvgRenderer renderer(folder.filePath(name));
        ASSERT_TRUE(renderer.isValid()) << name.toStdString();
        for (const int size : {16, 22, 24, 32}) {
            // The glyph's area at this size, in pixels.
            QImage glyph(size, size, QImage::Format_ARGB32);
            glyph.fill(Qt::transparent);
            QPainter glyphPainter(&glyph);
            glyphPainter.setRenderHint(QPainter::Antialiasing);
            glyphPainter.scale(static_cast<qreal>(size) / statusIconSize,
                               static_cast<qreal>(size) / statusIconSize);
            drawStatusIcon(glyphPainter, icon);
            glyphPainter.end();
            double glyphArea = 0;
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                    glyphArea += qAlpha(glyph.pixel(x, y)) / 255.0;

            for (const QRgb bar : {qRgb(0x00, 0x00, 0x00), qRgb(0xef, 0xf0, 0xf1)}) {
                QImage drawn(size, size, QImage::Format_RGB32);
                drawn.fill(bar);
                QPainter painter(&drawn);
                renderer.render(&painter);
                painter.end();
                int standing = 0;
                double highest = 1;
                for (int y = 0; y < size; ++y) {
                    for (int x = 0; x < size; ++x) {
                        const double ratio = contrast(drawn.pixel(x, y), bar);
                        highest = std::max(highest, ratio);
                        if (ratio >= 3.0)
                            ++standing;
                    }
                }
                EXPECT_GE(standing, 0.75 * glyphArea)
                    << name.toStdString() << " at " << size << " px on "
                    << QColor(bar).name().toStdString() << ": " << standing
                    << " pixels of 3:1 or more against a glyph of " << glyphArea
                    << " (highest contrast " << highest << ":1)";
            }
        }
    }
}

} // namespace
} // namespace nimbrel
