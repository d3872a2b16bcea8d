/*
 * Builds the label used for notes; it is created without a parent, so the caller must put it in a
 * layout or own it.
 */
#include "Nimbrel/Settings/SettingsStyle.h"

#include "Nimbrel/Common/Colors.h"
#include "Nimbrel/Common/TextStyles.h"

#include <QLabel>

namespace nimbrel::settingsStyle {

QLabel* note(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(textStyles::callout(label->font()));
    colors::setTextColor(label, colors::secondaryLabel(label->palette()));
    return label;
}

} // namespace nimbrel::settingsStyle
