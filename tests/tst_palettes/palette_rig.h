#pragma once

#include "tst_inbox_screen/inbox_screen_rig.h"

#include "palette/command_palette.h"
#include "palette/links_palette.h"
#include "palette/shortcut_reference_sheet.h"
#include "theme/mail_palette.h"
#include "theme/mail_theme.h"

#include <QLineEdit>
#include <QTest>

// Helpers over an inbox rig for the palette tests.
namespace palettes {

template <typename T>
T* shown(const InboxScreenRig& rig)
{
    const QList<T*> all = rig.window.findChildren<T*>();
    for (T* w : all)
        if (w->isVisible())
            return w;
    return nullptr;
}

inline void type(InboxScreenRig& rig, const QString& text)
{
    QTest::keyClicks(QApplication::focusWidget(), text);
    rig.settle();
}

// Renders the window into MIRL_WIDGET_RENDER_DIR in the given palette.
inline QString renderDir()
{
    return qEnvironmentVariable("MIRL_WIDGET_RENDER_DIR");
}

inline void usePalette(const QString& id)
{
    installMailFont();
    mailPalette().setValue(mailPaletteById(id));
    qApp->setPalette(buildMailTheme().palette);
}

}  // namespace palettes
