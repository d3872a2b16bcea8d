#include "Platform/FileWatch.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <sys/inotify.h>
#include <unistd.h>

namespace nimbrel {

namespace {

// IN_ATTRIB: an install that renames a new file over the old one only drops the old file's
// link, which inotify reports as a metadata change of the watched file.
constexpr std::uint32_t watchedEvents = IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;

} // namespace

std::unique_ptr<FileWatch> FileWatch::create(const QString& path) {
    const int descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
    if (::inotify_add_watch(descriptor, QFile::encodeName(path).constData(), watchedEvents) < 0) {
        ::close(descriptor);
        return nullptr;
    }
    return std::unique_ptr<FileWatch>(new FileWatch(descriptor));
}

FileWatch::FileWatch(int descriptor) : m_descriptor(descriptor) {
    m_notifier = new QSocketNotifier(m_descriptor, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &FileWatch::readEvents);
}

FileWatch::~FileWatch() {
    cancel();
}

void FileWatch::cancel() {
    if (m_descriptor < 0)
        return;
    // The notifier may be the one whose signal is being handled right now.
    m_notifier->setEnabled(false);
    m_notifier->deleteLater();
    m_notifier = nullptr;
    ::close(m_descriptor);
    m_descriptor = -1;
}

void FileWatch::readEvents() {
    alignas(inotify_event) char buffer[4096];
    bool relevant = false;
    while (m_descriptor >= 0) {
        const ssize_t length = ::read(m_descriptor, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            break;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // IN_IGNORED alone only says that the watch itself has ended.
            if (event->mask & ~IN_IGNORED)
                relevant = true;
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    if (relevant && m_descriptor >= 0)
        Q_EMIT changed();
}

} // namespace nimbrel
