#pragma once

#include <QObject>
#include <QString>

namespace nimbrel {

// How urgently assistive technologies should speak an announcement.
enum class AnnouncementPriority {
    standard, // no priority given: spoken when convenient
    high,     // interrupts (the value 90 of the announcement's priority)
};

// Speaks a short text through assistive technologies without moving the keyboard focus, for
// outcomes the screen shows without a focus change (imported profiles, a new validation issue).
class Announcer {
public:
    virtual ~Announcer() = default;

    // `source` is the window or widget the text belongs to; none for the application itself.
    virtual void announce(const QString& text, QObject* source,
                          AnnouncementPriority priority = AnnouncementPriority::standard) = 0;

    // The best-effort announcer of this desktop.
    static Announcer& system();
};

// Qt 6.4 has no announcement request, so this raises an alert event for the source object
// carrying the text as its accessible description; screen readers that follow alerts speak
// it. Without an active accessibility bridge it does nothing.
class AccessibilityAnnouncer final : public Announcer {
public:
    void announce(const QString& text, QObject* source, AnnouncementPriority priority) override;
};

} // namespace nimbrel
