/*
 * Checks the names given to the log categories, and that threads asking for the same category at
 * once get one shared logger.
 */
#include "NimbrelCore/Profiles/Log.h"
#include "tests/support/TestSupport.h"

#include <QThread>

using namespace nimbrel;

TEST(LogCategories, OneSubsystemFiveCategories) {
    EXPECT_EQ(Log::subsystem, QStringLiteral("com.ostrivane.nimbrel"));
    const Logger* loggers[] = {&Log::app(), &Log::xpc(), &Log::profiles(), &Log::engine(),
                               &Log::recovery()};
    const char* names[] = {"app", "xpc", "profiles", "engine", "recovery"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(loggers[i]->subsystem(), Log::subsystem);
        EXPECT_EQ(loggers[i]->category(), QString::fromUtf8(names[i]));
    }
}

TEST(LogCategories, ConcurrentFirstUsesShareOneLogger) {
    std::vector<const Logger*> seen(8);
    std::vector<std::unique_ptr<QThread>> threads;
    // Each thread writes only its own element and the vector is not resized, so no lock is needed.
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back(QThread::create([&seen, i] { seen[i] = &Log::recovery(); }));
    for (auto& t : threads)
        t->start();
    // Joining first makes the results complete before they are read.
    for (auto& t : threads)
        t->wait();
    for (const auto* logger : seen)
        EXPECT_EQ(logger, &Log::recovery());
}
