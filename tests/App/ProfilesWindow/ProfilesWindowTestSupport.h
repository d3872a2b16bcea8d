#pragma once

// The models of the profiles window as the application has them, over a profiles file in the
// test's own directory and a conditioning engine that the test answers by hand.

#include "NimbrelCore/AppModels/ConditioningController.h"
#include "NimbrelCore/AppModels/ProfileEditorModel.h"
#include "NimbrelCore/Profiles/BuiltInProfiles.h"
#include "NimbrelCore/Profiles/ProfilesController.h"

#include "tests/AppModels/AppModelsTestSupport.h"
#include "tests/AppModels/InMemoryUserDefaults.h"
#include "tests/Profiles/ProfileTestSupport.h"
#include "tests/support/ManualContinuousClock.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <memory>

namespace nimbrel::test {

inline QString profilesFile() {
    return testDirectory() + QStringLiteral("/Nimbrel/Profiles.json");
}

inline const Profile& builtIn(std::size_t index) {
    return BuiltInProfiles::all().at(index);
}

// Runs every queued call: the observation loops' re-runs among them.
inline void processEvents() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// The editor model with its two controllers. Ends every request left waiting when it goes.
struct EditorModels {
    EditorModels() = default;
    ~EditorModels() {
        for (std::size_t i = 0; i < engine.requests.size(); ++i) {
            if (!engine.requests[i].isAnswered())
                engine.requests[i].fail(HelperClientError::timedOut());
        }
    }

    // Publishes `profile` as the active one.
    void activate(const Profile& profile) {
        (void)conditioning.refresh();
        engine.last().reply(EngineStatus(
            EngineState::active(ConditioningConfiguration(profile, std::nullopt), u"nbnone0"_qs),
            std::nullopt, std::nullopt));
    }

    FakeEngine engine;
    std::shared_ptr<ManualContinuousClock> continuousClock =
        std::make_shared<ManualContinuousClock>();
    FixedClock wallClock{Date{800'000'000}};
    ConditioningController conditioning{engine, continuousClock, wallClock};
    SequentialUuidSource uuids;
    ProfilesController profiles{ProfileStore(profilesFile()), uuids};
    ProfileEditorModel editor{profiles, conditioning};
};

} // namespace nimbrel::test
