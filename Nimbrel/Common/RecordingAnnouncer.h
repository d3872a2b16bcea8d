#pragma once

#include "Nimbrel/Common/Announcer.h"

#include <QPointer>

#include <vector>

namespace nimbrel {

// An announcer for tests: keeps every announcement in order and speaks nothing.
class RecordingAnnouncer final : public Announcer {
public:
    struct Announcement {
        QString text;
        QPointer<QObject> source;
        AnnouncementPriority priority = AnnouncementPriority::standard;
    };

    void announce(const QString& text, QObject* source, AnnouncementPriority priority) override {
        announcements.push_back({text, source, priority});
    }

    std::vector<Announcement> announcements;
};

} // namespace nimbrel
