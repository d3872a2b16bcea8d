// How shortcuts are named to KDE's global shortcut service: the Qt key code by which KWin
// matches the keys pressed, with what the keyboard layout types, and back from a code that
// System Settings stored.

#include "Platform/Desktop/HotKeys/KGlobalAccelSystemHotKeys.h"
#include "Platform/Desktop/HotKeys/VirtualKeyTable.h"

#include <QKeySequence>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

constexpr std::uint32_t control = HotKeyModifier::control;
constexpr std::uint32_t option = HotKeyModifier::option;
constexpr std::uint32_t shift = HotKeyModifier::shift;
constexpr std::uint32_t command = HotKeyModifier::command;

struct QtKeyCase {
    const char* name;
    const char* layout;
    std::uint32_t keyCode;
    std::uint32_t modifiers;
    // What KDE's own settings call the keys, as KWin matches them.
    const char* portableText;
};

class QtKeyCodeTest : public ::testing::TestWithParam<QtKeyCase> {};

TEST_P(QtKeyCodeTest, KeysAreNamedAsKWinMatchesThem) {
    const QtKeyCase& c = GetParam();
    const auto layout = XkbKeyboardLayout::fromNames(QString::fromLatin1(c.layout));
    ASSERT_TRUE(layout.has_value());
    const std::optional<int> code =
        KGlobalAccelSystemHotKeys::qtKeyCode(c.keyCode, c.modifiers, &*layout);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(QKeySequence(*code).toString(QKeySequence::PortableText),
              QString::fromUtf8(c.portableText));
    // And back: System Settings' record of those keys is the same shortcut.
    const std::optional<HotKeyKeys> keys =
        KGlobalAccelSystemHotKeys::keysForQtKeyCode(*code, &*layout);
    ASSERT_TRUE(keys.has_value());
    EXPECT_EQ(*keys, (HotKeyKeys{c.keyCode, c.modifiers}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QtKeyCodeTest,
    ::testing::Values(
        QtKeyCase{"Letter", "us", 40, control | option, "Ctrl+Alt+K"},
        // Shift that makes a capital letter stays (KWin matches Ctrl+Shift+K so).
        QtKeyCase{"ShiftedLetter", "us", 40, control | shift, "Ctrl+Shift+K"},
        // Shift that makes another symbol goes into the symbol: "Ctrl+Shift+1" never fires.
        QtKeyCase{"ShiftedDigit", "us", 18, control | shift, "Ctrl+!"},
        QtKeyCase{"ShiftedDigitOfAnotherLayout", "de", 26, control | shift, "Ctrl+/"},
        // Shift that does not change the key stays.
        QtKeyCase{"ShiftedFunctionKey", "us", 96, command | shift, "Meta+Shift+F5"},
        QtKeyCase{"Space", "us", 49, control | option, "Ctrl+Alt+Space"},
        QtKeyCase{"Return", "us", 36, command, "Meta+Return"},
        QtKeyCase{"Arrow", "us", 126, control | command, "Meta+Ctrl+Up"},
        QtKeyCase{"Punctuation", "us", 27, control | option, "Ctrl+Alt+-"},
        QtKeyCase{"AllFour", "us", 122, control | option | shift | command,
                  "Meta+Ctrl+Alt+Shift+F1"},
        // Keys are the symbols they type: the Y key of a German layout is where a US Z is.
        QtKeyCase{"LetterOfAnotherLayout", "de", 16, control | option, "Ctrl+Alt+Y"}),
    [](const ::testing::TestParamInfo<QtKeyCase>& info) { return info.param.name; });

TEST(QtKeyCodeTest, TheKeypadIsMatchedAsTheKeyItTypes) {
    const auto layout = XkbKeyboardLayout::fromNames(u"us"_qs);
    ASSERT_TRUE(layout.has_value());
    // KWin sends no keypad modifier with a shortcut's keys: Ctrl+Alt and the keypad's plus is
    // "Ctrl+Alt++".
    EXPECT_EQ(KGlobalAccelSystemHotKeys::qtKeyCode(69, control | option, &*layout),
              (Qt::ControlModifier | Qt::AltModifier | Qt::Key_Plus).toCombined());
    // A record that has the keypad modifier names the same key.
    EXPECT_EQ(KGlobalAccelSystemHotKeys::keysForQtKeyCode(
                  (Qt::ControlModifier | Qt::AltModifier | Qt::KeypadModifier | Qt::Key_Plus)
                      .toCombined(),
                  &*layout),
              (HotKeyKeys{69, control | option}));
}

TEST(QtKeyCodeTest, KeysWithoutANameOrAKeyGiveNone) {
    const auto layout = XkbKeyboardLayout::fromNames(u"us"_qs);
    ASSERT_TRUE(layout.has_value());
    // A modifier key's own code, and codes beyond the table.
    EXPECT_EQ(KGlobalAccelSystemHotKeys::qtKeyCode(56, control, &*layout), std::nullopt);
    EXPECT_EQ(KGlobalAccelSystemHotKeys::qtKeyCode(200, control, &*layout), std::nullopt);
    // Print has no virtual key code; a modifier alone is no key.
    EXPECT_EQ(KGlobalAccelSystemHotKeys::keysForQtKeyCode(
                  (Qt::MetaModifier | Qt::Key_Print).toCombined(), &*layout),
              std::nullopt);
    EXPECT_EQ(KGlobalAccelSystemHotKeys::keysForQtKeyCode(int(Qt::ControlModifier), &*layout),
              std::nullopt);
    EXPECT_EQ(KGlobalAccelSystemHotKeys::keysForQtKeyCode(0, &*layout), std::nullopt);
}

TEST(QtKeyCodeTest, EveryKeyOfTheTableHasACodeThatLeadsBackToAKeyWithTheSameCode) {
    const auto layout = XkbKeyboardLayout::fromNames(u"us"_qs);
    ASSERT_TRUE(layout.has_value());
    int named = 0;
    for (std::uint32_t keyCode = 0; keyCode < 128; ++keyCode) {
        if (!keysymForVirtualKeyCode(keyCode))
            continue;
        for (const std::uint32_t modifiers :
             {control, control | shift, option | command, control | option | shift | command}) {
            const std::optional<int> code =
                KGlobalAccelSystemHotKeys::qtKeyCode(keyCode, modifiers, &*layout);
            ASSERT_TRUE(code.has_value()) << "key code " << keyCode;
            ++named;
            // Two keys may type the same (the keypad's digits): either names the shortcut.
            const std::optional<HotKeyKeys> keys =
                KGlobalAccelSystemHotKeys::keysForQtKeyCode(*code, &*layout);
            ASSERT_TRUE(keys.has_value()) << "key code " << keyCode;
            EXPECT_EQ(
                KGlobalAccelSystemHotKeys::qtKeyCode(keys->keyCode, keys->modifiers, &*layout),
                code)
                << "key code " << keyCode << " with modifiers " << modifiers;
        }
    }
    EXPECT_GT(named, 400);
}

} // namespace
} // namespace nimbrel
