#include "NimbrelCore/AppModels/GlobalShortcut.h"
#include "tests/support/TestSupport.h"

#include <QHash>

#include <vector>

using namespace nimbrel;
using Modifiers = GlobalShortcut::Modifiers;

namespace {

// A keyboard layout: the characters that a few keys type.
std::optional<QString> layoutCharacter(std::int64_t keyCode) {
    static const QHash<std::int64_t, QString> characters{
        {0, QStringLiteral("a")},
        {40, QStringLiteral("k")},
        {41, QStringLiteral("\u00E9")}, // é
        {42, QStringLiteral("\u00DF")}, // ß
        // Keys with a symbol or name of their own never show their character.
        {36, QStringLiteral("\r")},
        {49, QStringLiteral(" ")},
        {105, QStringLiteral("x")},
    };
    const auto found = characters.constFind(keyCode);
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
        std::optional<std::int64_t> stored;
    };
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
    const Case cases[] = {
        {49, 8, "⌘Space", "Command Space"},
        {36, 15, "⌃⌥⇧⌘↩", "Control Option Shift Command Return"},
        {40, 6, "⌥⇧K", "Option Shift K"},
        {0, 9, "⌃⌘A", "Control Command A"},
        {41, 2, "⌥\u00C9", "Option \u00C9"},
        {42, 1, "⌃SS", "Control SS"},
        {200, 1, "⌃Key 200", "Control Key 200"},
        {105, 8, "⌘F13", "Command F13"},
        {53, 12, "⇧⌘⎋", "Shift Command Escape"},
    };
    for (const auto& c : cases) {
        const GlobalShortcut s = shortcut(c.keyCode, c.modifiers);
        EXPECT_EQ(s.displayString(layoutCharacter), QString::fromUtf8(c.display)) << c.keyCode;
        EXPECT_EQ(s.spokenDescription(layoutCharacter), QString::fromUtf8(c.spoken)) << c.keyCode;
    }
}

TEST(GlobalShortcut, NamesSpecialKeysBySymbolAndSpeaksTheirNames) {
    struct Case {
        std::int64_t keyCode;
        const char* symbol;
        const char* spoken;
    };
    const Case cases[] = {
        {36, "↩", "Return"},          {48, "⇥", "Tab"},         {51, "⌫", "Delete"},
        {117, "⌦", "Forward Delete"}, {53, "⎋", "Escape"},      {76, "⌤", "Enter"},
        {115, "↖", "Home"},           {119, "↘", "End"},        {116, "⇞", "Page Up"},
        {121, "⇟", "Page Down"},      {123, "←", "Left Arrow"}, {124, "→", "Right Arrow"},
        {125, "↓", "Down Arrow"},     {126, "↑", "Up Arrow"},   {49, "Space", "Space"},
    };
    for (const auto& c : cases) {
        const GlobalShortcut s = shortcut(c.keyCode, 2);
        EXPECT_EQ(s.keyName(layoutCharacter), QString::fromUtf8(c.symbol)) << c.keyCode;
        EXPECT_EQ(s.spokenDescription(layoutCharacter),
                  QStringLiteral("Option ") + QString::fromUtf8(c.spoken))
            << c.keyCode;
    }
}

TEST(GlobalShortcut, NamesFunctionKeysFromF1ToF20) {
    const std::vector<std::int64_t> keyCodes{122, 120, 99,  118, 96,  97,  98, 100, 101, 109,
                                             103, 111, 105, 107, 113, 106, 64, 79,  80,  90};
    for (std::size_t i = 0; i < keyCodes.size(); ++i) {
        const GlobalShortcut s = shortcut(keyCodes[i], 8);
        const QString name = QStringLiteral("F") + QString::number(i + 1);
        EXPECT_EQ(s.keyName(layoutCharacter), name) << keyCodes[i];
        EXPECT_EQ(s.spokenDescription(layoutCharacter), QStringLiteral("Command ") + name);
    }
}

TEST(GlobalShortcut, WithoutALayoutKeysAreNamedByNumber) {
    const GlobalShortcut s = shortcut(40, 8);
    EXPECT_EQ(s.displayString({}), QStringLiteral("⌘Key 40"));
    EXPECT_EQ(s.displayString([](std::int64_t) { return std::optional<QString>(); }),
              QStringLiteral("⌘Key 40"));
    EXPECT_EQ(s.spokenDescription({}), QStringLiteral("Command Key 40"));
}

TEST(GlobalShortcut, EncodesKeyCodeAndModifiers) {
    const auto data = encodeJson(shortcut(49, 24));
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(*data, QByteArray(R"({"keyCode":49,"modifiers":8})"));
    EXPECT_EQ(GlobalShortcut::decode(*data), shortcut(49, 8));
}

TEST(GlobalShortcut, DecodingAppliesTheModifierRule) {
    struct Case {
        const char* json;
        std::optional<std::int64_t> modifiers; // of the decoded shortcut
        JsonError::Kind kind = JsonError::Kind::dataCorrupted;
        const char* path = "";
    };
    using Kind = JsonError::Kind;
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
            continue;
        }
        EXPECT_EQ(decoded.error().kind, c.kind) << c.json;
        EXPECT_EQ(decoded.error().codingPath, QString::fromUtf8(c.path)) << c.json;
    }
    const auto shiftOnly = GlobalShortcut::decode(R"({"keyCode":36,"modifiers":4})");
    ASSERT_FALSE(shiftOnly.has_value());
    EXPECT_EQ(shiftOnly.error().message,
              QStringLiteral("A shortcut needs a modifier other than Shift"));
}

TEST(GlobalShortcut, ModifiersCompareAndHashByRawValue) {
    EXPECT_EQ(Modifiers::control | Modifiers::command, Modifiers{9});
    EXPECT_NE(Modifiers::option, Modifiers::shift);
    EXPECT_EQ(qHash(Modifiers{9}), qHash(Modifiers::control | Modifiers::command));
    EXPECT_EQ(shortcut(40, 9), shortcut(40, 9));
    EXPECT_NE(shortcut(40, 9), shortcut(40, 8));
    EXPECT_NE(shortcut(40, 9), shortcut(41, 9));
}
