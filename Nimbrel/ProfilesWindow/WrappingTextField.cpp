/*
 * Adapts a plain text editor to a form field by taking the Return keys away from it: endsEditing()
 * decides what a key means and keyPressEvent() acts on it.
 */
#include "Nimbrel/ProfilesWindow/WrappingTextField.h"

#include <QKeyEvent>
#include <QSignalBlocker>

namespace nimbrel {

WrappingTextField::WrappingTextField(QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    document()->setDocumentMargin(3);
}

void WrappingTextField::setTextQuietly(const QString& text) {
    // Blocks every signal of this object until the function returns, not textChanged alone.
    const QSignalBlocker blocker(this);
    setPlainText(text);
}

bool WrappingTextField::endsEditing(const QKeyEvent* event) const {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return false;
    const Qt::KeyboardModifiers lineBreak = Qt::ShiftModifier | Qt::AltModifier;
    // With line breaks allowed, plain Return ends editing and Shift+Return does not; with them
    // off, both end it.
    return !(m_allowsLineBreaks && (event->modifiers() & lineBreak));
}

void WrappingTextField::keyPressEvent(QKeyEvent* event) {
    if (endsEditing(event)) {
        event->accept();
        return;
    }
    if (m_allowsLineBreaks && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        insertPlainText(QStringLiteral("\n"));
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

} // namespace nimbrel
