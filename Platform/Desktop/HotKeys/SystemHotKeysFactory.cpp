#include "Platform/Desktop/HotKeys/SystemHotKeysFactory.h"

#include "Platform/Desktop/HotKeys/KGlobalAccelSystemHotKeys.h"
#include "Platform/Desktop/HotKeys/PortalSystemHotKeys.h"
#include "Platform/Desktop/HotKeys/SelectingSystemHotKeys.h"
#include "Platform/Desktop/HotKeys/X11SystemHotKeys.h"
#include "Platform/Desktop/HotKeys/XkbKeyboardLayout.h"

#include <QGuiApplication>

namespace nimbrel {

namespace {

// A session without system-wide hot keys: every registration is refused, so the shortcut's
// owner takes its refusal path; key texts come from the system's default keyboard layout.
class UnavailableSystemHotKeys final : public SystemHotKeys {
public:
    explicit UnavailableSystemHotKeys(QString reason)
        : m_reason(std::move(reason)), m_layout(XkbKeyboardLayout::fromNames(QString())) {}

    HotKeyAvailability availability() const override { return HotKeyAvailability::unavailable; }
    QString unavailableReason() const override { return m_reason; }
    std::expected<HotKeyRef, Refusal> registerHotKey(std::uint32_t, std::uint32_t,
                                                     HotKeyId) override {
        return std::unexpected(Refusal{HotKeyStatus::unavailable, m_reason});
    }
    void unregisterHotKey(HotKeyRef) override {}

    std::optional<QString> translateKey(std::uint16_t keyCode) const override {
        if (!m_layout)
            return std::nullopt;
        return m_layout->textForVirtualKeyCode(keyCode);
    }
    std::optional<std::int64_t> virtualKeyCode(std::uint32_t nativeKeyCode) const override {
        if (!m_layout)
            return std::nullopt;
        return m_layout->virtualKeyCode(nativeKeyCode);
    }

private:
    QString m_reason;
    std::optional<XkbKeyboardLayout> m_layout;
};

} // namespace

std::unique_ptr<SystemHotKeys> createWaylandSystemHotKeys(QDBusConnection bus) {
    // KDE Plasma's KWin holds its own global shortcut service, which KDE's applications use; its
    // portal binds nothing for an application that is not sandboxed (Debian 12). Other desktops
    // have the portal, if anything; each is asked in the background, and says later whether it
    // has global shortcuts.
    return std::make_unique<SelectingSystemHotKeys>(KGlobalAccelSystemHotKeys::create(bus), [bus] {
        return std::unique_ptr<SystemHotKeys>(PortalSystemHotKeys::create(bus));
    });
}

std::unique_ptr<SystemHotKeys> createSystemHotKeys() {
    const QString platform = QGuiApplication::platformName();
    if (qGuiApp && platform == QLatin1String("xcb")) {
        if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
            if (auto hotKeys = X11SystemHotKeys::create(x11->connection()))
                return hotKeys;
        }
        return std::make_unique<UnavailableSystemHotKeys>(
            QStringLiteral("The X server's connection could not be used for global shortcuts"));
    }
    if (platform.startsWith(QLatin1String("wayland")))
        return createWaylandSystemHotKeys(QDBusConnection::sessionBus());
    return std::make_unique<UnavailableSystemHotKeys>(
        QStringLiteral("Global shortcuts need an X11 session; this one runs on \"%1\"")
            .arg(platform));
}

} // namespace nimbrel
