#include "Nimbrel/Common/AboutBox.h"

#include <QApplication>
#include <QMessageBox>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

QList<QMessageBox*> aboutBoxes() {
    QList<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->windowTitle() == QStringLiteral("About Nimbrel"))
            boxes.append(box);
    }
    return boxes;
}

// The status menu and the main menu both show it: asking again brings the same box forward.
TEST(AboutBoxTests, OneBoxWithTheApplicationsVersion) {
    const QString previous = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QStringLiteral("2.5"));
    showAboutBox();
    showAboutBox();
    const QList<QMessageBox*> boxes = aboutBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes.front()->isVisible());
    EXPECT_EQ(boxes.front()->text(), QStringLiteral("Nimbrel 2.5"));
    boxes.front()->close();
    QCoreApplication::setApplicationVersion(previous);
}

} // namespace
} // namespace nimbrel
