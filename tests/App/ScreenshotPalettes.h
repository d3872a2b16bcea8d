#pragma once

// The light and dark palettes the screenshot programs draw the windows in, so that every
// screenshot of the application shows the same two appearances.

#include "Nimbrel/Common/ControlOutlineStyle.h"

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QString>
#include <QStyle>
#include <QStyleFactory>

namespace nimbrel::test {

// A desktop's dark palette (Qt has no dark mode of its own on X11).
inline QPalette screenshotDarkPalette() {
    QPalette palette;
    const QColor window(44, 44, 46);
    const QColor text(236, 236, 236);
    const QColor disabledText(130, 130, 130);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, QColor(30, 30, 32));
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Button, QColor(58, 58, 60));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Light, QColor(80, 80, 82));
    palette.setColor(QPalette::Midlight, QColor(66, 66, 68));
    palette.setColor(QPalette::Mid, QColor(40, 40, 42));
    palette.setColor(QPalette::Dark, QColor(20, 20, 22));
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::Highlight, QColor(10, 132, 255));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, window);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, disabledText);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabledText);
    return palette;
}

// The style's own light palette with the accent colour of the dark one.
inline QPalette screenshotLightPalette() {
    QPalette palette = QApplication::style()->standardPalette();
    palette.setColor(QPalette::Highlight, QColor(0, 122, 255));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    return palette;
}

// Draws with the Fusion style, as the application does, in the appearance
// NIMBREL_SCREENSHOT_APPEARANCE names ("dark", or "light" by default) and returns that name.
inline QString applyScreenshotAppearance() {
    const QString appearance = qEnvironmentVariable("NIMBREL_SCREENSHOT_APPEARANCE", "light");
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // The application's outlines over it, as the application draws.
    ControlOutlineStyle::install();
    QApplication::setPalette(appearance == QLatin1String("dark") ? screenshotDarkPalette()
                                                                 : screenshotLightPalette());
    return appearance;
}

} // namespace nimbrel::test
