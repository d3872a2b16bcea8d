#include "Nimbrel/ProfilesWindow/NumericFieldFormatter.h"

#include "Nimbrel/Common/Beeper.h"

#include <QLineEdit>

namespace nimbrel {

NumericFieldFormatter::NumericFieldFormatter(const NumericInputRule& rule, Beeper& beeper,
                                             std::optional<QLocale> locale, QObject* parent)
    : QValidator(parent), m_rule(rule), m_beeper(beeper), m_locale(std::move(locale)) {}

void NumericFieldFormatter::attach(QLineEdit* field) {
    field->setValidator(this);
    // Emitted when the field refused a keystroke or a paste because of this validator.
    connect(field, &QLineEdit::inputRejected, this, [this] {
        if (!m_isShowing)
            m_beeper.beep();
    });
}

void NumericFieldFormatter::showText(QLineEdit* field, const QString& text) {
    // While the text is shown, every test passes: the field then counts its text as valid, so
    // that the next edit is tested and, when the rule refuses it, undone.
    m_isShowing = true;
    field->setText(text);
    m_isShowing = false;
}

QValidator::State NumericFieldFormatter::validate(QString& input, int&) const {
    if (m_isShowing)
        return Acceptable;
    return m_rule.accepts(input, currentLocale()) ? Acceptable : Invalid;
}

} // namespace nimbrel
