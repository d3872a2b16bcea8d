// An alert shows the icon of its style: the warning sign only where it warns.

#include "Nimbrel/Common/Alerts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

TEST(AlertIconTests, EachStyleShowsItsIcon) {
    const std::pair<Alert::Style, QMessageBox::Icon> cases[] = {
        {Alert::Style::warning, QMessageBox::Warning},
        {Alert::Style::information, QMessageBox::Information},
    };
    QWidget window;
    window.show();
    MessageBoxAlerts alerts;
    for (const auto& [style, icon] : cases) {
        Alert alert{QStringLiteral("You\u2019re up to date!"), QStringLiteral("Nimbrel 1.0"), {}};
        alert.style = style;
        alerts.presentSheet(&window, alert, {});
        const QPointer<QMessageBox> box = window.findChild<QMessageBox*>();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->icon(), icon) << int(style);
        box->buttons().front()->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(box.isNull());
    }
    // An alert that does not say otherwise warns.
    EXPECT_EQ(Alert().style, Alert::Style::warning);
}

} // namespace
} // namespace nimbrel
