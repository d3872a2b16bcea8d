#pragma once

// Collects the warnings Qt itself prints (qWarning and worse) while it lives, so that a test can
// fail when a widget's construction makes Qt complain. What the offscreen platform cannot do
// ("This plugin does not support raise()") is no fault of the widgets and is left out. One at a
// time; not thread-safe beyond what Qt's own message handling guarantees.

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace nimbrel::test {

class QtWarningCapture {
public:
    QtWarningCapture() {
        s_current = this;
        m_previous = qInstallMessageHandler(&QtWarningCapture::handle);
    }
    ~QtWarningCapture() {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    QtWarningCapture(const QtWarningCapture&) = delete;
    QtWarningCapture& operator=(const QtWarningCapture&) = delete;

    const QStringList& warnings() const { return m_warnings; }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        QtWarningCapture* capture = s_current;
        if (capture && type != QtDebugMsg && type != QtInfoMsg &&
            !message.startsWith(QLatin1String("This plugin does not support")))
            capture->m_warnings.append(message);
        // Everything still reaches the usual output.
        if (capture && capture->m_previous)
            capture->m_previous(type, context, message);
    }

    static inline QtWarningCapture* s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    QStringList m_warnings;
};

} // namespace nimbrel::test
