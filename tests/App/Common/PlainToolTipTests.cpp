// Tooltips that carry a text a user typed (a profile's name and summary, a form warning quoting
// what was typed, the tray icon's status) read exactly as typed, and take the room the same text
// takes as plain text.

#include "Nimbrel/Common/PlainToolTip.h"

#include "tests/App/ShownText.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

const QString typedTexts[] = {
    QStringLiteral("<b>x</b>"),
    QStringLiteral("R&D <fast>"),
    QStringLiteral("<img src=x>"),
    QStringLiteral("&lt;"),
    QStringLiteral("a & b"),
    QStringLiteral("<i>Slow</i>  link"),
    QStringLiteral("<p>first</p>\n  second line, indented"),
    QStringLiteral("  <br> leading and trailing spaces  "),
    QStringLiteral("Plain name"),
    QString(),
};

TEST(PlainToolTipTests, ShowsEveryTextAsTyped) {
    for (const QString& text : typedTexts)
        EXPECT_EQ(test::shownText(plainToolTip(text), Qt::AutoText), text) << text.toStdString();
}

// A text that would be read as markup is wrapped in markup of its own, which keeps its lines and
// adds no margins: the tooltip's label is as tall as one that shows the same text plain (the
// widths may differ by a pixel of rounding).
TEST(PlainToolTipTests, WrappedTextTakesTheRoomOfThePlainText) {
    for (const QString& text : typedTexts) {
        const QString tip = plainToolTip(text);
        if (!Qt::mightBeRichText(tip))
            continue;
        // As Qt's tooltip label shows it: an automatic text, wrapped when it is rich.
        QLabel shown(tip);
        shown.setWordWrap(true);
        QLabel plain(text);
        plain.setTextFormat(Qt::PlainText);
        plain.setWordWrap(true);
        EXPECT_EQ(shown.sizeHint().height(), plain.sizeHint().height()) << text.toStdString();
    }
}

TEST(PlainToolTipTests, NoTextGivesNoTooltip) {
    EXPECT_TRUE(plainToolTip(QString()).isEmpty());
}

} // namespace
} // namespace nimbrel
