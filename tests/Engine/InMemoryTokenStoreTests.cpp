/*
 * Checks that a saved nullopt replaces the loaded value, and that the constructor's 11 is not
 * recorded as a save.
 */
#include "tests/Engine/InMemoryTokenStore.h"

#include <gtest/gtest.h>

using namespace nimbrel;

TEST(InMemoryTokenStore, LoadsWhatWasSavedLastAndRecordsEverySave) {
    test::InMemoryTokenStore store(11);
    EXPECT_EQ(store.load(), 11u);
    store.save(12);
    store.save(std::nullopt);
    EXPECT_EQ(store.load(), std::nullopt);
    EXPECT_EQ(store.saves(), (std::vector<std::optional<std::uint64_t>>{12, std::nullopt}));
}
