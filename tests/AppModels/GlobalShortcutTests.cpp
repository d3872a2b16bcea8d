/*
 * Tests a keyboard shortcut value made of a key code and a set of modifier bits. It can be built
 * through make() or decode(), and both drop unknown bits and then refuse what is left unless it
 * holds control, option or command. For text, displayString, keyName and spokenDescription take a
 * callback that maps a key code to the character the layout types. A key with a name of its own
 * uses that name, another key uses its character in upper case, and a key without either is shown
 * by number. Here layoutCharacter plays the layout and shortcut() builds valid values.
 */
#include "NimbrelCore/AppModels/GlobalShortcut.h"
#include "tests/support/TableTranslator.h"
#include "tests/support/TestSupport.h"

#include <QHash>

#include <vector>

using namespace nimbrel;
using Modifiers = GlobalShortcut::Modifiers;

namespace {

// A keyboard layout: the characters that a few keys type.
std::optional<QString> layoutCharacter(std::int64_t keyCode) {
    // Key 200 is left out of the table, so the tests can use it for the fallback to a number.
    static const QHash<std::int64_t, QString> characters{
        {0, QStringLiteral("a")},
        {40, QStringLiteral("k")},
        {41, QStringLiteral("\u00E9")}, // é
        {42, QStringLiteral("\u00DF")}, // ß
        // Keys with a name of their own never show their character.
        {36, QStringLiteral("\r")},
        {49, QStringLiteral(" ")},
        {105, QStringLiteral("x")},
    };
    const auto found = characters.constFind(keyCode);
    // No value means that the key types nothing on this layout, which callers turn into a text
    // such as "Key 200".
    if (found == characters.constEnd())
        return std::nullopt;
    return *found;
}

GlobalShortcut shortcut(std::int64_t keyCode, std::int64_t modifiers) {
    auto made = GlobalShortcut::make(keyCode, Modifiers{modifiers});
    EXPECT_TRUE(made.has_value()) << keyCode << " " << modifiers;
    return made.value_or(*GlobalShortcut::make(0, Modifiers::command));
}

} // namespace

TEST(GlobalShortcut, NeedsControlOptionOrCommandAndDropsUnknownModifierBits) {
    struct Case {
        std::int64_t modifiers;
        // The bits expected after masking; no value means that make() must refuse the input.
        std::optional<std::int64_t> stored;
    };
    // Control is 1, option 2, shift 4 and command 8; higher bits are unknown. They are removed
    // before the rule is applied: 24 is 16 + 8 and becomes 8, whereas 20 is 16 + 4, which leaves
    // shift alone and is refused. The largest input keeps just the four known bits, 15.
    const Case cases[] = {
        {0, std::nullopt},
        {4, std::nullopt},
        {16, std::nullopt},
        {20, std::nullopt},
        {1, 1},
        {2, 2},
        {8, 8},
        {6, 6},
        {24, 8},
        {15, 15},
        {0x7FFF'FFFF, 15},
    };
    for (const auto& c : cases) {
        const auto made = GlobalShortcut::make(-7, Modifiers{c.modifiers});
        // Asserting that both sides agree is what makes it valid to read the stored value below.
        ASSERT_EQ(made.has_value(), c.stored.has_value()) << c.modifiers;
        if (made) {
            EXPECT_EQ(made->modifiers().rawValue, *c.stored) << c.modifiers;
            EXPECT_EQ(made->keyCode(), -7); // key codes are taken as they come
        }
    }
}

TEST(GlobalShortcut, DisplaysAndSpeaksModifiersInFixedOrderBeforeTheKey) {
    struct Case {
        std::int64_t keyCode;
        std::int64_t modifiers;
        const char* display;
        const char* spoken;
    };
    // Modifiers are written Meta, Ctrl, Alt, Shift, which is not the order of their bits, as the
    // row with 15 shows. Upper-casing may lengthen a character, so ß becomes SS. Key 105 shows F13
    // although the layout offers "x" for it.
    const Case cases[] = {
        {49, 8, "Meta+Space", "Meta Space"},
        {36, 15, "Meta+Ctrl+Alt+Shift+Return", "Meta Control Alt Shift Return"},
        {40, 6, "Alt+Shift+K", "Alt Shift K"},
        {0, 9, "Meta+Ctrl+A", "Meta Control A"},
        {41, 2, "Alt+\u00C9", "Alt \u00C9"},
        {42, 1, "Ctrl+SS", "Control SS"},
        {200, 1, "Ctrl+Key 200", "Control Key 200"},
        {105, 8, "Meta+F13", "Meta F13"},
        {53, 12, "Meta+Shift+Esc", "Meta Shift Escape"},
        {51, 1, "Ctrl+Backspace", "Control Backspace"},
        {117, 3, "Ctrl+Alt+Del", "Control Alt Delete"},
    };
    for (const auto& c : cases) {
        const GlobalShortcut s = shortcut(c.keyCode, c.modifiers);
        EXPECT_EQ(s.displayString(layoutCharacter), QString::fromUtf8(c.display)) << c.keyCode;
        EXPECT_EQ(s.spokenDescription(layoutCharacter), QString::fromUtf8(c.spoken)) << c.keyCode;
    }
}

TEST(GlobalShortcut, NamesSpecialKeysAsQtDoesAndSpeaksTheirNames) {
    struct Case {
        std::int64_t keyCode;
        const char* name;
        const char* spoken;
    };
    // The shown and spoken names differ where the short form would be read out badly, for example
    // PgUp and "Page Up", or Left and "Left Arrow".
    const Case cases[] = {
        {36, "Return", "Return"},     {48, "Tab", "Tab"},          {51, "Backspace", "Backspace"},
        {117, "Del", "Delete"},       {53, "Esc", "Escape"},       {76, "Enter", "Enter"},
        {115, "Home", "Home"},        {119, "End", "End"},         {116, "PgUp", "Page Up"},
        {121, "PgDown", "Page Down"}, {123, "Left", "Left Arrow"}, {124, "Right", "Right Arrow"},
        {125, "Down", "Down Arrow"},  {126, "Up", "Up Arrow"},     {49, "Space", "Space"},
    };
    for (const auto& c : cases) {
        // Modifier 2 reads "Alt" in both forms, so the expected texts below differ just in the
        // separator and the key name.
        const GlobalShortcut s = shortcut(c.keyCode, 2);
        EXPECT_EQ(s.keyName(layoutCharacter), QString::fromUtf8(c.name)) << c.keyCode;
        EXPECT_EQ(s.displayString(layoutCharacter),
                  QStringLiteral("Alt+") + QString::fromUtf8(c.name))
            << c.keyCode;
        EXPECT_EQ(s.spokenDescription(layoutCharacter),
                  QStringLiteral("Alt ") + QString::fromUtf8(c.spoken))
            << c.keyCode;
    }
}

TEST(GlobalShortcut, NamesFunctionKeysFromF1ToF20) {
    // The codes follow no numeric pattern, so the position in this list supplies the number: index
    // 0 is F1, index 12 holds 105 and is F13, and index 19 is F20.
    const std::vector<std::int64_t> keyCodes{122, 120, 99,  118, 96,  97,  98, 100, 101, 109,
                                             103, 111, 105, 107, 113, 106, 64, 79,  80,  90};
    for (std::size_t i = 0; i < keyCodes.size(); ++i) {
        const GlobalShortcut s = shortcut(keyCodes[i], 8);
        const QString name = QStringLiteral("F") + QString::number(i + 1);
        EXPECT_EQ(s.keyName(layoutCharacter), name) << keyCodes[i];
        EXPECT_EQ(s.spokenDescription(layoutCharacter), QStringLiteral("Meta ") + name);
    }
}

TEST(GlobalShortcut, WithoutALayoutKeysAreNamedByNumber) {
    const GlobalShortcut s = shortcut(40, 8);
    // An empty callback must be treated like one that returns nothing. Calling it unchecked would
    // throw.
    EXPECT_EQ(s.displayString({}), QStringLiteral("Meta+Key 40"));
    EXPECT_EQ(s.displayString([](std::int64_t) { return std::optional<QString>(); }),
              QStringLiteral("Meta+Key 40"));
    EXPECT_EQ(s.spokenDescription({}), QStringLiteral("Meta Key 40"));
}

// The shown names come from Qt's translation (as the menus' names do), the spoken words from
// the program's own.
TEST(GlobalShortcut, ShownKeyNamesFollowQtsTranslation) {
    // The plus sign is translated as well, so the spaces around it in the expected texts come from
    // this table. "F%1" is a pattern whose placeholder takes the function key's number.
    const test::TableTranslator qt("QShortcut", {{"Ctrl", u"Strg"_qs},
                                                 {"Alt", u"Alt"_qs},
                                                 {"Shift", u"Umschalt"_qs},
                                                 {"Meta", u"Meta"_qs},
                                                 {"+", u" + "_qs},
                                                 {"Del", u"Entf"_qs},
                                                 {"Backspace", u"R\u00FCcktaste"_qs},
                                                 {"Space", u"Leertaste"_qs},
                                                 {"F%1", u"Funktion %1"_qs}});
    struct Case {
        std::int64_t keyCode;
        std::int64_t modifiers;
        const char16_t* display;
        const char16_t* spoken;
    };
    // Spoken words stay English because the table covers Qt's texts alone. Function keys are the
    // exception: their spoken form reuses the translated name, giving "Control Funktion 13". "Key
    // 200" has no entry and stays as it is in both columns.
    const Case cases[] = {
        {117, 3, u"Strg + Alt + Entf", u"Control Alt Delete"},
        {51, 5, u"Strg + Umschalt + R\u00FCcktaste", u"Control Shift Backspace"},
        {49, 8, u"Meta + Leertaste", u"Meta Space"},
        {105, 1, u"Strg + Funktion 13", u"Control Funktion 13"},
        {40, 2, u"Alt + K", u"Alt K"},
        {200, 1, u"Strg + Key 200", u"Control Key 200"},
    };
    for (const auto& c : cases) {
        const GlobalShortcut s = shortcut(c.keyCode, c.modifiers);
        EXPECT_EQ(s.displayString(layoutCharacter), QString::fromUtf16(c.display)) << c.keyCode;
        EXPECT_EQ(s.spokenDescription(layoutCharacter), QString::fromUtf16(c.spoken)) << c.keyCode;
    }
}

TEST(GlobalShortcut, EncodesKeyCodeAndModifiers) {
    // 24 has already been reduced to 8 when the shortcut was made, so the JSON holds 8. Comparing
    // bytes also pins the order of the keys and the absence of spaces.
    const auto data = encodeJson(shortcut(49, 24));
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(*data, QByteArray(R"({"keyCode":49,"modifiers":8})"));
    EXPECT_EQ(GlobalShortcut::decode(*data), shortcut(49, 8));
}

TEST(GlobalShortcut, DecodingAppliesTheModifierRule) {
    struct Case {
        const char* json;
        std::optional<std::int64_t> modifiers; // of the decoded shortcut
        // The defaults let rows that decode successfully leave out the error columns, which are
        // not looked at for them.
        JsonError::Kind kind = JsonError::Kind::dataCorrupted;
        const char* path = "";
    };
    using Kind = JsonError::Kind;
    // Unknown bits and extra keys are tolerated, but 48 is 32 + 16 and leaves nothing, so it is
    // refused like 0. The path tells where the error lies: a bad value names its key, while a
    // missing key, a wrong top-level type and broken JSON are reported at the root with an empty
    // path. Neither the text "8" nor the fraction 36.5 is converted to an integer.
    const Case cases[] = {
        {R"({"keyCode":36,"modifiers":6})", 6},
        {R"({"keyCode":36,"modifiers":24,"extra":true})", 8},
        {R"({"keyCode":36,"modifiers":4})", std::nullopt, Kind::dataCorrupted, "modifiers"},
        {R"({"keyCode":36,"modifiers":0})", std::nullopt, Kind::dataCorrupted, "modifiers"},
        {R"({"keyCode":36,"modifiers":48})", std::nullopt, Kind::dataCorrupted, "modifiers"},
        {R"({"modifiers":8})", std::nullopt, Kind::keyNotFound, ""},
        {R"({"keyCode":36})", std::nullopt, Kind::keyNotFound, ""},
        {R"({"keyCode":36,"modifiers":"8"})", std::nullopt, Kind::typeMismatch, "modifiers"},
        {R"({"keyCode":36.5,"modifiers":8})", std::nullopt, Kind::typeMismatch, "keyCode"},
        {R"([36,8])", std::nullopt, Kind::typeMismatch, ""},
        {R"({"keyCode":36,)", std::nullopt, Kind::dataCorrupted, ""},
    };
    for (const auto& c : cases) {
        const auto decoded = GlobalShortcut::decode(QByteArray(c.json));
        ASSERT_EQ(decoded.has_value(), c.modifiers.has_value()) << c.json;
        if (decoded) {
            EXPECT_EQ(decoded->keyCode(), 36);
            EXPECT_EQ(decoded->modifiers().rawValue, *c.modifiers) << c.json;
            // An error exists just for the refused rows, so the accepted ones must not reach the
            // checks below.
            continue;
        }
        EXPECT_EQ(decoded.error().kind, c.kind) << c.json;
        EXPECT_EQ(decoded.error().codingPath, QString::fromUtf8(c.path)) << c.json;
    }
    // The message for a shortcut with shift alone is pinned separately, as the table compares just
    // the kind and the path.
    const auto shiftOnly = GlobalShortcut::decode(R"({"keyCode":36,"modifiers":4})");
    ASSERT_FALSE(shiftOnly.has_value());
    EXPECT_EQ(shiftOnly.error().message,
              QStringLiteral("A shortcut needs a modifier other than Shift"));
}

TEST(GlobalShortcut, ModifiersCompareAndHashByRawValue) {
    // Control and command combine as 1 | 8 = 9.
    EXPECT_EQ(Modifiers::control | Modifiers::command, Modifiers{9});
    EXPECT_NE(Modifiers::option, Modifiers::shift);
    // Equal values must hash equally, or lookups in a QHash keyed by modifiers would miss.
    EXPECT_EQ(qHash(Modifiers{9}), qHash(Modifiers::control | Modifiers::command));
    EXPECT_EQ(shortcut(40, 9), shortcut(40, 9));
    EXPECT_NE(shortcut(40, 9), shortcut(40, 8));
    EXPECT_NE(shortcut(40, 9), shortcut(41, 9));
}
