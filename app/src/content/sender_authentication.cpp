/*
 * Judges a sender from text headers: who stamped the results, whether DMARC passed under an
 * enforcing policy, and which domains an address belongs to. dmarcEnforcedPass uses bimiDomains to
 * tell a subdomain from an organisational domain. The functions are independent of call order and
 * keep only constant tables and patterns.
 */
#include "sender_authentication.h"

#include "platform/ecma_regex.h"

QString gmailAuthservId()
{
    return QStringLiteral("mx.google.com");
}

QStringList bimiDomains(const QString& domain)
{
    // "mail.example.co.uk" ends in two letters after a listed label, so three labels form the
    // organisational domain and two entries return; "example.com" returns one.
    static const QStringList secondLevel = {
        QStringLiteral("ac"),  QStringLiteral("co"), QStringLiteral("com"), QStringLiteral("edu"), QStringLiteral("gov"),
        QStringLiteral("ne"),  QStringLiteral("net"), QStringLiteral("or"), QStringLiteral("org"),
    };
    const QStringList labels = domain.split(u'.');
    const qsizetype n = labels.size();
    const qsizetype orgLabels =
        (n > 2 && labels[n - 1].size() == 2 && secondLevel.contains(labels[n - 2])) ? 3 : 2;
    if (n <= orgLabels)
        return {domain};
    return {domain, labels.mid(n - orgLabels).join(u'.')};
}

bool dmarcEnforcedPass(const std::optional<QString>& authenticationResults)
{
    static const QRegularExpression dmarcPass = ecma::regex(QStringLiteral(
        "\\bdmarc\\s*=\\s*pass\\s*\\(([^)]*)\\)(?:\\s*header\\.from\\s*=\\s*([^\\s;]+))?"));
    static const QRegularExpression policy = ecma::regex(QStringLiteral("\\bp\\s*=\\s*(\\w+)"));
    static const QRegularExpression subdomainPolicy = ecma::regex(QStringLiteral("\\bsp\\s*=\\s*(\\w+)"));

    const QString text = ecma::trim(authenticationResults.value_or(QString())).toLower();
    if (!text.startsWith(gmailAuthservId()))
        return false;
    const QRegularExpressionMatch pass = dmarcPass.match(text);
    if (!pass.hasMatch())
        return false;
    const QString comment = pass.captured(1);
    const QString fromDomain = pass.captured(2);

    // The word boundary keeps the p= pattern from matching inside "sp=".
    const QRegularExpressionMatch p = policy.match(comment);
    const QRegularExpressionMatch sp = subdomainPolicy.match(comment);
    QString applied = p.hasMatch() ? p.captured(1) : QString();
    // Two domains mean the sender is a subdomain: with "p=none sp=reject", mail.example.com is
    // judged by reject and example.com by none.
    if (!fromDomain.isEmpty() && bimiDomains(fromDomain).size() == 2 && sp.hasMatch())
        applied = sp.captured(1);
    return applied == u"quarantine" || applied == u"reject";
}

std::optional<QString> senderDomain(const std::optional<QString>& address)
{
    static const QRegularExpression dnsName = ecma::regex(QStringLiteral("^[a-z0-9-]+(\\.[a-z0-9-]+)+$"));
    const QString text = ecma::trim(address.value_or(QString())).toLower();
    const qsizetype at = text.lastIndexOf(u'@');
    if (at < 0)
        return std::nullopt;
    const QString domain = text.mid(at + 1);
    if (!dnsName.match(domain).hasMatch())
        return std::nullopt;
    return domain;
}
