#pragma once

// Log lines leave the machine in a support request, so the addresses in them are masked first:
// every IPv4 and IPv6 address, with or without a prefix length (a network) or an IPv6 zone,
// becomes a placeholder that keeps only the family and whether it was a network.

#include <QString>
#include <QStringList>

namespace nimbrel {

// "<IPv4>", "<IPv6>", "<IPv4 network>", "<IPv6 network>" in place of each address or network;
// everything else unchanged. Times ("12:34:56"), versions ("1.2.3"), and words with colons
// ("std::vector") are not addresses and stay.
QString maskNetworkAddresses(const QString& text);
QStringList maskNetworkAddresses(const QStringList& lines);

} // namespace nimbrel
