#pragma once

#include <QString>

class QWidget;

namespace nimbrel {

// How assistive technologies see a few of the welcome window's widgets, which Qt cannot say
// by itself: a row that is one element with a label and a value (its own children are not
// elements of their own), and decoration that they skip.
namespace welcomeAccessibility {

// `widget` is one element named `label`, valued `value`; its children are left out.
void makeSingleElement(QWidget* widget, const QString& label, const QString& value = {});
// `widget` is a heading named by its text.
void makeHeading(QWidget* widget, const QString& text);
// `widget` is decoration: left out, with its children.
void makeDecorative(QWidget* widget);

} // namespace welcomeAccessibility

} // namespace nimbrel
