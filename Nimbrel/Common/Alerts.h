#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

namespace nimbrel {

// An alert: a message, an informative text and buttons, first button the default.
struct Alert {
    // Most alerts warn; one that only tells how things stand (no update is there, say) shows
    // the information icon instead of the warning sign.
    enum class Style { warning, information };

    struct Button {
        QString title;
        // Drawn as a destructive choice (deleting something).
        bool isDestructive = false;

        friend bool operator==(const Button&, const Button&) = default;
    };

    QString messageText;
    QString informativeText;
    // None: a single "OK" button.
    std::vector<Button> buttons;
    Style style = Style::warning;

    friend bool operator==(const Alert&, const Alert&) = default;
};

// The index of the button that ended an alert (0 is the first); alertDismissed when the alert
// went away without a button (Escape on an alert without a cancel button, the window closed).
inline constexpr int alertDismissed = -1;
using AlertCompletion = std::function<void(int buttonIndex)>;

// Shows alerts as sheets: modal to one window only, opened without a nested event loop, the
// answer delivered later to the completion.
class Alerts {
public:
    virtual ~Alerts() = default;

    // A completion may be empty. Texts are shown as plain text, never as markup.
    virtual void presentSheet(QWidget* window, const Alert& alert, AlertCompletion completion) = 0;

    // Window-modal message boxes.
    static Alerts& system();
};

// A QMessageBox with the alert's icon, window-modal, opened with open().
class MessageBoxAlerts final : public Alerts {
public:
    void presentSheet(QWidget* window, const Alert& alert, AlertCompletion completion) override;
};

// Alerts for tests: keeps every request; the test answers one with respond().
class RecordingAlerts final : public Alerts {
public:
    struct Presented {
        QPointer<QWidget> window;
        Alert alert;
        AlertCompletion completion;
        bool isAnswered = false;
    };

    void presentSheet(QWidget* window, const Alert& alert, AlertCompletion completion) override {
        presented.push_back({window, alert, std::move(completion)});
    }

    // Answers the newest alert as if its button `buttonIndex` was pressed.
    void respond(int buttonIndex) {
        Presented& last = presented.back();
        last.isAnswered = true;
        if (last.completion)
            last.completion(buttonIndex);
    }

    std::vector<Presented> presented;
};

} // namespace nimbrel
