#pragma once

#include "NimbrelCore/Support/Json.h"

#include <QHashFunctions>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace nimbrel {

// The one system-wide key combination that toggles conditioning: a virtual key code and the
// modifier keys held with it.
//
// Key codes keep one numbering everywhere (Space 49, Return 36, Escape 53, ...), the one the
// stored form and the texts below use; the application's hot-key layer translates the keys of
// the window system into it. Modifiers: control is Ctrl, option is Alt, shift is Shift and
// command is Super.
//
// Every shortcut holds at least one of control, option and command, and no modifier bit beyond
// the four known ones: Shift alone, or no modifier, would fire while the user types.
class GlobalShortcut {
public:
    // A set of modifier flags over its raw value.
    struct Modifiers {
        std::int64_t rawValue = 0;

        static const Modifiers control;
        static const Modifiers option;
        static const Modifiers shift;
        static const Modifiers command;
        // The four known flags together.
        static const Modifiers all;

        constexpr bool contains(Modifiers flags) const {
            return (rawValue & flags.rawValue) == flags.rawValue;
        }
        constexpr bool intersects(Modifiers flags) const {
            return (rawValue & flags.rawValue) != 0;
        }
        constexpr Modifiers operator|(Modifiers other) const {
            return Modifiers{rawValue | other.rawValue};
        }
        constexpr Modifiers operator&(Modifiers other) const {
            return Modifiers{rawValue & other.rawValue};
        }

        friend bool operator==(const Modifiers&, const Modifiers&) = default;
    };

    // Keys that the shortcut recorder treats specially.
    struct KeyCode {
        static constexpr std::int64_t escape = 53;         // cancels recording
        static constexpr std::int64_t deleteKey = 51;      // clears the shortcut
        static constexpr std::int64_t forwardDelete = 117; // clears the shortcut
    };

    // The character that the current keyboard layout produces for a key code, if any.
    using CharacterLookup = std::function<std::optional<QString>(std::int64_t keyCode)>;

    // None unless `modifiers` holds control, option or command; bits beyond the four known
    // modifiers are dropped.
    static std::optional<GlobalShortcut> make(std::int64_t keyCode, Modifiers modifiers);

    std::int64_t keyCode() const { return m_keyCode; }
    Modifiers modifiers() const { return m_modifiers; }

    // The texts name keys as the application's menus do on this desktop (Qt's native key text,
    // in Qt's own translation).
    //
    // The key alone: Qt's name for it ("Return", "Backspace", "Del", "Esc", "PgUp", "Left",
    // "F13"), else the layout's character in upper case, else "Key 200".
    QString keyName(const CharacterLookup& character) const;
    // The modifier names in Qt's order, Meta (command), Ctrl, Alt (option), Shift, then the key
    // name, joined with "+": "Ctrl+Alt+Shift+K".
    QString displayString(const CharacterLookup& character) const;
    // For accessibility, words joined by spaces, in the shown order: "Meta Control Alt Shift
    // Return".
    QString spokenDescription(const CharacterLookup& character) const;

    // {"keyCode": 49, "modifiers": 8}. Modifiers without control, option or command fail the
    // decode; unknown modifier bits are dropped.
    static std::optional<GlobalShortcut> readJson(JsonReader& reader);
    QJsonValue toJson() const;
    // The stored form as bytes.
    static JsonResult<GlobalShortcut> decode(const QByteArray& data);

    friend bool operator==(const GlobalShortcut&, const GlobalShortcut&) = default;

private:
    GlobalShortcut(std::int64_t keyCode, Modifiers modifiers)
        : m_keyCode(keyCode), m_modifiers(modifiers) {}

    std::int64_t m_keyCode = 0;
    Modifiers m_modifiers;
};

inline constexpr GlobalShortcut::Modifiers GlobalShortcut::Modifiers::control{1};
inline constexpr GlobalShortcut::Modifiers GlobalShortcut::Modifiers::option{2};
inline constexpr GlobalShortcut::Modifiers GlobalShortcut::Modifiers::shift{4};
inline constexpr GlobalShortcut::Modifiers GlobalShortcut::Modifiers::command{8};
inline constexpr GlobalShortcut::Modifiers GlobalShortcut::Modifiers::all{15};

inline size_t qHash(const GlobalShortcut::Modifiers& modifiers, size_t seed = 0) {
    return ::qHash(modifiers.rawValue, seed);
}

} // namespace nimbrel
