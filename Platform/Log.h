#pragma once

// Logging for both programs: every message goes to standard error (journald collects it when
// systemd runs the program) and into an in-process store of recent entries, which the helper's
// recent-log request and the diagnostics report read back.

#include <QDateTime>
#include <QLoggingCategory>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace nimbrel {

enum class LogLevel { debug, info, notice, error, fault };

QString logLevelName(LogLevel level);

struct LogEntry {
    QDateTime time; // UTC
    QString subsystem;
    QString category;
    LogLevel level = LogLevel::notice;
    QString message;
};

// The recent entries of this process, oldest first, bounded.
class LogStore {
public:
    static constexpr std::size_t defaultCapacity = 2000;

    static LogStore& shared();

    void append(LogEntry entry);
    // Entries of `subsystem` logged at or after `since`, oldest first.
    std::vector<LogEntry> entries(const QString& subsystem, const QDateTime& since) const;
    std::vector<LogEntry> allEntries() const;
    void clear();

    // Whether entries are also written to standard error (on by default).
    void setEchoToStandardError(bool echo);

    // Observers see every entry as it is appended; they are called on the logging thread and
    // must not log themselves. Returns an id for removeObserver.
    int addObserver(std::function<void(const LogEntry&)> observer);
    void removeObserver(int id);

private:
    mutable std::mutex m_mutex;
    std::vector<LogEntry> m_entries;
    std::size_t m_start = 0; // ring-buffer head once full
    bool m_echo = true;
    int m_nextObserverId = 1;
    std::vector<std::pair<int, std::function<void(const LogEntry&)>>> m_observers;
};

// One category of one subsystem. Safe to use from any thread; never ends the process, whatever
// the level.
class Logger {
public:
    Logger(QString subsystem, QString category);

    const QString& subsystem() const { return m_subsystem; }
    const QString& category() const { return m_category; }

    void log(LogLevel level, const QString& message) const;
    void debug(const QString& message) const { log(LogLevel::debug, message); }
    void info(const QString& message) const { log(LogLevel::info, message); }
    void notice(const QString& message) const { log(LogLevel::notice, message); }
    void error(const QString& message) const { log(LogLevel::error, message); }
    void fault(const QString& message) const { log(LogLevel::fault, message); }

private:
    QString m_subsystem;
    QString m_category;
    QByteArray m_qtCategoryName;
    std::unique_ptr<QLoggingCategory> m_qtCategory;
};

// Collects what is logged while it exists: for tests that check exact log lines.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogEntry> entries() const;
    // "category level: message" for each entry, e.g. "engine error: Apply failed".
    std::vector<QString> lines() const;
    // Messages only, of one category when given.
    std::vector<QString> messages(const QString& category = QString()) const;

private:
    int m_observer = 0;
    mutable std::mutex m_mutex;
    std::vector<LogEntry> m_entries;
};

} // namespace nimbrel
