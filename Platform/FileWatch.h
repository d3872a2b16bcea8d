#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

namespace nimbrel {

// Watches one file (inotify) for anything that means it is no longer the file it was: a write,
// a change of its metadata, being renamed or deleted. A new file renamed over the watched path
// counts too: the old file loses its link, which shows as a metadata change.
//
// The watch follows the file it found when it was made, not the path.
class FileWatch final : public QObject {
    Q_OBJECT

public:
    // None when the file cannot be watched (it does not exist, or inotify is unavailable).
    static std::unique_ptr<FileWatch> create(const QString& path);
    ~FileWatch() override;

    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    // Stops watching; `changed` is not emitted again.
    void cancel();
    bool isCancelled() const { return m_descriptor < 0; }

Q_SIGNALS:
    // Once for each batch of events that arrive together.
    void changed();

private:
    explicit FileWatch(int descriptor);
    void readEvents();

    int m_descriptor = -1;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace nimbrel
