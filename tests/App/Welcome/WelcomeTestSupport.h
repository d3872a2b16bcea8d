#pragma once

// The welcome window over the real AppSetup and ConditioningController, with fakes at their
// seams (service manager, helper requests, clocks) and at the window's own (announcer, motion
// setting, settings opener, user defaults).

#include "Nimbrel/Common/MotionPreference.h"
#include "Nimbrel/Common/RecordingAnnouncer.h"
#include "Nimbrel/Common/SystemSettingsOpener.h"
#include "Nimbrel/Shell/AppSetup.h"
#include "Nimbrel/Welcome/WelcomeWindowController.h"
#include "NimbrelCore/AppModels/ConditioningController.h"

#include "tests/App/ShellFakes.h"
#include "tests/AppModels/InMemoryUserDefaults.h"
#include "tests/support/ManualContinuousClock.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace nimbrel::test {

class WelcomeFixture : public ::testing::Test {
protected:
    ~WelcomeFixture() override {
        helper.gate.release();
        controller.reset();
        settle();
    }

    // Makes the window controller over the current fake state.
    WelcomeWindowController& makeController(double pollInterval = 1.0) {
        WelcomeWindowServices services;
        services.defaults = &defaults;
        services.announcer = &announcer;
        services.motion = &motion;
        services.clock = clock;
        services.pollInterval = pollInterval;
        controller = std::make_unique<WelcomeWindowController>(setup, conditioning, services);
        return *controller;
    }

    // Makes the controller and shows its window, as the application does.
    WelcomeWindowController& showWindow(double pollInterval = 1.0) {
        WelcomeWindowController& made = makeController(pollInterval);
        made.centerOnScreen();
        made.window()->show();
        settle();
        return made;
    }

    // Runs queued calls (re-renders, finished requests).
    static void settle() {
        for (int round = 0; round < 5; ++round)
            QCoreApplication::processEvents();
    }

    // Moves the poll's clock in steps of 1/16 second (exact in binary, so that whole seconds
    // add up exactly), letting each tick run.
    void advance(double seconds) {
        const int steps = int(std::lround(seconds * 16));
        for (int step = 0; step < steps; ++step) {
            clock->advance(1.0 / 16);
            settle();
        }
    }

    QStringList announced() const {
        QStringList texts;
        for (const auto& announcement : announcer.announcements)
            texts.append(announcement.text);
        return texts;
    }

    // The helper answers status requests with "no connection".
    void helperIsUnreachable() {
        helper.statusResult = std::unexpected(
            ConditioningEngine::Error(HelperClientError::connectionFailed(QStringLiteral("gone"))));
    }

    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    FakeHelper helper{log};
    FakeServiceManager services{log};
    std::shared_ptr<ManualContinuousClock> clock = std::make_shared<ManualContinuousClock>();
    FixedClock wallClock{Date{800'000'000}};
    ConditioningController conditioning{helper, clock, wallClock};
    AppSetup setup{services};
    InMemoryUserDefaults defaults;
    RecordingAnnouncer announcer;
    FixedMotionPreference motion{false};
    std::unique_ptr<WelcomeWindowController> controller;
};

} // namespace nimbrel::test
