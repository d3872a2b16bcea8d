#include "Nimbrel/Common/StatusIcon.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>
#include <QSvgRenderer>
#include <QXmlStreamReader>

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

TEST(SymbolicStatusIconTests, EachIconIsOneFilledPathInOneColourThatHostsReplace) {
    for (const Icon icon : allIcons) {
        SCOPED_TRACE(statusIconName(icon).toStdString());
        const QByteArray svg = statusIconSvg(icon);
        QXmlStreamReader xml(svg);
        QStringList elements;
        int paths = 0;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            elements.append(xml.name().toString());
            const QXmlStreamAttributes attributes = xml.attributes();
            // A stroke would keep its colour where hosts override fills.
            EXPECT_FALSE(attributes.hasAttribute(QStringLiteral("stroke")));
            if (xml.name() == QStringLiteral("svg")) {
                EXPECT_EQ(attributes.value(QStringLiteral("viewBox")), QStringLiteral("1 1 16 16"));
                EXPECT_EQ(attributes.value(QStringLiteral("width")), QStringLiteral("16"));
                EXPECT_EQ(attributes.value(QStringLiteral("height")), QStringLiteral("16"));
            } else if (xml.name() == QStringLiteral("path")) {
                ++paths;
                EXPECT_EQ(attributes.value(QStringLiteral("fill")), QStringLiteral("currentColor"));
                EXPECT_EQ(attributes.value(QStringLiteral("class")),
                          QStringLiteral("ColorScheme-Text"));
                EXPECT_FALSE(attributes.value(QStringLiteral("d")).isEmpty());
            }
        }
        EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
        EXPECT_EQ(elements, QStringList({QStringLiteral("svg"), QStringLiteral("style"),
                                         QStringLiteral("path")}));
        EXPECT_EQ(paths, 1);
        // Every colour the document names is the one symbolic colour.
        QSet<QString> colours;
        const QRegularExpression colour(QStringLiteral("#[0-9a-fA-F]{3,8}\\b|rgba?\\("));
        for (const QRegularExpressionMatch& match : colour.globalMatch(QString::fromUtf8(svg)))
            colours.insert(match.captured().toLower());
        EXPECT_EQ(colours, QSet<QString>({QColor::fromRgba(symbolicIconColor).name()}));
    }
}

TEST(SymbolicStatusIconTests, AnSvgRendererDrawsTheShapeTheApplicationDraws) {
    for (const Icon icon : allIcons) {
        SCOPED_TRACE(statusIconName(icon).toStdString());
        QSvgRenderer renderer(statusIconSvg(icon));
        ASSERT_TRUE(renderer.isValid());
        // Four pixels a unit: the 16-unit view is the 18-unit box less a margin of one unit.
        QImage rendered(64, 64, QImage::Format_ARGB32);
        rendered.fill(Qt::transparent);
        QPainter painter(&rendered);
        renderer.render(&painter);
        painter.end();
        const QImage drawn = statusIconImage(icon, 4).convertToFormat(QImage::Format_ARGB32);

        long long difference = 0;
        int opaque = 0;
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                const QRgb pixel = rendered.pixel(x, y);
                difference += std::abs(qAlpha(pixel) - qAlpha(drawn.pixel(x + 4, y + 4)));
                if (qAlpha(pixel) == 255) {
                    ++opaque;
                    ASSERT_EQ(pixel, symbolicIconColor) << x << "," << y;
                }
            }
        }
        EXPECT_GT(opaque, 400);
        // Alike but for antialiasing at the edges: under one level of alpha a pixel on average.
        EXPECT_LT(static_cast<double>(difference) / (64 * 64), 1.0);
        // The drawing's margin holds nothing that the view would cut off.
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                if (x < 4 || y < 4 || x >= 68 || y >= 68) {
                    ASSERT_EQ(qAlpha(drawn.pixel(x, y)), 0) << x << "," << y;
                }
            }
        }
    }
}

} // namespace
} // namespace nimbrel
