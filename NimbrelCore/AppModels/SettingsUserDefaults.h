#pragma once

#include "NimbrelCore/AppModels/UserDefaults.h"

#include <QSettings>

#include <memory>

namespace nimbrel {

// The user defaults in a QSettings file. Every change is written to the file at once, so that
// nothing the user chose is lost when the program ends abruptly; a file that cannot be written
// is logged and the change kept in memory for the rest of the run.
//
// An INI file keeps every value as text: Booleans come back as "true" or "false", integers as
// their digits; byte arrays come back as byte arrays.
class SettingsUserDefaults final : public UserDefaults {
public:
    // The application's own settings file (organization and application name of the running
    // program, in the platform's native format).
    SettingsUserDefaults();
    // An INI file at `filePath`.
    explicit SettingsUserDefaults(const QString& filePath);

    QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;

private:
    // Writes pending changes to the file; a failure is logged, not reported.
    void save();

    std::unique_ptr<QSettings> m_settings;
};

} // namespace nimbrel
