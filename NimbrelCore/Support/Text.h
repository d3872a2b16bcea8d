#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace nimbrel::text {

// White space and line breaks: Unicode space, line and paragraph separators, U+0009 to U+000D
// and U+0085. Used where a text may hold a pasted line (names, destination rows).
bool isWhitespaceOrNewline(char16_t c);
QString trimmedWhitespaceAndNewlines(QStringView text);

// Spaces and tabs only: Unicode space separators and U+0009. Used for numbers and ports, where
// a line break inside the field is an error rather than padding.
bool isSpaceOrTab(char16_t c);
QString trimmedSpacesAndTabs(QStringView text);

// User-perceived characters (extended grapheme clusters).
qsizetype graphemeCount(QStringView text);
QStringList graphemes(QStringView text);
// The first `count` graphemes of `text` (all of it when it has fewer).
QString graphemePrefix(QStringView text, qsizetype count);

// The key under which two texts compare equal when they differ only in letter case,
// diacritics or character width (full-width and half-width forms), independent of any locale.
QString foldKey(QStringView text);

// UUIDs in their one text form: upper-case hexadecimal, 8-4-4-4-12, no braces.
QString uuidString(const QUuid& uuid);
// Reads exactly the 8-4-4-4-12 form (either letter case). Braces, other lengths and stray
// characters give none; the nil UUID is accepted as a real value.
std::optional<QUuid> parseUuid(QStringView text);

} // namespace nimbrel::text
