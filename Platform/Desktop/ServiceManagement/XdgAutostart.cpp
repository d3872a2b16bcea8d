/*
 * Turns a desktop file in the user's autostart folder into the login item's state: the file itself
 * is the only record, and nothing is cached between calls. Status, writing and removal work out
 * the path anew each time, so a change made outside the program counts at the next call. Enabling
 * writes a fresh text whose Exec value is first quoted for the desktop file format, and renewal
 * goes through the same writing once it has recognised an outdated entry. File failures in writing
 * and removing come back as translated sentences.
 */
#include "Platform/Desktop/ServiceManagement/XdgAutostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace nimbrel {

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("Nimbrel", text);
}

} // namespace

XdgAutostart::XdgAutostart(QString fileName, QString executable)
    : m_fileName(std::move(fileName)), m_executable(std::move(executable)) {}

QString XdgAutostart::autostartFolder() {
    // A relative XDG_CONFIG_HOME counts as unset: desktops fall back to ~/.config then.
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/autostart");
}

QString XdgAutostart::filePath() const {
    return autostartFolder() + QLatin1Char('/') + m_fileName;
}

ServiceStatus XdgAutostart::status() const {
    QFile file(filePath());
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly))
        return ServiceStatus::notRegistered;
    // An entry hidden by the user (or by a desktop's settings) does not start.
    const QList<QByteArray> lines = file.read(64 * 1024).split('\n');
    // Only a line that reads exactly "Hidden=true" once trimmed counts, so a trailing carriage
    // return does no harm. An entry without such a line is enabled.
    for (const QByteArray& line : lines) {
        if (line.trimmed() == "Hidden=true")
            return ServiceStatus::notRegistered;
    }
    return ServiceStatus::enabled;
}

// Percent signs are doubled whether or not quotes are needed, since "%" starts a field code in an
// Exec value. For example, /opt/My App/50% holds a space and becomes "/opt/My App/50%%" with the
// quotes, while /opt/app stays as it is.
QString XdgAutostart::execArgument(const QString& path) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString text = path;
    text.replace(QLatin1Char('%'), QStringLiteral("%%"));
    bool needsQuotes = false;
    for (const QChar c : path)
        needsQuotes = needsQuotes || reserved.contains(c);
    if (!needsQuotes)
        return text;
    QString quoted;
    for (const QChar c : text) {
        // Inside the quotes these four characters keep a special meaning, so each gets a backslash
        // in front.
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString XdgAutostart::entryText() const {
    // Both placeholders are filled by one call with two arguments: a "%2" that came from the path
    // is not taken for a placeholder.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Nimbrel\n"
                          "Exec=%1 %2\n"
                          "Icon=com.ostrivane.nimbrel\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(execArgument(m_executable), loginArgument);
}

ServiceResult XdgAutostart::enable() {
    if (!QDir().mkpath(autostartFolder()))
        return std::unexpected(
            ServiceError{tr("The folder %1 could not be created.").arg(autostartFolder())});
    // The text goes to a temporary file that replaces the entry only on commit, so a failed write
    // leaves the previous entry intact.
    QSaveFile file(filePath());
    if (!file.open(QIODevice::WriteOnly) || file.write(entryText().toUtf8()) < 0 || !file.commit())
        return std::unexpected(ServiceError{
            tr("The login item %1 could not be written: %2").arg(filePath(), file.errorString())});
    return {};
}

ServiceResult XdgAutostart::renewIfOutdated() {
    if (status() != ServiceStatus::enabled)
        return {};
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = file.read(64 * 1024).split('\n');
    file.close();
    // The whole line must match: "Exec=/opt/app" is renewed, but "Exec=/opt/app --at-login" is
    // not.
    const QByteArray earlierExec = "Exec=" + execArgument(m_executable).toUtf8();
    for (const QByteArray& line : lines) {
        if (line.trimmed() == earlierExec)
            return enable();
    }
    return {};
}

ServiceResult XdgAutostart::disable() {
    QFile file(filePath());
    if (!file.exists())
        return {};
    if (!file.remove())
        return std::unexpected(ServiceError{
            tr("The login item %1 could not be removed: %2").arg(filePath(), file.errorString())});
    return {};
}

} // namespace nimbrel
