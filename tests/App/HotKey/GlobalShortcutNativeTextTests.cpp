#include "NimbrelCore/AppModels/GlobalShortcut.h"

#include "tests/support/TableTranslator.h"
#include "tests/support/TestSupport.h"

#include <QHash>
#include <QKeySequence>

#include <gtest/gtest.h>

#include <vector>

// The shortcut's shown text is made without QtGui; these tests hold it to the text that Qt's
// QKeySequence gives the same keys in the application's menus.

namespace nimbrel {
namespace {

using Modifiers = GlobalShortcut::Modifiers;

struct Key {
    std::int64_t keyCode;
    Qt::Key qtKey;
    // What a US layout (with é on one key) types; none for keys named by Qt.
    const char16_t* typed = nullptr;
};

const std::vector<Key>& keys() {
    static const std::vector<Key> table{
        {0, Qt::Key_A, u"a"},
        {40, Qt::Key_K, u"k"},
        {12, Qt::Key_Q, u"q"},
        {6, Qt::Key_Z, u"z"},
        {18, Qt::Key_1, u"1"},
        {43, Qt::Key_Comma, u","},
        {47, Qt::Key_Period, u"."},
        {44, Qt::Key_Slash, u"/"},
        {27, Qt::Key_Minus, u"-"},
        {24, Qt::Key_Equal, u"="},
        {33, Qt::Key_BracketLeft, u"["},
        {41, Qt::Key_Eacute, u"\u00E9"},
        {36, Qt::Key_Return},
        {48, Qt::Key_Tab},
        {49, Qt::Key_Space},
        {51, Qt::Key_Backspace},
        {117, Qt::Key_Delete},
        {53, Qt::Key_Escape},
        {76, Qt::Key_Enter},
        {115, Qt::Key_Home},
        {119, Qt::Key_End},
        {116, Qt::Key_PageUp},
        {121, Qt::Key_PageDown},
        {123, Qt::Key_Left},
        {124, Qt::Key_Right},
        {125, Qt::Key_Down},
        {126, Qt::Key_Up},
        {122, Qt::Key_F1},
        {120, Qt::Key_F2},
        {99, Qt::Key_F3},
        {118, Qt::Key_F4},
        {96, Qt::Key_F5},
        {97, Qt::Key_F6},
        {98, Qt::Key_F7},
        {100, Qt::Key_F8},
        {101, Qt::Key_F9},
        {109, Qt::Key_F10},
        {103, Qt::Key_F11},
        {111, Qt::Key_F12},
        {105, Qt::Key_F13},
        {107, Qt::Key_F14},
        {113, Qt::Key_F15},
        {106, Qt::Key_F16},
        {64, Qt::Key_F17},
        {79, Qt::Key_F18},
        {80, Qt::Key_F19},
        {90, Qt::Key_F20},
    };
    return table;
}

std::optional<QString> layoutCharacter(std::int64_t keyCode) {
    for (const Key& key : keys()) {
        if (key.keyCode == keyCode && key.typed)
            return QString::fromUtf16(key.typed);
    }
    // Keys that Qt names by a word type nothing here: their names must not come from the layout.
    return std::nullopt;
}

Qt::KeyboardModifiers qtModifiers(Modifiers modifiers) {
    Qt::KeyboardModifiers qt;
    if (modifiers.contains(Modifiers::control))
        qt |= Qt::ControlModifier;
    if (modifiers.contains(Modifiers::option))
        qt |= Qt::AltModifier;
    if (modifiers.contains(Modifiers::shift))
        qt |= Qt::ShiftModifier;
    if (modifiers.contains(Modifiers::command))
        qt |= Qt::MetaModifier;
    return qt;
}

// Every key of the table with every acceptable set of modifiers, compared with Qt's native text;
// the number of comparisons made.
int expectQtsNativeText() {
    int compared = 0;
    for (std::int64_t raw = 0; raw <= Modifiers::all.rawValue; ++raw) {
        const Modifiers modifiers{raw};
        for (const Key& key : keys()) {
            const auto shortcut = GlobalShortcut::make(key.keyCode, modifiers);
            if (!shortcut)
                continue;
            const QString qt = QKeySequence(QKeyCombination(qtModifiers(modifiers), key.qtKey))
                                   .toString(QKeySequence::NativeText);
            EXPECT_EQ(shortcut->displayString(layoutCharacter), qt)
                << "key code " << key.keyCode << ", modifiers " << raw;
            ++compared;
        }
    }
    return compared;
}

TEST(GlobalShortcutNativeText, IsQtsNativeTextOfTheSameKeys) {
    // Every key of the table, with each of the 14 sets that hold control, option or command.
    EXPECT_EQ(expectQtsNativeText(), int(keys().size()) * 14);
    // Spot checks that the comparison itself is not vacuous.
    const auto controlOptionK = GlobalShortcut::make(40, Modifiers::control | Modifiers::option);
    EXPECT_EQ(controlOptionK->displayString(layoutCharacter), u"Ctrl+Alt+K"_qs);
    const auto all = GlobalShortcut::make(51, Modifiers::all);
    EXPECT_EQ(all->displayString(layoutCharacter), u"Meta+Ctrl+Alt+Shift+Backspace"_qs);
}

// Under a translation of Qt both take the same words from it: the same context and source
// texts, the separator included.
TEST(GlobalShortcutNativeText, IsQtsNativeTextUnderATranslationOfQt) {
    const test::TableTranslator translation("QShortcut", {{"Ctrl", u"Strg"_qs},
                                                          {"Alt", u"Alternativ"_qs},
                                                          {"Shift", u"Umschalt"_qs},
                                                          {"Meta", u"Super"_qs},
                                                          {"+", u" + "_qs},
                                                          {"Return", u"Eingabe"_qs},
                                                          {"Tab", u"Tabulator"_qs},
                                                          {"Space", u"Leertaste"_qs},
                                                          {"Backspace", u"R\u00FCcktaste"_qs},
                                                          {"Del", u"Entf"_qs},
                                                          {"Esc", u"Escape-Taste"_qs},
                                                          {"Enter", u"Enter-Taste"_qs},
                                                          {"Home", u"Pos1"_qs},
                                                          {"End", u"Ende"_qs},
                                                          {"PgUp", u"Bild auf"_qs},
                                                          {"PgDown", u"Bild ab"_qs},
                                                          {"Left", u"Links"_qs},
                                                          {"Right", u"Rechts"_qs},
                                                          {"Down", u"Runter"_qs},
                                                          {"Up", u"Hoch"_qs},
                                                          {"F%1", u"Funktionstaste %1"_qs}});
    EXPECT_EQ(expectQtsNativeText(), int(keys().size()) * 14);
    const auto shortcut = GlobalShortcut::make(117, Modifiers::control | Modifiers::option);
    EXPECT_EQ(shortcut->displayString(layoutCharacter), u"Strg + Alternativ + Entf"_qs);
}

} // namespace
} // namespace nimbrel
