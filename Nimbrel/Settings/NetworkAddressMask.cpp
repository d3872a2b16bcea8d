#include "Nimbrel/Settings/NetworkAddressMask.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace nimbrel {

namespace {

// An IPv6 candidate: hexadecimal groups with at least one colon, optionally ending in a dotted
// IPv4 part, a zone ("%eth0") and a prefix length. It ends in a digit or in "::", so that the
// colon of "2001:db8::1: refused" stays outside. It is not glued to a word or a colon on its
// left, nor to a dot that ends a number ("1.2::3" is a version); after a full stop it counts
// ("retrying...2001:db8::7"). On its right it is not glued to a word, to a colon that goes on
// with more of it, or to a dotted number. QHostAddress decides whether it really is one.
const QRegularExpression& ipv6Candidate() {
    static const QRegularExpression expression(
        QStringLiteral(R"((?<![\w:])(?<!\d\.))"
                       R"(([0-9A-Fa-f:]*:[0-9A-Fa-f:]*(?:(?<=:)\d{1,3}(?:\.\d{1,3}){3})?)"
                       R"((?:(?<=[0-9A-Fa-f])|(?<=::)(?<!:::))))"
                       R"((%[\w.\-]+)?(?:/(\d{1,3}))?(?!\w|:[\w:]|\.\d))"));
    return expression;
}

// An IPv4 candidate: four dotted decimal numbers, optionally with a prefix length; not part of
// a longer dotted number (a version "1.2.3.4.5") or a word. A full stop on its left that ends
// a sentence or an ellipsis ("retrying...10.0.0.1") does not hide it.
const QRegularExpression& ipv4Candidate() {
    static const QRegularExpression expression(
        QStringLiteral(R"((?<!\w)(?<!\d\.)(\d{1,3}(?:\.\d{1,3}){3})(?:/(\d{1,2}))?(?!\w|\.\d))"));
    return expression;
}

bool isIPv6(const QString& text) {
    // QHostAddress also takes IPv4 forms; only a text with a colon counts here.
    if (!text.contains(QLatin1Char(':')))
        return false;
    QHostAddress address;
    return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv6Protocol;
}

bool isIPv4(const QString& text) {
    const auto parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString& part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok);
        if (!ok || value < 0 || value > 255)
            return false;
    }
    return true;
}

template <typename Accept>
QString replaceMatches(const QString& text, const QRegularExpression& expression, int maximumPrefix,
                       const QString& addressMask, const QString& networkMask, Accept accept) {
    QString result;
    qsizetype copied = 0;
    auto matches = expression.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        if (!accept(match.captured(1)))
            continue;
        const QString prefix = match.captured(expression.captureCount());
        const bool isNetwork = !prefix.isEmpty() && prefix.toInt() <= maximumPrefix;
        result += QStringView(text).mid(copied, match.capturedStart(0) - copied);
        result += isNetwork ? networkMask : addressMask;
        // A prefix length that no network can have is left as written after the address.
        if (!prefix.isEmpty() && !isNetwork)
            result += QLatin1Char('/') + prefix;
        copied = match.capturedEnd(0);
    }
    if (copied == 0)
        return text;
    result += QStringView(text).mid(copied);
    return result;
}

} // namespace

QString maskNetworkAddresses(const QString& text) {
    // IPv6 first: an IPv4-mapped IPv6 address ends in a dotted IPv4 part.
    const QString withoutIPv6 = replaceMatches(text, ipv6Candidate(), 128, QStringLiteral("<IPv6>"),
                                               QStringLiteral("<IPv6 network>"), isIPv6);
    return replaceMatches(withoutIPv6, ipv4Candidate(), 32, QStringLiteral("<IPv4>"),
                          QStringLiteral("<IPv4 network>"), isIPv4);
}

QStringList maskNetworkAddresses(const QStringList& lines) {
    QStringList masked;
    masked.reserve(lines.size());
    for (const QString& line : lines)
        masked.append(maskNetworkAddresses(line));
    return masked;
}

} // namespace nimbrel
