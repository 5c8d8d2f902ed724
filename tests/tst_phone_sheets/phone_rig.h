#pragma once

#include "platform/form_factor.h"
#include "platform/keyboard_inset.h"
#include "theme/mail_palette.h"
#include "theme/mail_theme.h"

#include "test_async.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTest>
#include <QWidget>

// The phone screens the sheets are drawn for, in both palettes.
inline void addPhoneRows()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("palette");
    // Upright, small, and a phone turned sideways.
    for (const QSize size : {QSize(390, 844), QSize(360, 640), QSize(844, 390)})
        for (const char* palette : {"mirl-light", "mirl-dark"})
            QTest::addRow("%dx%d-%s", size.width(), size.height(), palette) << size << QString::fromLatin1(palette);
}

// The palette, with the widget palette the shell derives from it.
inline void usePalette(const QString& palette)
{
    mailPalette().setValue(mailPaletteById(palette));
    QApplication::setPalette(buildMailTheme().palette);
}

// Phone form and the palette of the row; undone by leavePhone().
inline void enterPhone(const QString& palette = QStringLiteral("mirl-dark"))
{
    setFormFactor(FormFactor::phone);
    usePalette(palette);
}

inline void leavePhone()
{
    setFormFactor(FormFactor::desktop);
    KeyboardInset::instance().simulate(std::nullopt);
    usePalette(QStringLiteral("mirl-dark"));
}

// Grabs `window` to /tmp/phone-sheets/<name>-<w>x<h>-<palette>.png.
inline QImage saveRender(QWidget& window, const QString& name, const QString& palette)
{
    drainEvents();
    const QImage image = window.grab().toImage();
    QDir().mkpath(QStringLiteral("/tmp/phone-sheets"));
    image.save(QStringLiteral("/tmp/phone-sheets/%1-%2x%3-%4.png")
                   .arg(name)
                   .arg(window.width())
                   .arg(window.height())
                   .arg(palette));
    return image;
}
