#pragma once

#include <QRegularExpression>
#include <QString>

#include <memory>
#include <optional>

class HtmlNode;

// Turns the decoded body parts of a received message into what the reader
// shows: short plain text without quoted history, signatures and list
// footers, and, for designed HTML mail, a sanitised HTML fragment.
// Stateless; safe to call from any thread.
class EmailBodyCleaner
{
public:
    // The cleaned text of a plain-text body (at most 40,000 characters).
    static QString plainText(const QString& text, bool forwarded);
    // The cleaned text of an HTML body.
    static QString html(const QString& html, bool forwarded = false);
    // The sanitised HTML of a designed mail (its style elements first, then
    // the body's content); none when the mail is not designed or has no
    // content, and the reader shows the plain text instead.
    static std::optional<QString> richHtml(const QString& html, bool forwarded);
    // The tree that richHtml writes out, under a document node; null where
    // richHtml gives none. A browser reading richHtml builds this same tree.
    static std::unique_ptr<HtmlNode> richFragment(const QString& html, bool forwarded);

    // "Fw:" / "Fwd:" at the start of a subject (case ignored).
    static const QRegularExpression& forwardSubject();

    EmailBodyCleaner() = delete;

private:
    // The rich tree, and its text in `written` when one is asked for.
    static std::unique_ptr<HtmlNode> richTree(const QString& html, bool forwarded, QString* written);
};
