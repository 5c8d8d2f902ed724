/*
 * Holds the committed chips and the pending text, and moves recipients from the second to the
 * first. split cuts a list into trimmed parts; the constructor, the address checks and
 * absorbSeparators build on it. State is changed before its signal goes out, and when chips and
 * text change together, textChanged comes before chipsChanged.
 */
#include "recipient_line.h"

#include "platform/ecma_regex.h"

RecipientLine::RecipientLine(const QString& initialText, QObject* parent)
    : QObject(parent), m_chips(split(initialText))
{
}

void RecipientLine::addChip(const QString& chip)
{
    m_chips.append(chip);
    emit chipsChanged();
}

void RecipientLine::removeChipAt(qsizetype index)
{
    if (index < 0 || index >= m_chips.size())
        return;
    m_chips.removeAt(index);
    emit chipsChanged();
}

void RecipientLine::setText(const QString& text, int cursor)
{
    // A caret past the end is pulled back: for a text of length 3, both -1 and 10 give 3.
    const int at = cursor < 0 ? int(text.size()) : std::min(cursor, int(text.size()));
    if (text == m_text && at == m_cursor)
        return;
    m_text = text;
    m_cursor = at;
    emit textChanged();
}

void RecipientLine::requestFocus()
{
    emit focusRequested();
}

void RecipientLine::setFocused(bool focused)
{
    if (focused == m_focused)
        return;
    m_focused = focused;
    emit focusChanged(focused);
}

bool RecipientLine::commitPending()
{
    const QString pending = ecma::trim(m_text);
    if (!isAddress(pending))
        return false;
    // The chip goes in before the text is cleared, so a listener of textChanged already finds the
    // address among the chips.
    m_chips.append(pending);
    setText({});
    emit chipsChanged();
    return true;
}

void RecipientLine::absorbSeparators()
{
    const qsizetype at = std::max(m_text.lastIndexOf(u','), m_text.lastIndexOf(u';'));
    if (at < 0)
        return;
    const QStringList parts = split(m_text.left(at));
    if (parts.isEmpty())
        return;
    for (const QString& part : parts) {
        // All or nothing: one part that is not an address leaves both chips and text as they were.
        if (!isAddress(part))
            return;
    }
    m_chips.append(parts);
    // Only leading space is dropped, since the user may still be typing: a remainder of " Ann "
    // becomes "Ann ", with the caret at its end.
    QString rest = m_text.mid(at + 1);
    qsizetype lead = 0;
    while (lead < rest.size() && ecma::isSpace(rest.at(lead)))
        ++lead;
    rest.remove(0, lead);
    setText(rest);
    emit chipsChanged();
}

QString RecipientLine::value() const
{
    QStringList all = m_chips;
    const QString pending = ecma::trim(m_text);
    if (!pending.isEmpty())
        all.append(pending);
    return all.join(QStringLiteral(", "));
}

bool RecipientLine::isEmpty() const
{
    return m_chips.isEmpty() && ecma::trim(m_text).isEmpty();
}

bool RecipientLine::isAddress(const QString& text)
{
    return looksLikeEmailList(text, true) && split(text).size() == 1;
}

QStringList RecipientLine::split(const QString& text)
{
    QStringList parts;
    qsizetype start = 0;
    // Runs one step past the last character so that the final part is closed like the others; "a,
    // ;b" gives a and b.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text.at(i) == u',' || text.at(i) == u';') {
            const QString part = ecma::trim(QStringView(text).mid(start, i - start));
            if (!part.isEmpty())
                parts.append(part);
            start = i + 1;
        }
    }
    return parts;
}

bool RecipientLine::looksLikeEmailList(const QString& text, bool required)
{
    if (ecma::trim(text).isEmpty())
        return !required;
    // Text made of separators only is not blank, yet it has no parts and fails even when not
    // required.
    const QStringList parts = split(text);
    if (parts.isEmpty())
        return false;
    static const QRegularExpression bracketed = ecma::regex(QStringLiteral("<([^>]+)>"));
    static const QRegularExpression address = ecma::regex(QStringLiteral("^[^\\s@<>]+@[^\\s@<>]+\\.[^\\s@<>]+$"));
    for (const QString& part : parts) {
        const QRegularExpressionMatch m = bracketed.match(part);
        const QString candidate = m.hasMatch() ? ecma::trim(m.captured(1)) : part;
        if (!address.match(candidate).hasMatch())
            return false;
    }
    return true;
}

QString RecipientLine::normalizedRecipientList(const QString& text)
{
    return split(text).join(QStringLiteral(", "));
}
