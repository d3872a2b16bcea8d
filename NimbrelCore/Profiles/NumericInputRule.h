#pragma once

#include "NimbrelCore/Profiles/Profile.h"

#include <QLocale>
#include <QStringView>

namespace nimbrel {

// Decides, keystroke by keystroke, whether the text of one number field of the profile form
// may stand. Looser than validation: an empty field, a lone decimal separator and a trailing
// separator are steps on the way to a number and pass. Turning the text into a value is the
// draft's job.
class NumericInputRule {
public:
    // `maximumFractionDigits` is kept as 0 when fractions are not allowed.
    NumericInputRule(bool allowsFraction, int maximumFractionDigits, double maximum)
        : m_allowsFraction(allowsFraction),
          m_maximumFractionDigits(allowsFraction ? maximumFractionDigits : 0), m_maximum(maximum) {}

    // Whole milliseconds up to 10,000.
    static NumericInputRule delay();
    // Percent with two fraction digits, up to 100.
    static NumericInputRule packetLoss();
    // Two fraction digits, up to 2,000,000,000 bits per second in `unit`.
    static NumericInputRule bandwidth(BandwidthUnit unit);

    bool allowsFraction() const { return m_allowsFraction; }
    int maximumFractionDigits() const { return m_maximumFractionDigits; }
    double maximum() const { return m_maximum; }

    // Whether `text`, as typed so far in a field whose numbers are written for `locale`, may
    // stand: ASCII digits and at most one of the locale's decimal separators, no more fraction
    // digits than allowed, and no value above the maximum.
    bool accepts(QStringView text, const QLocale& locale) const;

    friend bool operator==(const NumericInputRule&, const NumericInputRule&) = default;

private:
    bool m_allowsFraction = false;
    int m_maximumFractionDigits = 0;
    double m_maximum = 0;
};

} // namespace nimbrel
