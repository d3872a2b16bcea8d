#pragma once

#include <QByteArray>
#include <QString>

#include <deque>
#include <expected>
#include <memory>

class QTemporaryDir;

namespace nimbrel {

// The files of profiles dragged out of the list. Qt offers no file promises, so a drag carries
// a real file, written when the drag begins into a folder of this process that only its user
// can enter (mode 0700). Each drag gets a folder of its own inside it, so that two profiles of
// the same name never overwrite each other's file. The files of the last 16 drags are kept
// (a drop target may read a file some time after the drop); an older one is removed as soon
// as a newer drag begins, and the whole folder goes when this object does.
class ProfileDragFiles final {
public:
    static constexpr std::size_t keptDrags = 16;
    // The longest file name the file systems of this desktop take, in bytes.
    static constexpr qsizetype maximumFileNameBytes = 255;

    ProfileDragFiles();
    ~ProfileDragFiles();
    ProfileDragFiles(const ProfileDragFiles&) = delete;
    ProfileDragFiles& operator=(const ProfileDragFiles&) = delete;

    // The name of the file of a profile: its name with every "/" and ":" made "-", then
    // ".nimbrelprofile"; a name too long for the file system is cut at a character boundary so
    // that the whole file name fits in 255 bytes of UTF-8.
    static QString fileName(const QString& profileName);

    // Writes the bytes of one profile's export into a new file named after it and returns the
    // file's path; forgets the oldest drag's file when more than 16 are kept. Fails with the
    // system's description when the folder or the file cannot be made.
    std::expected<QString, QString> write(const QString& profileName, const QByteArray& data);

    // Whether a path lies inside the drag folder (a file this process wrote for a drag).
    bool contains(const QString& path) const;

    // The paths of the kept files, oldest first.
    std::deque<QString> files() const;
    // The drag folder; empty until the first drag.
    QString folder() const;

private:
    std::expected<void, QString> makeFolder();

    std::unique_ptr<QTemporaryDir> m_folder;
    // Each kept drag: its own folder and the file inside it.
    struct Drag {
        QString folder;
        QString file;
    };
    std::deque<Drag> m_drags;
    quint64 m_nextDrag = 0;
};

} // namespace nimbrel
