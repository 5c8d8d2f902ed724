#include "mail_palette.h"

namespace {

const MailPalette kDark{
    QStringLiteral("mirl-dark"),
    QStringLiteral("Mirl Dark"),
    MailBrightness::dark,
    0xFF15191Cu,  // background
    0xFF16191Bu,  // contextPane
    0xFF1B1F22u,  // rail
    0xFF1D2226u,  // surface
    0xFF22272Bu,  // panel
    0xFF252A2Fu,  // surfaceRaised
    0xFF2C3137u,  // surfaceSoft
    0xFF41464Eu,  // rowSelected
    0xFF343A3Fu,  // line
    0xFFF1F1EEu,  // text
    0xFFA4A6A6u,  // textMuted
    0xFF73787Cu,  // textFaint
    0xFFAAA0FFu,  // lavender
    0xFF1A1730u,  // onAccent
    0xFF61C6F0u,  // blue
    0xFFFFB58Fu,  // peach
    0xFF7ED6BBu,  // mint
    0xFFFFD36Bu,  // warning
    0xFFE06B72u,  // danger
    0xFF2B2522u,  // labelText
    0xFFFFFFFFu,  // avatarInitial
    0xFFF2A7ADu,  // errorText
    0xFF4A252Au,  // errorSurface
    0xFF865057u,  // errorBorder
    0xFFF2C5C8u,  // errorSurfaceText
    0xFF365E54u,  // swipeArchive
    0xFF594E2Du,  // swipeRemind
    0xFFFFFFFFu,  // readerCard
    0xFF2A2E33u,  // readerCardText
    0xFF1A62D6u,  // readerLink
    0xFFEEEDEAu,  // toastBackground
    0xFF202326u,  // onLight
    0xFF5D55A4u,  // toastAction
    0x52000000u,  // shadow
    0x40000000u,  // shadowSoft
    0xFF000000u,  // scrim
    0xFFFFFFFFu,  // onScrim
    0xB3FFFFFFu,  // onScrimMuted
    0x66AAA0FFu,  // illustrationGlow
    0x0015191Cu,  // illustrationGlowEnd
    0xFF34324Cu,  // illustrationHillBack
    0xFF222B30u,  // illustrationHillFront
    0xFFE9E6DDu,  // illustrationEnvelope
    0xFF9E98BCu,  // illustrationEnvelopeLine
};

const MailPalette kLight{
    QStringLiteral("mirl-light"),
    QStringLiteral("Mirl Light"),
    MailBrightness::light,
    0xFFF4F0E6u,  // background
    0xFFF0EBE1u,  // contextPane
    0xFFE4E9DFu,  // rail
    0xFFFFFCF7u,  // surface
    0xFFEBE5D9u,  // panel
    0xFFFFFFFFu,  // surfaceRaised
    0xFFE8EDE3u,  // surfaceSoft
    0xFFD6E2CFu,  // rowSelected
    0xFFD8C8ADu,  // line
    0xFF24372Du,  // text
    0xFF4F5E50u,  // textMuted
    0xFF596653u,  // textFaint
    0xFF143D29u,  // lavender
    0xFFF4F0E6u,  // onAccent
    0xFF32677Bu,  // blue
    0xFFC47C63u,  // peach
    0xFFA8B79Eu,  // mint
    0xFF755A24u,  // warning
    0xFFA33F39u,  // danger
    0xFFFFFFFFu,  // labelText
    0xFFFFFFFFu,  // avatarInitial
    0xFF9C3F36u,  // errorText
    0xFFF7E7E1u,  // errorSurface
    0xFFB87460u,  // errorBorder
    0xFF7A3029u,  // errorSurfaceText
    0xFF143D29u,  // swipeArchive
    0xFF755A24u,  // swipeRemind
    0xFFFFFFFFu,  // readerCard
    0xFF24372Du,  // readerCardText
    0xFF143D29u,  // readerLink
    0xFFE8EDE3u,  // toastBackground
    0xFF24372Du,  // onLight
    0xFF143D29u,  // toastAction
    0x29143D29u,  // shadow
    0x1A143D29u,  // shadowSoft
    0xFF17261Eu,  // scrim
    0xFFFFFFFFu,  // onScrim
    0xB3FFFFFFu,  // onScrimMuted
    0x66A8B79Eu,  // illustrationGlow
    0x00F4F0E6u,  // illustrationGlowEnd
    0xFFD8C8ADu,  // illustrationHillBack
    0xFFA8B79Eu,  // illustrationHillFront
    0xFFFFFCF7u,  // illustrationEnvelope
    0xFFB59A63u,  // illustrationEnvelopeLine
};

const MailPalette kWhite{
    QStringLiteral("mirl-white"),
    QStringLiteral("Mirl White"),
    MailBrightness::light,
    0xFFFFFFFFu,  // background
    0xFFF8F9FBu,  // contextPane
    0xFFF1F3F7u,  // rail
    0xFFFFFFFFu,  // surface
    0xFFF5F6F9u,  // panel
    0xFFFFFFFFu,  // surfaceRaised
    0xFFF0F2F6u,  // surfaceSoft
    0xFFE7E6FDu,  // rowSelected
    0xFFDADDE5u,  // line
    0xFF20232Bu,  // text
    0xFF515867u,  // textMuted
    0xFF626B7Au,  // textFaint
    0xFF5548B8u,  // lavender
    0xFFFFFFFFu,  // onAccent
    0xFF20679Cu,  // blue
    0xFFAA5339u,  // peach
    0xFF187260u,  // mint
    0xFF865B10u,  // warning
    0xFFB53645u,  // danger
    0xFFFFFFFFu,  // labelText
    0xFFFFFFFFu,  // avatarInitial
    0xFFAD2E40u,  // errorText
    0xFFFFEFF1u,  // errorSurface
    0xFFD28A95u,  // errorBorder
    0xFF842639u,  // errorSurfaceText
    0xFF187260u,  // swipeArchive
    0xFF865B10u,  // swipeRemind
    0xFFFFFFFFu,  // readerCard
    0xFF20232Bu,  // readerCardText
    0xFF185DC2u,  // readerLink
    0xFFEDEDFCu,  // toastBackground
    0xFF20232Bu,  // onLight
    0xFF493DA5u,  // toastAction
    0x2920232Bu,  // shadow
    0x1920232Bu,  // shadowSoft
    0xFF171923u,  // scrim
    0xFFFFFFFFu,  // onScrim
    0xB3FFFFFFu,  // onScrimMuted
    0x66B6B0FFu,  // illustrationGlow
    0x00FFFFFFu,  // illustrationGlowEnd
    0xFFE1E0F7u,  // illustrationHillBack
    0xFFB9DCD6u,  // illustrationHillFront
    0xFFFFFFFFu,  // illustrationEnvelope
    0xFF8279BDu,  // illustrationEnvelopeLine
};

}  // namespace

const QList<const MailPalette*>& mailPalettes()
{
    static const QList<const MailPalette*> palettes{&kDark, &kLight, &kWhite};
    return palettes;
}

const MailPalette& mailPaletteById(const std::optional<QString>& id)
{
    if (id) {
        for (const MailPalette* palette : mailPalettes()) {
            if (palette->id == *id)
                return *palette;
        }
    }
    return kDark;
}

MailPaletteNotifier::MailPaletteNotifier() : m_value(&kDark) {}

void MailPaletteNotifier::setValue(const MailPalette& palette)
{
    if (m_value == &palette)
        return;
    m_value = &palette;
    emit changed();
}

MailPaletteNotifier& mailPalette()
{
    static MailPaletteNotifier notifier;
    return notifier;
}
