#pragma once

#include "Platform/XpcConnection.h"
#include "Platform/XpcPeerCheck.h"

#include <QObject>
#include <QString>

#include <expected>
#include <memory>

#include <sys/types.h>

class QSocketNotifier;

namespace nimbrel {

class XpcListener;

class XpcListenerDelegate {
public:
    virtual ~XpcListenerDelegate() = default;
    // Called for each connection whose peer passed the listener's check. Accepting means
    // setting up the connection (exported object, handlers) and resuming it; a connection that
    // is refused is invalidated.
    virtual bool shouldAcceptNewConnection(XpcListener& listener, XpcConnection& connection) = 0;
};

struct XpcListenerError {
    enum class Code {
        addressInUse, // another listener answers at the path
        pathOccupied, // something other than a socket is at the path
        systemError,  // a system call failed; `systemError` holds errno
    };
    Code code = Code::systemError;
    int systemError = 0;

    // For the log: "Could not listen at /run/…: Permission denied".
    QString description(const QString& socketPath) const;

    friend bool operator==(const XpcListenerError&, const XpcListenerError&) = default;
};

// Listens on a Unix socket and accepts connections. Each connecting process is checked with
// the peer check as soon as it is accepted, before any of its bytes are read; a refused peer is
// closed at once, without a word to the delegate or the log. Accepted connections belong to the
// listener until they are invalidated.
//
// The socket file is made when the listener listens (listen(), or resume() without it). A socket
// left behind by a listener that died (nothing answers there) is replaced; one that still
// answers is not. The path's directory decides who may create it: the helper's is in /run, where
// only root can. The socket itself is open to every local user (0666): whom to serve is the
// peer check's decision. Instead of making its socket, a listener can take one that a service
// manager made and passed on (adoptListeningSocket).
//
// Between listening and resume() nothing is accepted: processes that connect wait in the
// socket's backlog and are served once the listener resumes.
class XpcListener final : public QObject {
    Q_OBJECT

public:
    XpcListener(QString socketPath, std::shared_ptr<const XpcPeerCheck> peerCheck,
                QObject* parent = nullptr);
    // Closes the socket and removes its file, if it is still this listener's.
    ~XpcListener() override;

    XpcListener(const XpcListener&) = delete;
    XpcListener& operator=(const XpcListener&) = delete;

    const QString& socketPath() const { return m_socketPath; }

    // Not owned; it must outlive the listener or be reset first.
    void setDelegate(XpcListenerDelegate* delegate) { m_delegate = delegate; }

    // Makes the socket and listens on it without accepting anything yet.
    std::expected<void, XpcListenerError> listen();
    // Listens on `descriptor`, a socket that already listens, in place of making one. The
    // listener owns the descriptor from now on (it is closed when this fails) but never removes
    // the socket's file, which belongs to whoever made it. Fails with EBADF, ENOTSOCK or EINVAL
    // when the descriptor is not a listening Unix stream socket.
    std::expected<void, XpcListenerError> adoptListeningSocket(int descriptor);

    // Starts accepting connections, listening first when the listener does not listen yet.
    // Resuming a resumed listener does nothing.
    std::expected<void, XpcListenerError> resume();
    bool isListening() const { return m_descriptor >= 0; }
    bool isAccepting() const { return m_notifier != nullptr; }

private:
    std::expected<void, XpcListenerError> removeStaleSocket() const;
    void acceptPending();

    QString m_socketPath;
    std::shared_ptr<const XpcPeerCheck> m_peerCheck;
    XpcListenerDelegate* m_delegate = nullptr;
    int m_descriptor = -1;
    QSocketNotifier* m_notifier = nullptr;
    // The socket file that this listener made, removed when it goes.
    bool m_ownsSocketFile = false;
    dev_t m_socketDevice = 0;
    ino_t m_socketInode = 0;
};

} // namespace nimbrel
