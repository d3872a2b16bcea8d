#pragma once

#include <QPlainTextEdit>

namespace nimbrel {

// A text field of fixed size whose text wraps at word boundaries instead of scrolling sideways:
// the form's destinations and notes. Return (and Enter) ends its editing rather than starting
// a new line; the owner's event filter sees the key first and commits. Shift+Return or
// Alt+Return types a line break where `allowsLineBreaks` is set.
class WrappingTextField final : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit WrappingTextField(QWidget* parent = nullptr);

    QString text() const { return toPlainText(); }
    // Replaces the text without emitting textChanged (a change the user did not make).
    void setTextQuietly(const QString& text);

    bool allowsLineBreaks() const { return m_allowsLineBreaks; }
    void setAllowsLineBreaks(bool allows) { m_allowsLineBreaks = allows; }

    // Whether a key press ends editing in this field.
    bool endsEditing(const QKeyEvent* event) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool m_allowsLineBreaks = false;
};

} // namespace nimbrel
