#pragma once

#include "NimbrelCore/Engine/TokenStoring.h"

#include <QString>

namespace nimbrel {

// Keeps the reference as its decimal digits in one file, in a directory of its own that is
// created with mode 0700 (the helper runs as root, so only root can enter it). Writes are
// atomic; a failed save is logged and otherwise ignored, so the engine goes on as if it had
// worked and the next load finds whatever is still on disk.
class FileTokenStore final : public TokenStoring {
public:
    // Touches no file.
    explicit FileTokenStore(QString path);

    const QString& path() const { return m_path; }

    std::optional<std::uint64_t> load() override;
    void save(std::optional<std::uint64_t> token) override;

private:
    QString m_path;
};

} // namespace nimbrel
