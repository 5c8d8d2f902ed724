#pragma once

#include <QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <functional>

// Which network addresses an outgoing request may reach.
using AddressPolicy = std::function<bool(const QHostAddress&)>;

// False for addresses that lead into the user's own machine or network:
// unspecified, loopback, private (RFC 1918, shared 100.64/10, IPv6 unique
// local), link-local, multicast and broadcast; IPv4-mapped IPv6 addresses are
// judged by their IPv4 form.
bool isPublicAddress(const QHostAddress& address);

// Looks a host name up; a literal address comes back as itself without a
// lookup. An empty list when the name does not resolve.
using HostResolver = std::function<QCoro::Task<QList<QHostAddress>>(QString host)>;
QCoro::Task<QList<QHostAddress>> resolveHost(QString host);
