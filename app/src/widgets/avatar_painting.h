#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

struct MailAccount;
class QPainter;

// Shared pieces of the round avatars.
namespace avatar {

// The background on which white text is readable (contrast at least 3),
// darkened towards black in 5 % steps; cached for the process.
QColor readableUnder(const QColor& colour);
// WCAG 2 contrast ratio of two colours.
double contrastRatio(const QColor& a, const QColor& b);

// The initial badge of a sender: its colour (before readableUnder) and letter.
QColor initialColour(const QString& displayName);
QString initialLetter(const QString& displayName);

// `base` at a fractional pixel size and a weight.
QFont fontAt(QFont base, double pixelSize, int weight);
// One letter in the optical centre of `rect` (a capital is taken as 0.7 of the size high).
void paintCenteredLetter(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font,
                         double pixelSize, const QColor& colour);

}  // namespace avatar

// The one-letter text of an account badge: the first letter of the address's
// domain, else of the account name, upper-cased; "?" when there is none.
QString accountBadgeLetter(const MailAccount& account);
