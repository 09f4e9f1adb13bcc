#pragma once
// The workstation's external address as address-echo web endpoints see it, and its own
// interface addresses.
#include "client/network/http.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace orben {

class ExternalAddressError : public std::runtime_error {
public:
    ExternalAddressError() : std::runtime_error("Could not find External IP Address") {}
};

// The address an endpoint's body holds (the body lower-cased): the whole body when it is an
// IPv4/IPv6 address, nothing when it mentions "error", "issue" or "block", else the first
// valid dotted quad. `url` only names the endpoint in the log.
std::optional<QString> parse_echo_body(const QString& body, const QString& url);

// Asks one endpoint (2 s bounds on connecting and on each wait for data).
std::optional<QString> try_read_url(const QString& url, const HttpGetOptions& options);
std::optional<QString> try_read_url(const QString& url);

// Replaces an address equal to one of `substituted` (each ending in .252) by its .254 partner.
QString substitute_address(const QString& address, const QStringList& substituted);

// Asks the endpoints in order; the first address found, substituted. Throws
// ExternalAddressError when none gives one.
QString find_externalAddress(const QStringList& urls, const QStringList& substituted, const HttpGetOptions& options);
// The same with the installation's three endpoints and substitution table.
QString find_externalAddress();

// The addresses the workstation's host name resolves to (TCP port 80, any family), in the
// resolver's order, duplicates kept; empty when the name does not resolve.
QStringList get_ip_addresses();

} // namespace orben
