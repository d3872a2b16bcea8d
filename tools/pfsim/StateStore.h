#pragma once

// Where the stand-in tools keep their state, and how concurrent runs take turns on it.
//
// The state directory is found from the executable's own location, never from the environment
// or the command line (the tools run with an empty environment and only their own command
// forms): when a directory named "pfsim-state" exists beside the executable, that directory
// holds the state. Tests copy the tools into a temporary directory and create "pfsim-state"
// there, so every test has its own state and never touches an installed copy's. Otherwise the
// state lives in "/run/nimbrel-pfsim" (created with mode 0700 when missing), which like the
// kernel's own filter state is empty after every boot.
//
// In that directory every run holds an exclusive flock on "state.lock" from reading the state to
// writing it back, and "state.json" is replaced atomically: written to a temporary file in the
// same directory, then renamed over the old one.

#include "tools/pfsim/PfsimState.h"

#include <QString>

#include <expected>

namespace nimbrel::pfsim {

class StateStore {
public:
    static constexpr const char* markerDirectoryName = "pfsim-state";
    static constexpr const char* installedDirectory = "/run/nimbrel-pfsim";

    explicit StateStore(QString directory);
    ~StateStore();
    StateStore(const StateStore&) = delete;
    StateStore& operator=(const StateStore&) = delete;

    // The state directory of the running executable (above).
    static std::expected<QString, QString> locateDirectory();
    // The state directory for an executable in `executableDirectory`.
    static QString directoryBeside(const QString& executableDirectory);

    const QString& directory() const { return m_directory; }
    QString statePath() const;

    // Creates the directory when it is missing and waits for the lock, which is held until the
    // store is destroyed.
    std::expected<void, QString> lock();
    // The stored state; a fresh one when nothing is stored yet.
    std::expected<PfsimState, QString> load() const;
    std::expected<void, QString> save(const PfsimState& state) const;

private:
    QString m_directory;
    int m_lockDescriptor = -1;
};

} // namespace nimbrel::pfsim
