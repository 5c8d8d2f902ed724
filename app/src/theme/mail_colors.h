#pragma once

#include <QColor>
#include <QList>

// The colours of the current palette, read at each call (nothing is cached),
// so a palette switch shows on the next paint.
class MailColors
{
public:
    MailColors() = delete;

    static QColor background();
    static QColor contextPane();
    static QColor rail();
    static QColor surface();
    static QColor panel();
    static QColor surfaceRaised();
    static QColor surfaceSoft();
    static QColor rowSelected();
    static QColor line();
    static QColor text();
    static QColor textMuted();
    static QColor textFaint();
    static QColor lavender();
    static QColor onAccent();
    static QColor blue();
    static QColor peach();
    static QColor mint();
    static QColor warning();
    static QColor danger();
    static QColor labelText();
    static QColor avatarInitial();
    static QColor errorText();
    static QColor errorSurface();
    static QColor errorBorder();
    static QColor errorSurfaceText();
    static QColor swipeArchive();
    static QColor swipeRemind();
    static QColor readerCard();
    static QColor readerCardText();
    static QColor readerLink();
    static QColor toastBackground();
    static QColor onLight();
    static QColor toastAction();
    static QColor shadow();
    static QColor shadowSoft();
    static QColor scrim();
    static QColor onScrim();
    static QColor onScrimMuted();
    static QColor illustrationGlow();
    static QColor illustrationGlowEnd();
    static QColor illustrationHillBack();
    static QColor illustrationHillFront();
    static QColor illustrationEnvelope();
    static QColor illustrationEnvelopeLine();

    // WCAG 2 contrast ratio of two opaque colours, 1 to 21.
    static double contrastRatio(const QColor& a, const QColor& b);
    // Chip text on `fill`: the palette's label text when it reads at 4.5:1,
    // else whichever of it and the other extreme reads better.
    static QColor labelTextOn(const QColor& fill);
    // A highlight colour kept with data (an account's accent), read as the same
    // slot of the current palette; a colour of no palette's highlights stays.
    static QRgb highlightNow(QRgb kept);
    // The highlights of the palette in force an account accent is taken from, in order.
    static QList<QRgb> accentChoices();
};
