#pragma once

#include <QString>

// The name under which a recipient appears in the read-receipt summary.
struct ReceiptPerson
{
    QString name;

    // "Ann <ann@x.org>", "\"Ann\" <ann@x.org>" or a bare address; a missing
    // name becomes the address's part before "@".
    static ReceiptPerson parse(const QString& recipient);
};
