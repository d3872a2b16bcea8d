/*
 * Checks the two lookups that link a virtual key code to a physical key: a fixed table between
 * virtual key codes and keysyms, and an xkb layout between keysyms and X key codes. The table
 * tests need no layout data. The parameterized tests then go through both lookups, once from a
 * virtual key code to the key to grab and its text, and once from a pressed key back to its
 * virtual key code. Each builds its own layout by name, so the tests share no state.
 */
#include "Platform/Desktop/HotKeys/VirtualKeyTable.h"
#include "Platform/Desktop/HotKeys/XkbKeyboardLayout.h"
#include "tests/support/TestSupport.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

// X key codes of an evdev keyboard, by the key's place on a US keyboard.
constexpr std::uint32_t keyOne = 10;
// X key codes are the evdev codes plus 8, so evdev's 21 for this key becomes 29.
constexpr std::uint32_t keyY = 29;
constexpr std::uint32_t keyA = 38;
constexpr std::uint32_t keyZ = 52;
constexpr std::uint32_t keyQ = 24;

// Virtual key codes.
constexpr std::int64_t virtualA = 0;
constexpr std::int64_t virtualZ = 6;
constexpr std::int64_t virtualQ = 12;
constexpr std::int64_t virtualY = 16;
constexpr std::int64_t virtualOne = 18;

// The two lookups must be inverses: if two virtual key codes shared a keysym, the way back could
// give only one of them and the other would fail here.
TEST(VirtualKeyTableTest, EveryEntryRoundTrips) {
    int entries = 0;
    for (std::int64_t code = 0; code < 256; ++code) {
        const auto keysym = keysymForVirtualKeyCode(code);
        if (!keysym)
            continue;
        ++entries;
        EXPECT_EQ(virtualKeyCodeForKeysym(*keysym), code) << "virtual key code " << code;
    }
    // Without the exact count an empty table would pass the loop. Adding or removing an entry
    // means changing this number.
    EXPECT_EQ(entries, 103);
}

// Pins known pairs, since two swapped entries would still round-trip.
TEST(VirtualKeyTableTest, KnowsTheKeysWithFixedNames) {
    EXPECT_EQ(keysymForVirtualKeyCode(49), XKB_KEY_space);
    EXPECT_EQ(keysymForVirtualKeyCode(36), XKB_KEY_Return);
    EXPECT_EQ(keysymForVirtualKeyCode(53), XKB_KEY_Escape);
    EXPECT_EQ(keysymForVirtualKeyCode(51), XKB_KEY_BackSpace);
    EXPECT_EQ(keysymForVirtualKeyCode(117), XKB_KEY_Delete);
    EXPECT_EQ(keysymForVirtualKeyCode(122), XKB_KEY_F1);
    EXPECT_EQ(keysymForVirtualKeyCode(90), XKB_KEY_F20);
}

TEST(VirtualKeyTableTest, LettersMatchInEitherCaseAndModifierKeysNotAtAll) {
    EXPECT_EQ(virtualKeyCodeForKeysym(XKB_KEY_A), virtualA);
    EXPECT_EQ(virtualKeyCodeForKeysym(XKB_KEY_a), virtualA);
    EXPECT_EQ(virtualKeyCodeForKeysym(XKB_KEY_Control_L), std::nullopt);
    EXPECT_EQ(keysymForVirtualKeyCode(55), std::nullopt); // the Command key itself
    EXPECT_EQ(keysymForVirtualKeyCode(-1), std::nullopt);
    // The low 32 bits of this value are zero, so a lookup that narrowed the code first would
    // answer with the entry for 0, the A key.
    EXPECT_EQ(keysymForVirtualKeyCode(std::int64_t(1) << 40), std::nullopt);
}

// A layout from the system's keyboard data; the test fails when that data is missing.
XkbKeyboardLayout layout(const char* names, std::uint32_t active = 0) {
    auto result = XkbKeyboardLayout::fromNames(QString::fromLatin1(names), QString(), active);
    if (!result)
        throw std::runtime_error(std::string("no keyboard layout ") + names);
    return *result;
}

// An empty keycode means that no key of the given layouts types the symbol; an empty text alone
// means that the key exists but types nothing, as F1 does.
struct LayoutCase {
    const char* name;
    const char* layouts;
    std::uint32_t activeLayout;
    std::int64_t virtualKeyCode;
    std::optional<std::uint32_t> keycode; // the key grabbed for it
    std::optional<QString> text;          // what that key types unshifted
};

class XkbKeyboardLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(XkbKeyboardLayoutTest, FindsTheKeyAndWhatItTypes) {
    const auto& param = GetParam();
    const auto keyboard = layout(param.layouts, param.activeLayout);
    // The keysym is dereferenced unchecked, so every case needs a virtual key code that is in the
    // table.
    EXPECT_EQ(keyboard.keycodeForKeysym(*keysymForVirtualKeyCode(param.virtualKeyCode)),
              param.keycode);
    EXPECT_EQ(keyboard.textForVirtualKeyCode(param.virtualKeyCode), param.text);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, XkbKeyboardLayoutTest,
    ::testing::Values(
        LayoutCase{"UsA", "us", 0, virtualA, keyA, u"a"_qs},
        LayoutCase{"UsSpaceTypesABlank", "us", 0, 49, 65, u" "_qs},
        LayoutCase{"UsReturnTypesACarriageReturn", "us", 0, 36, 36, u"\r"_qs},
        LayoutCase{"UsF1TypesNothing", "us", 0, 122, 67, std::nullopt},
        // German: Y and Z swap places.
        LayoutCase{"GermanZ", "de", 0, virtualZ, keyY, u"z"_qs},
        LayoutCase{"GermanY", "de", 0, virtualY, keyZ, u"y"_qs},
        // French: A and Q swap; digits are shifted.
        LayoutCase{"FrenchA", "fr", 0, virtualA, keyQ, u"a"_qs},
        LayoutCase{"FrenchOneIsShifted", "fr", 0, virtualOne, keyOne, u"&"_qs},
        // Latin letters from the other layout while Russian is in use: the key's Russian text.
        LayoutCase{"RussianInUse", "us,ru", 1, virtualA, keyA, u"\u0444"_qs},
        LayoutCase{"RussianAlone", "ru", 0, virtualA, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The opposite direction to LayoutCase: the keycode is the input, and an empty virtualKeyCode
// means that the press cannot be recorded.
struct RecordCase {
    const char* name;
    const char* layouts;
    std::uint32_t activeLayout;
    std::uint32_t keycode;
    std::optional<std::int64_t> virtualKeyCode;
};

class XkbRecordedKeyTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(XkbRecordedKeyTest, PressedKeyGivesItsVirtualKeyCode) {
    const auto& param = GetParam();
    EXPECT_EQ(layout(param.layouts, param.activeLayout).virtualKeyCode(param.keycode),
              param.virtualKeyCode);
}

// On the French layout key 38 types q, so it gives 12 and not the 0 it gives on a US one. With
// "us,ru" the active Russian layout has no Latin letter there, and the answer comes from the US
// layout beside it.
INSTANTIATE_TEST_SUITE_P(
    Layouts, XkbRecordedKeyTest,
    ::testing::Values(RecordCase{"UsA", "us", 0, keyA, virtualA},
                      RecordCase{"GermanZ", "de", 0, keyY, virtualZ},
                      RecordCase{"FrenchQ", "fr", 0, keyA, virtualQ},
                      RecordCase{"FrenchShiftedDigit", "fr", 0, keyOne, virtualOne},
                      RecordCase{"RussianFromOtherLayout", "us,ru", 1, keyA, virtualA},
                      RecordCase{"RussianAlone", "ru", 0, keyA, std::nullopt},
                      RecordCase{"ControlKey", "us", 0, 37, std::nullopt},
                      RecordCase{"NoSuchKey", "us", 0, 5000, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XkbKeyboardLayoutNamesTest, UnknownLayoutOrLayoutIndexGivesNone) {
    // The index counts from zero, so 1 is out of range for a single layout and valid for two.
    EXPECT_FALSE(XkbKeyboardLayout::fromNames(u"us"_qs, QString(), 1).has_value());
    EXPECT_TRUE(XkbKeyboardLayout::fromNames(u"us,ru"_qs, QString(), 1).has_value());
}

} // namespace
} // namespace nimbrel
