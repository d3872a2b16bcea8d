/*
 * Locates and locks the state directory and reads and writes the token file in it. open has to
 * succeed first: it sets the path that loadTokens and saveTokens build on and takes the lock,
 * which then lasts as long as the object. A caller can therefore load, change and save the tokens
 * without another locked run coming in between. EnableTokens converts between the numbers and the
 * lines of the file.
 */
#include "tools/netshaper/StateDirectory.h"

#include "tools/netshaper/Text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nimbrel::netshaper {

namespace {

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

} // namespace

std::string EnableTokens::text() const {
    std::string lines = "next " + std::to_string(next) + '\n';
    for (const std::uint64_t token : outstanding)
        lines += "token " + std::to_string(token) + '\n';
    return lines;
}

std::optional<EnableTokens> EnableTokens::parse(std::string_view text) {
    EnableTokens tokens;
    for (const std::string_view line : split(text, '\n')) {
        const auto fields = words(line);
        if (fields.empty())
            continue;
        const auto value = fields.size() == 2 ? decimal(fields[1], 0, UINT64_MAX) : std::nullopt;
        // One malformed line makes the whole text invalid, so a damaged file is reported instead
        // of losing references silently. "next 3" and "token 1" give next = 3 and one outstanding
        // reference; an empty text gives the defaults.
        if (!value || (fields[0] != "next" && fields[0] != "token"))
            return std::nullopt;
        if (fields[0] == "next")
            tokens.next = *value;
        else
            tokens.outstanding.push_back(*value);
    }
    return tokens;
}

StateDirectory::~StateDirectory() {
    // Closing the descriptor releases the flock.
    if (m_lock >= 0)
        ::close(m_lock);
}

std::string StateDirectory::directoryBeside(const std::string& executableDirectory) {
    const std::string marker = executableDirectory + '/' + markerName;
    struct stat info {};
    if (::stat(marker.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return marker;
    return installedPath;
}

bool StateDirectory::open(std::string& error) {
    char executable[4096];
    const ssize_t length = ::readlink("/proc/self/exe", executable, sizeof executable - 1);
    if (length <= 0) {
        error = systemError("cannot find the executable's location");
        return false;
    }
    // readlink does not add a terminating zero, so the string is built from the returned length.
    // Cutting at the last slash turns "/usr/bin/pfctl" into "/usr/bin".
    std::string directory(executable, static_cast<std::size_t>(length));
    directory.erase(directory.rfind('/'));
    m_path = directoryBeside(directory);
    // An existing directory is the normal case after the first run. Only the last path component
    // is created.
    if (::mkdir(m_path.c_str(), 0700) != 0 && errno != EEXIST) {
        error = systemError("cannot create " + m_path);
        return false;
    }
    const std::string lockPath = m_path + "/lock";
    // O_CLOEXEC keeps the lock out of programs started later: a flock belongs to the open file, so
    // a child that inherited it could hold the lock after this process has gone.
    m_lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lock < 0) {
        error = systemError("cannot open " + lockPath);
        return false;
    }
    int result = 0;
    do {
        result = ::flock(m_lock, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        error = systemError("cannot lock " + lockPath);
        return false;
    }
    return true;
}

std::optional<EnableTokens> StateDirectory::loadTokens(std::string& error) const {
    const std::string path = m_path + "/pf-tokens";
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0) {
        // No file yet means that no reference was ever saved here: numbering starts at 1 with none
        // outstanding.
        if (errno == ENOENT)
            return EnableTokens{};
        error = systemError("cannot read " + path);
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    ssize_t count = 0;
    while ((count = ::read(descriptor, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(count));
    ::close(descriptor);
    auto tokens = EnableTokens::parse(text);
    if (!tokens)
        error = path + " is unreadable";
    return tokens;
}

bool StateDirectory::saveTokens(const EnableTokens& tokens, std::string& error) const {
    const std::string path = m_path + "/pf-tokens";
    // The new text is written beside the old file because rename replaces a file atomically only
    // within one file system. O_TRUNC clears what an earlier failed save may have left.
    const std::string temporary = path + ".new";
    const std::string text = tokens.text();
    const int descriptor =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) {
        error = systemError("cannot write " + temporary);
        return false;
    }
    const bool written =
        ::write(descriptor, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // Synced before the rename, so that the final name does not come to refer to data that has not
    // reached the disk.
    const bool synced = ::fsync(descriptor) == 0;
    ::close(descriptor);
    if (!written || !synced || std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = systemError("cannot write " + path);
        return false;
    }
    return true;
}

} // namespace nimbrel::netshaper
