#pragma once

#include <QList>
#include <QObject>
#include <QRgb>
#include <QString>

#include <optional>

enum class MailBrightness { dark, light };

// One of the built-in colour palettes. Palettes never change and each exists
// once, so code compares them by address.
struct MailPalette
{
    QString id;    // stored in "theme.txt"
    QString name;  // shown in the theme picker
    MailBrightness brightness;
    QRgb background;  // window background
    QRgb contextPane;  // desktop side pane background
    QRgb rail;  // rail and folder picker background
    QRgb surface;  // cards and sheets; the theme's surface
    QRgb panel;  // folder panel background
    QRgb surfaceRaised;  // popup menus, bottom sheets
    QRgb surfaceSoft;  // soft surface behind tiles, cells and suggestion lists
    QRgb rowSelected;  // selected list row
    QRgb line;  // dividers and borders
    QRgb text;  // primary text
    QRgb textMuted;  // secondary text
    QRgb textFaint;  // faint text
    QRgb lavender;  // accent; seed of the theme's colour scheme
    QRgb onAccent;  // text on the accent
    QRgb blue;  // blue highlight
    QRgb peach;  // peach highlight
    QRgb mint;  // mint highlight
    QRgb warning;  // warning
    QRgb danger;  // danger
    QRgb labelText;  // text on a label chip
    QRgb avatarInitial;  // initials on avatars
    QRgb errorText;  // error text
    QRgb errorSurface;  // error banner background
    QRgb errorBorder;  // error banner border
    QRgb errorSurfaceText;  // text on the error banner
    QRgb swipeArchive;  // swipe-to-archive background
    QRgb swipeRemind;  // swipe-to-remind background
    QRgb readerCard;  // background of the message cards and message-body views of the reader
    QRgb readerCardText;  // text on reader cards
    QRgb readerLink;  // links inside message text in the reader
    QRgb toastBackground;  // toast background
    QRgb onLight;  // toast text
    QRgb toastAction;  // toast action text
    QRgb shadow;  // shadows
    QRgb shadowSoft;  // soft shadows; popup-menu shadow
    QRgb scrim;  // dialog barrier and scrim
    QRgb onScrim;  // text and icons on the scrim (attachment viewer)
    QRgb onScrimMuted;  // muted text on the scrim
    QRgb illustrationGlow;  // inbox-zero picture: glow
    QRgb illustrationGlowEnd;  // inbox-zero picture: end of the glow gradient
    QRgb illustrationHillBack;  // inbox-zero picture: back hill
    QRgb illustrationHillFront;  // inbox-zero picture: front hill
    QRgb illustrationEnvelope;  // inbox-zero picture: envelope
    QRgb illustrationEnvelopeLine;  // inbox-zero picture: envelope outline
};

// The built-in palettes in picker order: "mirl-dark", "mirl-light", "mirl-white".
const QList<const MailPalette*>& mailPalettes();

// The built-in palette whose id equals `id` exactly; "mirl-dark" for none or any other text.
const MailPalette& mailPaletteById(const std::optional<QString>& id);

// The process-wide current palette. Starts as "mirl-dark"; `changed` fires
// whenever another palette is set.
class MailPaletteNotifier : public QObject
{
    Q_OBJECT

public:
    const MailPalette& value() const { return *m_value; }
    void setValue(const MailPalette& palette);

signals:
    void changed();

private:
    friend MailPaletteNotifier& mailPalette();
    MailPaletteNotifier();
    const MailPalette* m_value;
};

MailPaletteNotifier& mailPalette();
