// Every control's outline stands out from what it sits on by at least 3:1 (WCAG's contrast for
// the parts of a control that show where it is), in a light and in a dark palette: measured on
// the pixels of real controls drawn with the application's style.

#include "Nimbrel/Common/Colors.h"
#include "Nimbrel/Common/ControlOutlineStyle.h"
#include "Nimbrel/ProfilesWindow/ProfileRowView.h"
#include "Nimbrel/ProfilesWindow/Stepper.h"
#include "Nimbrel/StatusMenu/MenuSwitch.h"

#include "tests/App/ScreenshotPalettes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStyleOptionViewItem>
#include <QWidgetAction>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

struct Appearance {
    const char* name;
    QPalette palette;
};

std::vector<Appearance> appearances() {
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return {{"light", fusion->standardPalette()}, {"dark", test::screenshotDarkPalette()}};
}

// The highest contrast against `background` of the pixels across the edges of `box` (at the
// middle of its left and of its top edge, from two pixels outside to two inside): the lower of
// the two.
double edgeContrast(const QImage& image, const QRect& box, const QColor& background) {
    double left = 1;
    double top = 1;
    for (int offset = -2; offset <= 2; ++offset) {
        left = std::max(
            left, colors::contrastRatio(image.pixelColor(box.left() + offset, box.center().y()),
                                        background));
        top =
            std::max(top, colors::contrastRatio(
                              image.pixelColor(box.center().x(), box.top() + offset), background));
    }
    return std::min(left, top);
}

struct ControlCase {
    const char* name;
    std::function<QWidget*()> make;
    // Where the outline is, in the control: all of it unless given.
    std::function<QRect(const QWidget&)> outlined;
};

QRect indicator(const QWidget& button, QStyle::SubElement element) {
    QStyleOptionButton option;
    option.initFrom(&button);
    return button.style()->subElementRect(element, &option, &button);
}

const std::vector<ControlCase>& controls() {
    static const std::vector<ControlCase> cases = {
        {"check box", [] { return new QCheckBox(QStringLiteral("Launch at login")); },
         [](const QWidget& box) { return indicator(box, QStyle::SE_CheckBoxIndicator); }},
        {"radio button", [] { return new QRadioButton(QStringLiteral("IPv4 only")); },
         [](const QWidget& radio) { return indicator(radio, QStyle::SE_RadioButtonIndicator); }},
        {"text field", [] { return new QLineEdit(); }, {}},
        {"text area", [] { return new QPlainTextEdit(); }, {}},
        {"button", [] { return new QPushButton(QStringLiteral("Check Now")); }, {}},
        {"combo box",
         [] {
             auto* combo = new QComboBox();
             combo->addItem(QStringLiteral("Daily"));
             return combo;
         },
         {}},
        {"editable combo box",
         [] {
             auto* combo = new QComboBox();
             combo->setEditable(true);
             return combo;
         },
         {}},
        {"spin box", [] { return new QSpinBox(); }, {}},
        {"stepper", [] { return new Stepper(0, 100, 1); }, {}},
    };
    return cases;
}

class ControlOutlineStyleTests : public ::testing::Test {
protected:
    ControlOutlineStyle style{QStyleFactory::create(QStringLiteral("Fusion"))};
};

TEST_F(ControlOutlineStyleTests, EveryControlsOutlineStandsOutFromTheWindow) {
    for (const Appearance& appearance : appearances()) {
        for (const ControlCase& control : controls()) {
            SCOPED_TRACE(std::string(appearance.name) + " " + control.name);
            // The control on the window, with room around it.
            QWidget window;
            window.setPalette(appearance.palette);
            window.setAutoFillBackground(true);
            auto* layout = new QHBoxLayout(&window);
            layout->setContentsMargins(12, 12, 12, 12);
            QWidget* widget = control.make();
            layout->addWidget(widget);
            window.setStyle(&style);
            for (QWidget* child : window.findChildren<QWidget*>())
                child->setStyle(&style);
            window.resize(window.sizeHint().expandedTo(QSize(160, 48)));
            const QImage picture = window.grab().toImage();
            ASSERT_EQ(picture.devicePixelRatio(), 1.0);

            const QRect own = control.outlined ? control.outlined(*widget) : widget->rect();
            const QRect box(widget->mapTo(&window, own.topLeft()), own.size());
            const QColor background = appearance.palette.color(QPalette::Window);
            EXPECT_GE(edgeContrast(picture, box, background), 3.0)
                << "outline at " << box.x() << "," << box.y() << " " << box.width() << "x"
                << box.height();
        }
    }
}

// A list's own check boxes sit on the list's background.
TEST_F(ControlOutlineStyleTests, AnItemViewsCheckBoxStandsOutFromTheList) {
    for (const Appearance& appearance : appearances()) {
        SCOPED_TRACE(appearance.name);
        QListWidget list;
        list.setStyle(&style);
        list.viewport()->setStyle(&style);
        list.setPalette(appearance.palette);
        list.setFrameShape(QFrame::NoFrame);
        auto* item = new QListWidgetItem(QStringLiteral("Office VPN"), &list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        list.resize(200, 60);
        list.doItemsLayout();
        const QImage picture = list.grab().toImage();
        const QColor background = appearance.palette.color(QPalette::Base);

        // The box's outline: the first pixel from the row's leading edge that is not the list's.
        const QRect row = list.visualItemRect(item);
        const int y = row.center().y();
        int x = row.left();
        while (x < row.right() && picture.pixelColor(x, y) == background)
            ++x;
        ASSERT_LT(x, row.right());
        const double outline =
            std::max(colors::contrastRatio(picture.pixelColor(x, y), background),
                     colors::contrastRatio(picture.pixelColor(x + 1, y), background));
        EXPECT_GE(outline, 3.0) << "at " << x << "," << y;
    }
}

// The profile list draws each row's check box itself, on the list's background.
TEST_F(ControlOutlineStyleTests, AProfileRowsCheckBoxStandsOutFromTheList) {
    for (const Appearance& appearance : appearances()) {
        for (const bool selected : {false, true}) {
            SCOPED_TRACE(std::string(appearance.name) + (selected ? " selected" : ""));
            SidebarProfile item;
            item.profile.id = QUuid::createUuid();
            item.profile.name = QStringLiteral("Office VPN");
            item.enabled = false;
            item.canToggle = true;
            const ProfileRowView row(item);
            QWidget list;
            list.setStyle(&style);
            list.setPalette(appearance.palette);
            QStyleOptionViewItem option;
            option.initFrom(&list);
            option.rect = QRect(0, 0, 260, ProfileRowView::rowHeight(list.font()));
            if (selected)
                option.state |= QStyle::State_Selected;
            const QColor background =
                appearance.palette.color(selected ? QPalette::Highlight : QPalette::Base);

            QImage picture(option.rect.size(), QImage::Format_RGB32);
            picture.fill(background);
            QPainter painter(&picture);
            row.paint(&painter, option, &list, false);
            painter.end();

            const QRect box = row.geometry(option, &list).checkbox;
            EXPECT_GE(edgeContrast(picture, box, background), 3.0);
        }
    }
}

// The status menu's on/off switch is drawn in code, on the menu: its track must show where it
// is when off as much as when filled with the accent.
TEST_F(ControlOutlineStyleTests, TheMenuSwitchStandsOutFromTheMenuOffAndOn) {
    for (const Appearance& appearance : appearances()) {
        for (const bool on : {false, true}) {
            SCOPED_TRACE(std::string(appearance.name) + (on ? " on" : " off"));
            QMenu menu;
            menu.setStyle(&style);
            menu.setPalette(appearance.palette);
            auto* row = new QWidget();
            auto* layout = new QHBoxLayout(row);
            layout->setContentsMargins(12, 8, 12, 8);
            auto* toggle = new MenuSwitch();
            toggle->setOn(on);
            layout->addWidget(toggle);
            auto* action = new QWidgetAction(&menu);
            action->setDefaultWidget(row);
            menu.addAction(action);
            menu.resize(menu.sizeHint().expandedTo(QSize(120, 0)));
            const QImage picture = menu.grab().toImage();
            ASSERT_EQ(picture.devicePixelRatio(), 1.0);

            const QRect box(toggle->mapTo(&menu, QPoint(0, 0)), toggle->size());
            // The menu itself, beside the switch.
            const QColor background = picture.pixelColor(box.left() - 4, box.center().y());
            // Across the track's edges away from the knob (which is white and may stand out on
            // its own): its top and bottom where they are straight, between the knob and the
            // track's round end, and that end.
            const int x = box.center().x() + (on ? -4 : 4);
            const int end = on ? box.left() : box.right();
            const int inwards = on ? 1 : -1;
            double top = 1;
            double bottom = 1;
            double side = 1;
            for (int offset = -2; offset <= 2; ++offset) {
                top = std::max(top, colors::contrastRatio(picture.pixelColor(x, box.top() + offset),
                                                          background));
                bottom =
                    std::max(bottom, colors::contrastRatio(
                                         picture.pixelColor(x, box.bottom() - offset), background));
                side =
                    std::max(side, colors::contrastRatio(
                                       picture.pixelColor(end + inwards * offset, box.center().y()),
                                       background));
            }
            EXPECT_GE(top, 3.0) << "background " << background.name().toStdString();
            EXPECT_GE(bottom, 3.0);
            EXPECT_GE(side, 3.0);
        }
    }
}

TEST(ControlOutlineColorTests, AnOutlineIsTheNearestColourWithTheContrastAsked) {
    struct Case {
        QColor background;
        double ratio;
    };
    const Case cases[] = {{QColor(239, 239, 239), 3.0}, {QColor(44, 44, 46), 3.0},
                          {QColor(30, 30, 32), 3.6},    {QColor(0, 122, 255), 3.6},
                          {QColor(255, 255, 255), 4.5}, {QColor(0, 0, 0), 3.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.background.name().toStdString());
        const QColor outline = colors::outlineAgainst(c.background, c.ratio);
        EXPECT_GE(colors::contrastRatio(outline, c.background), c.ratio);
        // One step closer to the background would be too little.
        const QColor closer((outline.red() * 15 + c.background.red()) / 16,
                            (outline.green() * 15 + c.background.green()) / 16,
                            (outline.blue() * 15 + c.background.blue()) / 16);
        EXPECT_LT(colors::contrastRatio(closer, c.background), c.ratio);
    }
    EXPECT_NEAR(colors::contrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(colors::contrastRatio(QColor(118, 118, 118), Qt::white), 4.54, 0.01);
}

} // namespace
} // namespace nimbrel
