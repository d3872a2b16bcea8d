#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QStringList>

#include <chrono>
#include <memory>

namespace nimbrel {

// One running application per user. The first launch holds a lock file and listens on a local
// socket, both in the user's runtime folder; a later launch finds the lock taken, sends the
// running one its file arguments (none: it was merely launched again) and ends.
//
// What arrives on the socket comes from another process, so it is checked: only a peer of this
// user is heard, a message is bounded in size, and only absolute paths are passed on.
class SingleInstance final : public QObject {
    Q_OBJECT

public:
    enum class Role {
        primary,    // this process is the running application
        handedOver, // another one runs and has the files now
        failed,     // another one runs but could not be reached
    };

    // The largest message accepted from a later launch, and the most paths it may carry.
    static constexpr qint64 maximumMessageSize = 256 * 1024;
    static constexpr int maximumPathCount = 1000;

    // `folder`: the user's runtime folder ($XDG_RUNTIME_DIR) by default.
    explicit SingleInstance(QString folder = defaultFolder(), QObject* parent = nullptr);
    ~SingleInstance() override;

    static QString defaultFolder();
    QString socketPath() const;

    // Becomes the running application, or hands `files` (made absolute against the current
    // folder) to the one that runs, waiting at most `timeout` for it.
    Role start(const QStringList& files,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

    // Stops being the running application: later launches run by themselves again.
    void release();

    // The paths a message carries: the absolute ones among the strings of a JSON array; none
    // when the message is not such an array.
    static QStringList pathsInMessage(const QByteArray& message);
    static QByteArray message(const QStringList& absolutePaths);

Q_SIGNALS:
    // A later launch was given these files (absolute paths; empty when it was given none).
    void launchedAgain(const QStringList& files);

private:
    void accept();
    bool handOver(const QStringList& files, std::chrono::milliseconds timeout);

    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
};

} // namespace nimbrel
