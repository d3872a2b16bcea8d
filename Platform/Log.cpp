/*
 * Carries each log message from a Logger into one process-wide store, which echoes it to standard
 * error, keeps it in a bounded ring and passes it to the registered observers. LogCapture is such
 * an observer: it registers on construction, gathers entries in its own list and unregisters on
 * destruction. The store and each capture have their own mutex, and readers get copies, so
 * filtering and formatting run without a lock held.
 */
#include "Platform/Log.h"

#include <cstdio>

namespace nimbrel {

QString logLevelName(LogLevel level) {
    switch (level) {
    case LogLevel::debug:
        return QStringLiteral("debug");
    case LogLevel::info:
        return QStringLiteral("info");
    case LogLevel::notice:
        return QStringLiteral("notice");
    case LogLevel::error:
        return QStringLiteral("error");
    case LogLevel::fault:
        return QStringLiteral("fault");
    }
    // Reached only by a value outside the enumeration, which is then named like a notice.
    return QStringLiteral("notice");
}

LogStore& LogStore::shared() {
    static LogStore store;
    return store;
}

void LogStore::append(LogEntry entry) {
    // Observers are copied under the lock but called after it is released. The mutex is not
    // recursive, so an observer that reads the store or removes itself would otherwise deadlock.
    std::vector<std::function<void(const LogEntry&)>> observers;
    {
        std::lock_guard lock(m_mutex);
        if (m_echo) {
            const QByteArray line =
                (entry.time.toString(Qt::ISODateWithMs) + u' ' + entry.subsystem + u'.' +
                 entry.category + u' ' + logLevelName(entry.level) + QStringLiteral(": ") +
                 entry.message + u'\n')
                    .toUtf8();
            // Written while the lock is held, so lines from different threads do not mix and
            // appear in the order in which they are stored.
            std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
        }
        for (const auto& [id, observer] : m_observers)
            observers.push_back(observer);
        // Entries share their texts, so the copy is cheap.
        if (m_entries.size() < defaultCapacity) {
            m_entries.push_back(entry);
        } else {
            // Once full, the slot at m_start holds the oldest entry. With 2000 entries and m_start
            // 0, the next entry overwrites slot 0 and m_start becomes 1, now the oldest.
            m_entries[m_start] = entry;
            m_start = (m_start + 1) % m_entries.size();
        }
    }
    for (const auto& observer : observers)
        observer(entry);
}

std::vector<LogEntry> LogStore::allEntries() const {
    std::lock_guard lock(m_mutex);
    std::vector<LogEntry> result;
    result.reserve(m_entries.size());
    // Starts at the oldest entry and wraps: with m_start 1 and 2000 entries it reads slots 1 to
    // 1999, then 0. An empty store never enters the loop, so the modulo is not taken by zero.
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        result.push_back(m_entries[(m_start + i) % m_entries.size()]);
    return result;
}

std::vector<LogEntry> LogStore::entries(const QString& subsystem, const QDateTime& since) const {
    std::vector<LogEntry> result;
    // Works on a private copy, which is why matching entries can be moved out of it.
    for (auto& entry : allEntries()) {
        if (entry.subsystem == subsystem && entry.time >= since)
            result.push_back(std::move(entry));
    }
    return result;
}

void LogStore::clear() {
    std::lock_guard lock(m_mutex);
    m_entries.clear();
    // The head has to go back to 0, because the emptied vector is filled from its first slot
    // again.
    m_start = 0;
}

void LogStore::setEchoToStandardError(bool echo) {
    std::lock_guard lock(m_mutex);
    m_echo = echo;
}

int LogStore::addObserver(std::function<void(const LogEntry&)> observer) {
    std::lock_guard lock(m_mutex);
    // Ids start at 1 and are not reused after a removal, so an old id cannot remove a newer
    // observer. Removing an unknown id does nothing.
    const int id = m_nextObserverId++;
    m_observers.emplace_back(id, std::move(observer));
    return id;
}

void LogStore::removeObserver(int id) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_observers, [id](const auto& pair) { return pair.first == id; });
}

// QLoggingCategory keeps the name pointer it is given, so the byte array must be a member,
// declared before the category and thus destroyed after it.
Logger::Logger(QString subsystem, QString category)
    : m_subsystem(std::move(subsystem)), m_category(std::move(category)),
      m_qtCategoryName((m_subsystem + u'.' + m_category).toUtf8()),
      m_qtCategory(std::make_unique<QLoggingCategory>(m_qtCategoryName.constData())) {}

void Logger::log(LogLevel level, const QString& message) const {
    // The Qt category lets QT_LOGGING_RULES silence debug and info output, as usual; what
    // reaches the store does not depend on it, because the recent log must be complete.
    bool enabled = true;
    switch (level) {
    case LogLevel::debug:
        enabled = m_qtCategory->isDebugEnabled();
        break;
    case LogLevel::info:
        enabled = m_qtCategory->isInfoEnabled();
        break;
    default:
        break;
    }
    if (!enabled && level == LogLevel::debug)
        return;
    LogStore::shared().append(
        LogEntry{QDateTime::currentDateTimeUtc(), m_subsystem, m_category, level, message});
}

LogCapture::LogCapture() {
    // The callback holds this object's address and runs on whichever thread logs, hence the
    // separate mutex around the list.
    m_observer = LogStore::shared().addObserver([this](const LogEntry& entry) {
        std::lock_guard lock(m_mutex);
        m_entries.push_back(entry);
    });
}

LogCapture::~LogCapture() {
    LogStore::shared().removeObserver(m_observer);
}

std::vector<LogEntry> LogCapture::entries() const {
    std::lock_guard lock(m_mutex);
    return m_entries;
}

std::vector<QString> LogCapture::lines() const {
    std::vector<QString> result;
    for (const auto& entry : entries())
        result.push_back(entry.category + u' ' + logLevelName(entry.level) + QStringLiteral(": ") +
                         entry.message);
    return result;
}

std::vector<QString> LogCapture::messages(const QString& category) const {
    std::vector<QString> result;
    for (const auto& entry : entries()) {
        // An empty category, the default argument, selects the messages of all categories.
        if (category.isEmpty() || entry.category == category)
            result.push_back(entry.message);
    }
    return result;
}

} // namespace nimbrel
