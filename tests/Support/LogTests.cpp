/*
 * Follows messages from a Logger to the two places they can be read back: a LogCapture and the
 * process-wide LogStore.
 */
#include "Platform/Log.h"
#include "tests/support/TestSupport.h"

using namespace nimbrel;

TEST(Log, CaptureSeesExactLinesAndFaultsDoNotEndTheProcess) {
    Logger logger(QStringLiteral("com.example.test"), QStringLiteral("engine"));
    LogCapture capture;
    logger.notice(QStringLiteral("Disabling conditioning"));
    logger.fault(QStringLiteral("Startup cleanup could not be confirmed: x"));
    EXPECT_EQ(capture.lines(),
              (std::vector<QString>{QStringLiteral("engine notice: Disabling conditioning"),
                                    QStringLiteral("engine fault: Startup cleanup could not be "
                                                   "confirmed: x")}));
}

TEST(Log, StoreKeepsTheNewestEntriesOldestFirst) {
    // The store is shared by the whole process, so entries from earlier tests are cleared first.
    LogStore::shared().clear();
    LogStore::shared().setEchoToStandardError(false);
    Logger logger(QStringLiteral("com.example.store"), QStringLiteral("app"));
    // Five more than fit, so messages "0" to "4" are pushed out and "5" becomes the oldest.
    const auto total = LogStore::defaultCapacity + 5;
    for (std::size_t i = 0; i < total; ++i)
        logger.info(QString::number(i));
    const auto entries =
        LogStore::shared().entries(QStringLiteral("com.example.store"), QDateTime());
    // Restored before the first ASSERT, which leaves the test on failure and would keep the echo
    // off for later tests.
    LogStore::shared().setEchoToStandardError(true);
    ASSERT_EQ(entries.size(), LogStore::defaultCapacity);
    EXPECT_EQ(entries.front().message, QStringLiteral("5"));
    EXPECT_EQ(entries.back().message, QString::number(total - 1));
}
