// The choice between two desktop shortcut services: the first unless it turns out to be
// missing, with the registrations, presses, answers and changes handed across.

#include "Platform/Desktop/HotKeys/FakeSystemHotKeys.h"
#include "Platform/Desktop/HotKeys/SelectingSystemHotKeys.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

constexpr HotKeyId ourId{fourCharCode("NBHK"), 1};
constexpr std::uint32_t controlOption = HotKeyModifier::control | HotKeyModifier::option;

class SelectingSystemHotKeysTest : public ::testing::Test {
protected:
    void TearDown() override {
        // A first service set aside inside its own call-back ends once the event loop turns:
        // within the test, while what it tells of its end is still there.
        QCoreApplication::sendPostedEvents();
        hotKeys.reset();
    }

    // The selection over a first service that is still being asked.
    void make(HotKeyAvailability firstKnows = HotKeyAvailability::checking) {
        auto made = std::make_unique<FakeSystemHotKeys>();
        made->setAvailability(firstKnows);
        made->setOnDestroyed([this] { firstEnded = true; });
        first = made.get();
        hotKeys = std::make_unique<SelectingSystemHotKeys>(std::move(made), [this] {
            ++secondsMade;
            auto second = std::make_unique<FakeSystemHotKeys>();
            second->setAvailability(secondKnows);
            if (secondRefuses)
                second->refuseWith(10);
            this->second = second.get();
            return std::unique_ptr<SystemHotKeys>(std::move(second));
        });
        hotKeys->setAvailabilityHandler(
            [this] { availabilities.push_back(hotKeys->availability()); });
        hotKeys->setAnswerHandler(
            [this](SystemHotKeys::HotKeyRef ref, const std::optional<SystemHotKeys::Refusal>& r) {
                answers.emplace_back(ref, r.has_value());
            });
        hotKeys->setChangeHandler([this](SystemHotKeys::HotKeyRef ref, const HotKeyChange& change) {
            changes.emplace_back(ref, change.keys);
        });
        hotKeys->installHandler([this](const HotKeyEvent& event) {
            presses.push_back(event.id);
            return HotKeyEventResult::handled;
        });
    }

    // Dangling once firstEnded.
    FakeSystemHotKeys* first = nullptr;
    bool firstEnded = false;
    FakeSystemHotKeys* second = nullptr;
    HotKeyAvailability secondKnows = HotKeyAvailability::available;
    bool secondRefuses = false;
    int secondsMade = 0;
    std::unique_ptr<SelectingSystemHotKeys> hotKeys;
    std::vector<HotKeyAvailability> availabilities;
    std::vector<std::pair<SystemHotKeys::HotKeyRef, bool>> answers;
    std::vector<std::pair<SystemHotKeys::HotKeyRef, std::optional<HotKeyKeys>>> changes;
    std::vector<std::optional<HotKeyId>> presses;
};

TEST_F(SelectingSystemHotKeysTest, TheFirstServiceIsUsedWhenItIsThere) {
    make();
    EXPECT_EQ(hotKeys->availability(), HotKeyAvailability::checking);
    const auto ref = hotKeys->registerSavedHotKey(40, controlOption, ourId);
    ASSERT_TRUE(ref.has_value());
    ASSERT_EQ(first->registrations().size(), 1u);
    EXPECT_TRUE(first->registrations().front().saved);

    first->setAvailability(HotKeyAvailability::available);
    EXPECT_EQ(availabilities, std::vector{HotKeyAvailability::available});
    EXPECT_EQ(secondsMade, 0);
    EXPECT_FALSE(hotKeys->usesSecond());
    QCoreApplication::processEvents();
    EXPECT_FALSE(firstEnded);

    // Presses, answers and changes of the service reach the registration under its own
    // reference.
    const auto serviceRef = first->registrations().front().ref;
    first->press(serviceRef);
    EXPECT_EQ(presses, std::vector<std::optional<HotKeyId>>{ourId});
    first->change(serviceRef, HotKeyChange{HotKeyKeys{11, controlOption}, u"Ctrl+Alt+B"_qs});
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes.front().first, *ref);
    EXPECT_EQ(changes.front().second, (HotKeyKeys{11, controlOption}));
    first->answer(serviceRef, SystemHotKeys::Refusal{HotKeyStatus::taken, u"Held"_qs});
    EXPECT_EQ(answers, (std::vector<std::pair<SystemHotKeys::HotKeyRef, bool>>{{*ref, true}}));

    // Later states of the first service are its own (it went away and came back).
    first->setAvailability(HotKeyAvailability::interrupted, u"Gone"_qs);
    EXPECT_EQ(hotKeys->availability(), HotKeyAvailability::interrupted);
    EXPECT_EQ(hotKeys->unavailableReason(), u"Gone"_qs);
    EXPECT_EQ(secondsMade, 0);
}

TEST_F(SelectingSystemHotKeysTest, AMissingFirstServiceHandsTheRegistrationsToTheSecond) {
    secondKnows = HotKeyAvailability::checking;
    make();
    const auto saved = hotKeys->registerSavedHotKey(40, controlOption, ourId);
    const auto chosen = hotKeys->registerHotKey(11, controlOption, HotKeyId{ourId.signature, 2});
    ASSERT_TRUE(saved && chosen);
    hotKeys->unregisterHotKey(*chosen);
    EXPECT_EQ(first->registrations().size(), 1u);
    std::size_t firstKeptAtTheEnd = 1;
    first->setOnDestroyed([this, &firstKeptAtTheEnd] {
        firstEnded = true;
        firstKeptAtTheEnd = first->registrations().size();
    });

    first->setAvailability(HotKeyAvailability::unavailable, u"No such service"_qs);
    // Set aside inside its own call-back, and ended once that has returned, with nothing left
    // registered in it.
    EXPECT_FALSE(firstEnded);
    QCoreApplication::processEvents();
    EXPECT_TRUE(firstEnded);
    EXPECT_EQ(firstKeptAtTheEnd, 0u);
    // Still asking, now the second: nothing to tell yet.
    EXPECT_TRUE(availabilities.empty());
    EXPECT_EQ(hotKeys->availability(), HotKeyAvailability::checking);
    ASSERT_EQ(secondsMade, 1);
    EXPECT_TRUE(hotKeys->usesSecond());
    ASSERT_EQ(second->registrations().size(), 1u);
    EXPECT_EQ(second->registrations().front().keyCode, 40u);
    EXPECT_TRUE(second->registrations().front().saved);

    second->setAvailability(HotKeyAvailability::available);
    EXPECT_EQ(availabilities, std::vector{HotKeyAvailability::available});
    second->press(second->registrations().front().ref);
    EXPECT_EQ(presses, std::vector<std::optional<HotKeyId>>{ourId});
    hotKeys->unregisterHotKey(*saved);
    EXPECT_TRUE(second->registrations().empty());
}

TEST_F(SelectingSystemHotKeysTest, AFirstServiceKnownMissingAtOnceLeavesTheSecondAtOnce) {
    make(HotKeyAvailability::unavailable);
    EXPECT_TRUE(firstEnded);
    EXPECT_EQ(secondsMade, 1);
    EXPECT_EQ(hotKeys->availability(), HotKeyAvailability::available);
    EXPECT_TRUE(hotKeys->registerHotKey(40, controlOption, ourId).has_value());
    EXPECT_EQ(second->registrations().size(), 1u);
}

TEST_F(SelectingSystemHotKeysTest, ARegistrationThatTheSecondRefusesIsAnsweredAsRefused) {
    secondRefuses = true;
    make();
    const auto ref = hotKeys->registerHotKey(40, controlOption, ourId);
    ASSERT_TRUE(ref.has_value());

    first->setAvailability(HotKeyAvailability::unavailable, u"No such service"_qs);

    EXPECT_EQ(availabilities, std::vector{HotKeyAvailability::available});
    EXPECT_EQ(answers, (std::vector<std::pair<SystemHotKeys::HotKeyRef, bool>>{{*ref, true}}));
    EXPECT_TRUE(second->registrations().empty());

    // The refused reference means nothing any more: ending it ends no later registration.
    second->refuseWith(std::nullopt);
    const auto later = hotKeys->registerHotKey(11, controlOption, ourId);
    ASSERT_TRUE(later.has_value());
    EXPECT_NE(*later, *ref);
    hotKeys->unregisterHotKey(*ref);
    ASSERT_EQ(second->registrations().size(), 1u);
    EXPECT_EQ(second->registrations().front().keyCode, 11u);
}

} // namespace
} // namespace nimbrel
