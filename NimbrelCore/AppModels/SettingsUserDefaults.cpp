/*
 * Keeps preferences in one QSettings object: reads come straight from it, and each change is
 * followed by a sync, so the caller waits while the file is written.
 */
#include "NimbrelCore/AppModels/SettingsUserDefaults.h"

#include "NimbrelCore/Profiles/Log.h"

namespace nimbrel {

SettingsUserDefaults::SettingsUserDefaults() : m_settings(std::make_unique<QSettings>()) {}

SettingsUserDefaults::SettingsUserDefaults(const QString& filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat)) {}

QVariant SettingsUserDefaults::value(const QString& key) const {
    return m_settings->value(key);
}

void SettingsUserDefaults::setValue(const QString& key, const QVariant& value) {
    m_settings->setValue(key, value);
    save();
}

void SettingsUserDefaults::remove(const QString& key) {
    m_settings->remove(key);
    save();
}

void SettingsUserDefaults::save() {
    // sync() also takes in what other processes wrote to the same file. It returns nothing, so
    // status() has to be read after it to learn of a failure.
    m_settings->sync();
    // The value stays in memory for this run either way.
    if (m_settings->status() != QSettings::NoError)
        Log::app().error(
            QStringLiteral("Could not write the preferences to %1").arg(m_settings->fileName()));
}

} // namespace nimbrel
