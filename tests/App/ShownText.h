#pragma once

// What a user reads where a text meets a widget: Qt reads an automatic text that looks like
// markup as rich text, so "<b>x</b>" would show as a bold "x" and "R&D <fast>" as "R&D ".

#include <QLabel>
#include <QString>
#include <QStringList>
#include <QTextDocument>
#include <QWidget>

namespace nimbrel::test {

// The names of the markup checks: tags, an image, and bare ampersands.
inline const QStringList markupNames{QStringLiteral("<b>x</b>"), QStringLiteral("a & b"),
                                     QStringLiteral("<img src=x>"), QStringLiteral("R&D <fast>")};

inline QString shownText(const QString& text, Qt::TextFormat format) {
    const bool isRich =
        format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
    if (!isRich)
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

inline QString shownText(const QLabel* label) {
    return shownText(label->text(), label->textFormat());
}

// Tooltips are always automatic.
inline QString shownToolTip(const QWidget* widget) {
    return shownText(widget->toolTip(), Qt::AutoText);
}

// The labels under `root` whose text the user would read otherwise than it is written.
inline QStringList labelsReadAsMarkup(const QWidget* root) {
    QStringList misread;
    for (const QLabel* label : root->findChildren<QLabel*>()) {
        if (shownText(label) != label->text())
            misread.append(label->text());
    }
    return misread;
}

} // namespace nimbrel::test
