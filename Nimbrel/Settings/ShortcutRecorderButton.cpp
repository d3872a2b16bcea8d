#include "Nimbrel/Settings/ShortcutRecorderButton.h"

#include "Nimbrel/Common/Announcer.h"
#include "Nimbrel/Common/Beeper.h"
#include "Nimbrel/HotKey/GlobalHotKey.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>

#include <algorithm>

namespace nimbrel {

namespace {

// The key's virtual key code: from the window system's key code when the keyboard layout knows
// it; the three keys that steer recording also by their meaning, so that they work whatever
// the window system reports.
std::optional<std::int64_t> virtualKeyCode(const GlobalHotKey& hotKey, const QKeyEvent& event) {
    if (event.nativeScanCode() != 0) {
        if (auto code = hotKey.virtualKeyCode(event.nativeScanCode()))
            return code;
    }
    switch (event.key()) {
    case Qt::Key_Escape:
        return GlobalShortcut::KeyCode::escape;
    case Qt::Key_Backspace:
        return GlobalShortcut::KeyCode::deleteKey;
    case Qt::Key_Delete:
        return GlobalShortcut::KeyCode::forwardDelete;
    default:
        return std::nullopt;
    }
}

} // namespace

GlobalShortcut::Modifiers shortcutModifiers(Qt::KeyboardModifiers modifiers) {
    GlobalShortcut::Modifiers result;
    if (modifiers.testFlag(Qt::ControlModifier))
        result = result | GlobalShortcut::Modifiers::control;
    if (modifiers.testFlag(Qt::AltModifier))
        result = result | GlobalShortcut::Modifiers::option;
    if (modifiers.testFlag(Qt::ShiftModifier))
        result = result | GlobalShortcut::Modifiers::shift;
    if (modifiers.testFlag(Qt::MetaModifier))
        result = result | GlobalShortcut::Modifiers::command;
    return result;
}

bool isModifierKey(int qtKey) {
    switch (qtKey) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Mode_switch:
        return true;
    default:
        return false;
    }
}

ShortcutRecorderButton::ShortcutRecorderButton(GlobalHotKey* hotKey, Announcer* announcer,
                                               Beeper* beeper, QWidget* parent)
    : QPushButton(parent), m_hotKey(hotKey ? *hotKey : GlobalHotKey::shared()),
      m_announcer(announcer ? *announcer : Announcer::system()),
      m_beeper(beeper ? *beeper : Beeper::system()) {
    // Each click turns recording on or off.
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(tr("Keyboard shortcut"));
    connect(this, &QPushButton::clicked, this, [this] { toggleRecording(); });
    updateTitle();
}

ShortcutRecorderButton::~ShortcutRecorderButton() {
    // A button that goes away while recording must not leave the hot key paused for good.
    if (m_isRecording)
        m_hotKey.resume();
}

void ShortcutRecorderButton::setShortcut(const std::optional<GlobalShortcut>& shortcut) {
    if (shortcut == m_shortcut)
        return;
    m_shortcut = shortcut;
    updateTitle();
}

void ShortcutRecorderButton::setRecording(bool recording) {
    if (recording == m_isRecording)
        return;
    m_isRecording = recording;
    setChecked(recording);
    if (recording) {
        m_hotKey.suspend();
        if (window())
            setFocus(Qt::OtherFocusReason);
        m_announcer.announce(
            tr("Press the keys. Press Escape to cancel, or Delete to remove the shortcut."), this,
            AnnouncementPriority::high);
    } else {
        m_hotKey.resume();
        if (hasFocus() || (window() && window()->focusWidget() == this))
            clearFocus();
    }
    updateTitle();
}

void ShortcutRecorderButton::toggleRecording() {
    setRecording(isChecked());
}

void ShortcutRecorderButton::updateTitle() {
    if (m_isRecording) {
        setText(tr("Press keys\u2026"));
        setAccessibleDescription(tr("Recording"));
    } else if (!m_shortcut) {
        setText(tr("Record Shortcut"));
        setAccessibleDescription(tr("None"));
    } else {
        // An ampersand is a key name, not a mnemonic marker.
        const auto character = [this](std::int64_t keyCode) {
            return m_hotKey.layoutCharacter(keyCode);
        };
        QString title = m_shortcut->displayString(character);
        title.replace(QLatin1Char('&'), QLatin1String("&&"));
        setText(title);
        setAccessibleDescription(m_shortcut->spokenDescription(character));
    }
    updateGeometry();
}

QSize ShortcutRecorderButton::sizeHint() const {
    const QSize hint = QPushButton::sizeHint();
    return {std::max(hint.width(), minimumWidth), hint.height()};
}

QSize ShortcutRecorderButton::minimumSizeHint() const {
    const QSize hint = QPushButton::minimumSizeHint();
    return {std::max(hint.width(), minimumWidth), hint.height()};
}

bool ShortcutRecorderButton::event(QEvent* event) {
    if (m_isRecording) {
        switch (event->type()) {
        case QEvent::ShortcutOverride:
            // Window and application shortcuts (Ctrl+Q, Ctrl+,) yield to the recording: the key
            // comes here as a key press instead.
            event->accept();
            return true;
        case QEvent::KeyPress:
            // Before QWidget's own handling, which would move the focus on Tab.
            handleKey(static_cast<QKeyEvent*>(event));
            return true;
        default:
            break;
        }
    }
    return QPushButton::event(event);
}

void ShortcutRecorderButton::keyPressEvent(QKeyEvent* event) {
    handleKey(event);
}

void ShortcutRecorderButton::keyReleaseEvent(QKeyEvent* event) {
    if (m_isRecording) {
        event->accept();
        return;
    }
    QPushButton::keyReleaseEvent(event);
}

void ShortcutRecorderButton::focusOutEvent(QFocusEvent* event) {
    setRecording(false);
    QPushButton::focusOutEvent(event);
}

void ShortcutRecorderButton::hideEvent(QHideEvent* event) {
    setRecording(false);
    QPushButton::hideEvent(event);
}

void ShortcutRecorderButton::handleKey(QKeyEvent* event) {
    if (!m_isRecording) {
        QPushButton::keyPressEvent(event);
        return;
    }
    event->accept();
    // Modifiers arrive as key presses of their own; the combination comes with the next key.
    if (isModifierKey(event->key()))
        return;
    const std::optional<std::int64_t> keyCode = virtualKeyCode(m_hotKey, *event);
    if (!keyCode) {
        // A key the keyboard layout cannot name cannot be registered either.
        m_beeper.beep();
        return;
    }
    if (*keyCode == GlobalShortcut::KeyCode::deleteKey ||
        *keyCode == GlobalShortcut::KeyCode::forwardDelete) {
        setRecording(false);
        report(std::nullopt);
        return;
    }
    if (*keyCode == GlobalShortcut::KeyCode::escape) {
        setRecording(false);
        return;
    }
    const auto shortcut = GlobalShortcut::make(*keyCode, shortcutModifiers(event->modifiers()));
    if (!shortcut) {
        // Without control, alt or super the combination would fire while the user types.
        m_beeper.beep();
        return;
    }
    // Recording ends, and the hot key is back with its old shortcut, before the new one is
    // handed on.
    setRecording(false);
    report(shortcut);
}

void ShortcutRecorderButton::report(const std::optional<GlobalShortcut>& shortcut) {
    if (m_onChange)
        m_onChange(shortcut);
}

} // namespace nimbrel
