#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Small pure tests of who sent a message, shared by the message parser and
// the sender-logo code.

// The authserv-id that Gmail's receiving servers put at the start of the
// Authentication-Results header they add. Results stamped by any other host
// are written by the sender or a relay and are not trusted.
QString gmailAuthservId();

// True when the message's first Authentication-Results value was stamped by
// Gmail and reports a DMARC pass under an enforcing policy (quarantine or
// reject). For a header.from domain below its organisational domain the
// subdomain policy decides when the result names one.
bool dmarcEnforcedPass(const std::optional<QString>& authenticationResults);

// The lower-case domain of an address ("a@Mail.Example.com " gives
// "mail.example.com"); none when it does not look like a DNS name of two or
// more labels.
std::optional<QString> senderDomain(const std::optional<QString>& address);

// A lower-case domain and, when different, its organisational domain
// ("mail.example.co.uk" gives it and "example.co.uk").
QStringList bimiDomains(const QString& domain);
