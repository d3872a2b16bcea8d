#pragma once

// The push button of the General settings pane with which the user records the toggle
// shortcut. A click starts recording: the next key press with control, alt or super becomes the
// new shortcut, Backspace or Delete clears it, Escape cancels. While it records, the system-wide
// hot key is paused, so that pressing the current shortcut is captured instead of toggling
// conditioning, and key presses that would otherwise move the focus (Tab) or trigger a window's
// shortcut (Ctrl+Q) are captured too. Main thread only.

#include "NimbrelCore/AppModels/GlobalShortcut.h"

#include <QPushButton>

#include <functional>
#include <optional>

class QKeyEvent;

namespace nimbrel {

class Announcer;
class Beeper;
class GlobalHotKey;

class ShortcutRecorderButton final : public QPushButton {
    Q_OBJECT

public:
    using ChangeHandler = std::function<void(const std::optional<GlobalShortcut>&)>;

    // The collaborators must outlive the button; left empty, they are the application's.
    explicit ShortcutRecorderButton(GlobalHotKey* hotKey = nullptr, Announcer* announcer = nullptr,
                                    Beeper* beeper = nullptr, QWidget* parent = nullptr);
    ~ShortcutRecorderButton() override;

    // Receives a recorded shortcut, or none when the user cleared it. The button keeps showing
    // its own `shortcut` until it is given a new one.
    void setOnChange(ChangeHandler onChange) { m_onChange = std::move(onChange); }

    const std::optional<GlobalShortcut>& shortcut() const { return m_shortcut; }
    void setShortcut(const std::optional<GlobalShortcut>& shortcut);

    bool isRecording() const { return m_isRecording; }
    // Starts or stops recording: pauses or resumes the hot key, takes or gives up the keyboard
    // focus, and refreshes the title. Setting the current value does nothing.
    void setRecording(bool recording);

    // What the button says for accessibility besides its name ("Keyboard shortcut"): "Recording",
    // "None" or the shortcut in words.
    QString accessibleValue() const { return accessibleDescription(); }

    // Never narrower than 120 pixels.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int minimumWidth = 120;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void toggleRecording();
    void handleKey(QKeyEvent* event);
    void updateTitle();
    void report(const std::optional<GlobalShortcut>& shortcut);

    GlobalHotKey& m_hotKey;
    Announcer& m_announcer;
    Beeper& m_beeper;
    ChangeHandler m_onChange;
    std::optional<GlobalShortcut> m_shortcut;
    bool m_isRecording = false;
};

// The shortcut's modifiers from a key event's modifiers: Ctrl is control, Alt is option, Shift
// is shift, Super (Meta) is command; keypad and group-switch flags are ignored.
GlobalShortcut::Modifiers shortcutModifiers(Qt::KeyboardModifiers modifiers);

// Whether a key is a modifier or lock key on its own, which never ends a recording.
bool isModifierKey(int qtKey);

} // namespace nimbrel
