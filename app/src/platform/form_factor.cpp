/*
 * Holds one process-wide form factor in a plain global without locking; it is desktop until set,
 * and the latest call wins.
 */
#include "form_factor.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

FormFactor g_formFactor = FormFactor::desktop;

}  // namespace

FormFactor detectFormFactor(const QStringList& arguments, std::optional<double> availableScreenWidth)
{
    // The first argument is conventionally the program's own path, so it is skipped.
    if (arguments.mid(1).contains(QStringLiteral("--phone")))
        return FormFactor::phone;
    // Zero or less counts as unknown; 599 gives phone, 600 gives desktop.
    if (availableScreenWidth && *availableScreenWidth > 0 && *availableScreenWidth < kPhoneScreenWidth)
        return FormFactor::phone;
    return FormFactor::desktop;
}

void initFormFactor()
{
    std::optional<double> width;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        width = screen->availableGeometry().width();
    g_formFactor = detectFormFactor(QCoreApplication::arguments(), width);
}

void setFormFactor(FormFactor formFactor) { g_formFactor = formFactor; }

FormFactor formFactor() { return g_formFactor; }
