#include "NimbrelCore/AppModels/GlobalShortcut.h"

#include "NimbrelCore/Support/Localized.h"

#include <QHash>
#include <QStringList>

#include <array>

namespace nimbrel {

namespace {

constexpr std::int64_t spaceKeyCode = 49;

// Keys shown by a symbol rather than by the character they type; the same in every language.
const QHash<std::int64_t, QString>& keySymbols() {
    static const QHash<std::int64_t, QString> symbols = [] {
        QHash<std::int64_t, QString> table{
            {36, QStringLiteral("\u21A9")},  // Return ↩
            {48, QStringLiteral("\u21E5")},  // Tab ⇥
            {51, QStringLiteral("\u232B")},  // Delete ⌫
            {117, QStringLiteral("\u2326")}, // Forward Delete ⌦
            {53, QStringLiteral("\u238B")},  // Escape ⎋
            {76, QStringLiteral("\u2324")},  // Enter ⌤
            {115, QStringLiteral("\u2196")}, // Home ↖
            {119, QStringLiteral("\u2198")}, // End ↘
            {116, QStringLiteral("\u21DE")}, // Page Up ⇞
            {121, QStringLiteral("\u21DF")}, // Page Down ⇟
            {123, QStringLiteral("\u2190")}, // Left Arrow ←
            {124, QStringLiteral("\u2192")}, // Right Arrow →
            {125, QStringLiteral("\u2193")}, // Down Arrow ↓
            {126, QStringLiteral("\u2191")}, // Up Arrow ↑
        };
        // F1 to F20 in order.
        constexpr std::array<std::int64_t, 20> functionKeys{
            122, 120, 99,  118, 96,  97,  98, 100, 101, 109,
            103, 111, 105, 107, 113, 106, 64, 79,  80,  90,
        };
        for (std::size_t i = 0; i < functionKeys.size(); ++i)
            table.insert(functionKeys[i], QStringLiteral("F") + QString::number(i + 1));
        return table;
    }();
    return symbols;
}

// Keys whose symbol a screen reader would not pronounce usefully.
std::optional<QString> spokenKeyName(std::int64_t keyCode) {
    switch (keyCode) {
    case 36:
        return localized("Return");
    case 48:
        return localized("Tab");
    case 49:
        return localized("Space");
    case 51:
        return localized("Delete");
    case 117:
        return localized("Forward Delete");
    case 53:
        return localized("Escape");
    case 76:
        return localized("Enter");
    case 115:
        return localized("Home");
    case 119:
        return localized("End");
    case 116:
        return localized("Page Up");
    case 121:
        return localized("Page Down");
    case 123:
        return localized("Left Arrow");
    case 124:
        return localized("Right Arrow");
    case 125:
        return localized("Down Arrow");
    case 126:
        return localized("Up Arrow");
    default:
        return std::nullopt;
    }
}

const QString keyCodeKey = QStringLiteral("keyCode");
const QString modifiersKey = QStringLiteral("modifiers");

} // namespace

std::optional<GlobalShortcut> GlobalShortcut::make(std::int64_t keyCode, Modifiers modifiers) {
    if (!modifiers.intersects(Modifiers::control | Modifiers::option | Modifiers::command))
        return std::nullopt;
    return GlobalShortcut(keyCode, modifiers & Modifiers::all);
}

QString GlobalShortcut::keyName(const CharacterLookup& character) const {
    if (m_keyCode == spaceKeyCode)
        return localized("Space");
    const auto symbol = keySymbols().constFind(m_keyCode);
    if (symbol != keySymbols().constEnd())
        return *symbol;
    if (character) {
        if (auto typed = character(m_keyCode))
            return typed->toUpper();
    }
    return localized("Key %1").arg(m_keyCode);
}

QString GlobalShortcut::displayString(const CharacterLookup& character) const {
    QString text;
    if (m_modifiers.contains(Modifiers::control))
        text += QStringLiteral("\u2303"); // ⌃
    if (m_modifiers.contains(Modifiers::option))
        text += QStringLiteral("\u2325"); // ⌥
    if (m_modifiers.contains(Modifiers::shift))
        text += QStringLiteral("\u21E7"); // ⇧
    if (m_modifiers.contains(Modifiers::command))
        text += QStringLiteral("\u2318"); // ⌘
    return text + keyName(character);
}

QString GlobalShortcut::spokenDescription(const CharacterLookup& character) const {
    QStringList words;
    if (m_modifiers.contains(Modifiers::control))
        words.append(localized("Control"));
    if (m_modifiers.contains(Modifiers::option))
        words.append(localized("Option"));
    if (m_modifiers.contains(Modifiers::shift))
        words.append(localized("Shift"));
    if (m_modifiers.contains(Modifiers::command))
        words.append(localized("Command"));
    words.append(spokenKeyName(m_keyCode).value_or(keyName(character)));
    return words.join(QLatin1Char(' '));
}

std::optional<GlobalShortcut> GlobalShortcut::readJson(JsonReader& reader) {
    const auto keyCode = reader.integer<std::int64_t>(keyCodeKey);
    const auto modifiers = reader.integer<std::int64_t>(modifiersKey);
    if (!reader.ok())
        return std::nullopt;
    auto shortcut = make(keyCode, Modifiers{modifiers});
    if (!shortcut)
        reader.member(modifiersKey)
            .failCorrupted(QStringLiteral("A shortcut needs a modifier other than Shift"));
    return shortcut;
}

QJsonValue GlobalShortcut::toJson() const {
    return QJsonObject{{keyCodeKey, qint64(m_keyCode)},
                       {modifiersKey, qint64(m_modifiers.rawValue)}};
}

JsonResult<GlobalShortcut> GlobalShortcut::decode(const QByteArray& data) {
    auto value = JsonReader::parse(data);
    if (!value)
        return std::unexpected(value.error());
    JsonReader reader(*value);
    auto shortcut = readJson(reader);
    if (!reader.ok())
        return std::unexpected(*reader.error());
    return *shortcut;
}

} // namespace nimbrel
