#pragma once

// Spacings and the note style that both settings panes share.

#include <QString>

class QLabel;

namespace nimbrel::settingsStyle {

// Vertical space between the rows of a pane.
inline constexpr int groupSpacing = 16;
// Vertical space between the items stacked in one row.
inline constexpr int itemSpacing = 6;
// The leading inset that lines a note or button up with a checkbox's title.
inline constexpr int checkboxTitleInset = 20;

// A note or caption: smaller text in the secondary colour, wrapping onto as many lines as it
// needs. Plain text, never markup.
QLabel* note(const QString& text = QString());

} // namespace nimbrel::settingsStyle
