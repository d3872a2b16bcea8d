#include "NimbrelCore/Support/Text.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>
#include <cstdint>

#include <unicode/unistr.h>

namespace nimbrel::text {

namespace {

template <typename Predicate> QString trimmed(QStringView text, Predicate keep) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && !keep(text[begin].unicode()))
        ++begin;
    while (end > begin && !keep(text[end - 1].unicode()))
        --end;
    return text.sliced(begin, end - begin).toString();
}

bool isSpaceSeparator(char16_t c) {
    return QChar::category(char32_t(c)) == QChar::Separator_Space;
}

} // namespace

bool isWhitespaceOrNewline(char16_t c) {
    // In ASCII only the space is a separator; asking for the category of every character that
    // ends an address or a name (a profiles file has thousands) costs a call each.
    if (c < 0x80)
        return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c == 0x85)
        return true;
    switch (QChar::category(char32_t(c))) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

QString trimmedWhitespaceAndNewlines(QStringView text) {
    return trimmed(text, [](char16_t c) { return !isWhitespaceOrNewline(c); });
}

bool isSpaceOrTab(char16_t c) {
    return c == 0x09 || isSpaceSeparator(c);
}

QString trimmedSpacesAndTabs(QStringView text) {
    return trimmed(text, [](char16_t c) { return !isSpaceOrTab(c); });
}

QStringList graphemes(QStringView text) {
    QStringList result;
    if (text.isEmpty())
        return result;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype start = 0;
    while (true) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            break;
        if (next > start)
            result.append(text.sliced(start, next - start).toString());
        start = next;
    }
    return result;
}

qsizetype graphemeCount(QStringView text) {
    // Printable ASCII joins with nothing on either side: one character a code unit. Most names
    // are such, and asking the boundary finder costs more than the rest of checking a profile.
    if (std::ranges::all_of(text,
                            [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; }))
        return text.size();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype count = 0;
    qsizetype position = 0;
    while ((position = finder.toNextBoundary()) > 0)
        ++count;
    return count;
}

QString graphemePrefix(QStringView text, qsizetype count) {
    if (count <= 0 || text.isEmpty())
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype end = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            break;
        end = next;
    }
    return text.first(end).toString();
}

QString foldKey(QStringView text) {
    // Width: the compatibility form of the half-width and full-width block (and the ideographic
    // space) is the ordinary character; other compatibility mappings (ligatures, superscripts)
    // are not width differences and stay.
    QString widthFolded;
    widthFolded.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0xFF00 && u <= 0xFFEF) || u == 0x3000)
            widthFolded += QString(c).normalized(QString::NormalizationForm_KC);
        else
            widthFolded += c;
    }
    // Diacritics: decompose and drop the combining marks.
    const QString decomposed = widthFolded.normalized(QString::NormalizationForm_D);
    QString stripped;
    stripped.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing)
            stripped += c;
    }
    // Full case folding, so that "ß" and "SS" meet (QString folds one code unit at a time).
    icu::UnicodeString folded(reinterpret_cast<const UChar*>(stripped.utf16()),
                              static_cast<int32_t>(stripped.size()));
    folded.foldCase();
    return QString(reinterpret_cast<const QChar*>(folded.getBuffer()), folded.length())
        .normalized(QString::NormalizationForm_C);
}

QString uuidString(const QUuid& uuid) {
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parseUuid(QStringView text) {
    if (text.size() != 36)
        return std::nullopt;
    // The digits, read as they are checked: every profile has a UUID, and QUuid's own reading
    // first converts the text and looks for braces.
    std::array<std::uint8_t, 16> bytes{};
    std::size_t digits = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphenPlace) {
            if (c != u'-')
                return std::nullopt;
            continue;
        }
        int value = 0;
        if (c >= u'0' && c <= u'9')
            value = c - u'0';
        else if (c >= u'a' && c <= u'f')
            value = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            value = c - u'A' + 10;
        else
            return std::nullopt;
        bytes[digits / 2] = static_cast<std::uint8_t>(bytes[digits / 2] << 4 | value);
        ++digits;
    }
    return QUuid::fromRfc4122(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
}

} // namespace nimbrel::text
