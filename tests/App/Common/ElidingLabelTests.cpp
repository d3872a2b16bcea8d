// A one-line label in either layout direction: the text sits at the leading edge and reads in
// its own direction, so the same text draws the same picture in both layouts.

#include "Nimbrel/Common/ElidingLabel.h"

#include <QFont>
#include <QImage>
#include <QString>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

// The smallest rectangle holding every pixel of `image` that differs from its top left one.
QRect ink(const QImage& image) {
    const QRgb background = image.pixel(0, 0);
    QRect area;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != background)
                area |= QRect(x, y, 1, 1);
        }
    }
    return area;
}

TEST(ElidingLabelTests, ATextReadsTheSameInEitherLayoutFromTheLeadingEdge) {
    struct Case {
        QString text;
    };
    // A summary that starts with numbers, and a right-to-left name with a left-to-right part.
    const Case cases[] = {{u"30 / 15 Mbps · 25 ms · 1% loss"_qs},
                          {u"\u05E9\u05DC\u05D5\u05DD 3G"_qs}};
    for (const Case& line : cases) {
        SCOPED_TRACE(line.text.toStdString());
        QImage pictures[2];
        QRect inks[2];
        for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
            ElidingLabel label(line.text);
            // Whole-pixel advances, so that the text lands on the same pixels at either edge.
            QFont font = label.font();
            font.setHintingPreference(QFont::PreferFullHinting);
            label.setFont(font);
            label.setLayoutDirection(direction);
            label.resize(320, 24);
            const QImage image = label.grab().toImage();
            const QRect area = ink(image);
            ASSERT_TRUE(area.isValid());
            // At the leading edge: the left one, or the right one right to left.
            if (direction == Qt::LeftToRight)
                EXPECT_LT(area.left(), 4);
            else
                EXPECT_GT(area.right(), image.width() - 5);
            EXPECT_EQ(label.displayedText(), line.text) << "nothing cut";
            inks[direction == Qt::RightToLeft] = area;
            pictures[direction == Qt::RightToLeft] = image.copy(area);
        }
        EXPECT_EQ(inks[0].size(), inks[1].size());
        EXPECT_EQ(pictures[0], pictures[1]) << "the same words in the same order";
    }
}

} // namespace
} // namespace nimbrel
