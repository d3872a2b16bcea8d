#pragma once

#include "NimbrelCore/Profiles/NumericInputRule.h"

#include <QLocale>
#include <QValidator>

#include <optional>

class QLineEdit;

namespace nimbrel {

class Beeper;

// The typing filter of one number field of the profile form. It converts nothing: the field's
// text stays what the user typed, and reading it is the draft's job. Every proposed text is
// tested against the field's rule and answered Acceptable or Invalid, never Intermediate, so a
// field can only ever hold text that may still become a number in range; a refused keystroke
// or paste sounds the beep.
//
// A line edit checks its text with its validator at other times too (setText, whether the
// input is acceptable), so the beep is tied to the field's rejection of an edit, not to the
// answer itself; and a text the form puts into the field is shown without being tested
// (showText), so that a text left over a lowered maximum stays until the user edits it.
class NumericFieldFormatter final : public QValidator {
    Q_OBJECT

public:
    // Without a locale, the decimal separator is the current default locale's, read at each
    // test, so that it follows the user's settings.
    NumericFieldFormatter(const NumericInputRule& rule, Beeper& beeper,
                          std::optional<QLocale> locale = std::nullopt, QObject* parent = nullptr);

    const NumericInputRule& rule() const { return m_rule; }
    // Takes effect for the next edit; the text already in the field is left as it is.
    void setRule(const NumericInputRule& rule) { m_rule = rule; }
    // The locale whose decimal separator the test uses now.
    QLocale currentLocale() const { return m_locale.value_or(QLocale()); }

    // Becomes the field's validator; a rejected edit of the field beeps.
    void attach(QLineEdit* field);
    // Puts `text` into `field` without testing it and without a beep.
    void showText(QLineEdit* field, const QString& text);

    State validate(QString& input, int& position) const override;

private:
    NumericInputRule m_rule;
    Beeper& m_beeper;
    std::optional<QLocale> m_locale;
    bool m_isShowing = false;
};

} // namespace nimbrel
