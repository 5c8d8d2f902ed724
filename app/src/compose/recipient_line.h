#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// One line of recipients being typed: the committed chips and the pending
// text after them. The field showing it (RecipientField) mirrors the text and
// reports focus; the owner decides what keys and suggestions do.
class RecipientLine : public QObject
{
    Q_OBJECT

public:
    // `initialText` is split into chips as it is, without validation.
    explicit RecipientLine(const QString& initialText = {}, QObject* parent = nullptr);

    const QStringList& chips() const { return m_chips; }
    void addChip(const QString& chip);
    void removeChipAt(qsizetype index);

    // The pending text and its caret.
    const QString& text() const { return m_text; }
    int cursorPosition() const { return m_cursor; }
    // Sets the pending text (caret at `cursor`, at the end when negative).
    void setText(const QString& text, int cursor = -1);

    bool hasFocus() const { return m_focused; }
    // Asks the field showing the line to take the focus.
    void requestFocus();
    // Told by the field when its input gains or loses the focus.
    void setFocused(bool focused);

    // A single valid pending address becomes a chip; true when it did.
    bool commitPending();
    // Every complete, valid address before the last separator becomes a chip.
    void absorbSeparators();
    // The chips and the trimmed pending text, joined with ", ".
    QString value() const;
    // No chips and blank pending text.
    bool isEmpty() const;

    // Exactly one valid address.
    static bool isAddress(const QString& text);
    // Parts between "," and ";", trimmed, empty ones dropped.
    static QStringList split(const QString& text);
    // Every part is an address, bare or "Name <address>"; blank text passes unless required.
    static bool looksLikeEmailList(const QString& text, bool required = false);
    static QString normalizedRecipientList(const QString& text);

signals:
    void chipsChanged();
    // The pending text or caret changed (by the line or through the field).
    void textChanged();
    void focusChanged(bool focused);
    void focusRequested();

private:
    QStringList m_chips;
    QString m_text;
    int m_cursor = 0;
    bool m_focused = false;
};
