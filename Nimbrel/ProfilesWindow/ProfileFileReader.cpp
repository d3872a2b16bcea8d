/*
 * Reads a bounded amount of a regular file through plain system calls, turning each failure into
 * text for the user.
 */
#include "Nimbrel/ProfilesWindow/ProfileFileReader.h"

#include "NimbrelCore/Support/Localized.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nimbrel {

namespace {

QString systemErrorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Closes the descriptor whatever way the read ends.
struct Descriptor {
    int value = -1;
    ~Descriptor() {
        if (value >= 0)
            ::close(value);
    }
};

} // namespace

std::expected<QByteArray, QString> readProfileFile(const QString& path, qsizetype limit) {
    const QByteArray encoded = QFile::encodeName(path);
    // Non-blocking, so that opening a pipe with no writer returns at once; the descriptor is
    // checked before a byte is read.
    Descriptor file;
    // A signal can interrupt open() before it finishes; that is no failure, so it is tried again.
    do {
        file.value = ::open(encoded.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (file.value < 0 && errno == EINTR);
    if (file.value < 0)
        return std::unexpected(systemErrorText(errno));

    struct stat status {};
    // Asking the open descriptor rather than the path makes sure that the file checked is the file
    // read.
    if (::fstat(file.value, &status) != 0)
        return std::unexpected(systemErrorText(errno));
    if (!S_ISREG(status.st_mode))
        return std::unexpected(localized("Only regular files can be imported."));

    // With a limit of 100 the buffer holds 101 bytes: a 100-byte file returns 100, a larger one
    // 101, which shows the caller that it is over.
    const qsizetype wanted = limit + 1;
    QByteArray data(wanted, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < wanted) {
        // One read may deliver less than asked for, so the loop goes on until the buffer is full
        // or the file ends.
        const ssize_t count =
            ::read(file.value, data.data() + filled, static_cast<size_t>(wanted - filled));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(systemErrorText(errno));
        }
        if (count == 0)
            break;
        filled += count;
    }
    data.truncate(filled);
    return data;
}

} // namespace nimbrel
