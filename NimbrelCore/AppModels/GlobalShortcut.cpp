#include "NimbrelCore/AppModels/GlobalShortcut.h"

#include "NimbrelCore/Support/Localized.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <array>

namespace nimbrel {

namespace {

// Keys are named as Qt names them in a shortcut's native text (what QKeySequence shows in the
// application's menus), with Qt's own source texts in Qt's own translation context, so that the
// translation of Qt that the menus use names them here too. This library links QtCore only, so
// QKeySequence itself cannot be asked. The texts are deliberately not marked for the program's
// own translations.
constexpr const char* qtKeyContext = "QShortcut";

QString qtKeyText(const char* sourceText) {
    return QCoreApplication::translate(qtKeyContext, sourceText);
}

// Keys that Qt names by a word rather than by the character they type.
const char* qtKeyName(std::int64_t keyCode) {
    switch (keyCode) {
    case 36:
        return "Return";
    case 48:
        return "Tab";
    case 49:
        return "Space";
    case 51:
        return "Backspace"; // the key above Return, which deletes backwards
    case 117:
        return "Del";
    case 53:
        return "Esc";
    case 76:
        return "Enter";
    case 115:
        return "Home";
    case 119:
        return "End";
    case 116:
        return "PgUp";
    case 121:
        return "PgDown";
    case 123:
        return "Left";
    case 124:
        return "Right";
    case 125:
        return "Down";
    case 126:
        return "Up";
    default:
        return nullptr;
    }
}

// The number of a function key, F1 to F20, from its key code.
std::optional<int> functionKeyNumber(std::int64_t keyCode) {
    // F1 to F20 in order.
    static constexpr std::array<std::int64_t, 20> functionKeys{
        122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111, 105, 107, 113, 106, 64, 79, 80, 90,
    };
    const auto found = std::ranges::find(functionKeys, keyCode);
    if (found == functionKeys.end())
        return std::nullopt;
    return int(found - functionKeys.begin()) + 1;
}

// Keys whose short name a screen reader would not pronounce usefully.
std::optional<QString> spokenKeyName(std::int64_t keyCode) {
    switch (keyCode) {
    case 36:
        return localized("Return");
    case 48:
        return localized("Tab");
    case 49:
        return localized("Space");
    case 51:
        return localized("Backspace");
    case 117:
        return localized("Delete");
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
    if (const char* name = qtKeyName(m_keyCode))
        return qtKeyText(name);
    if (const auto number = functionKeyNumber(m_keyCode))
        return qtKeyText("F%1").arg(*number);
    if (character) {
        if (auto typed = character(m_keyCode))
            return typed->toUpper();
    }
    return localized("Key %1").arg(m_keyCode);
}

QString GlobalShortcut::displayString(const CharacterLookup& character) const {
    // Qt's order on this platform: Meta (the Super key) first, then Ctrl, Alt and Shift.
    QStringList names;
    if (m_modifiers.contains(Modifiers::command))
        names.append(qtKeyText("Meta"));
    if (m_modifiers.contains(Modifiers::control))
        names.append(qtKeyText("Ctrl"));
    if (m_modifiers.contains(Modifiers::option))
        names.append(qtKeyText("Alt"));
    if (m_modifiers.contains(Modifiers::shift))
        names.append(qtKeyText("Shift"));
    names.append(keyName(character));
    return names.join(qtKeyText("+"));
}

QString GlobalShortcut::spokenDescription(const CharacterLookup& character) const {
    // In the order they are shown, so that what is heard matches what is read.
    QStringList words;
    if (m_modifiers.contains(Modifiers::command))
        words.append(localized("Meta"));
    if (m_modifiers.contains(Modifiers::control))
        words.append(localized("Control"));
    if (m_modifiers.contains(Modifiers::option))
        words.append(localized("Alt"));
    if (m_modifiers.contains(Modifiers::shift))
        words.append(localized("Shift"));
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
