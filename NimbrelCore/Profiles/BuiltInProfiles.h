#pragma once

#include "NimbrelCore/Profiles/Profile.h"

#include <QSet>
#include <QUuid>

#include <optional>
#include <vector>

// The nine ready-made profiles. Made in code (never stored), the same everywhere, read-only.
// Built once per process on first use; names and notes are translated at that moment.
namespace nimbrel::BuiltInProfiles {

const std::vector<Profile>& all();
const QSet<QUuid>& ids();
std::optional<Profile> profile(const QUuid& id);

} // namespace nimbrel::BuiltInProfiles
