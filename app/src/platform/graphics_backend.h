#pragma once

#include <QByteArray>

// How the window and the mail pages draw: through OpenGL, or on the CPU.
// Where the display has no direct rendering (Xvfb, Xvnc, a remote X
// display), OpenGL would be Mesa's software rasterizer: it loads a compiler
// and a renderer into the process (about 45 MiB) and composes the whole
// window through emulated GL on every frame, so drawing straight on the CPU
// is both lighter and faster there.
enum class GraphicsBackend { openGl, software };

// What the choice rests on, read from the environment and the display.
struct GraphicsFacts
{
    QByteArray platform;         // QT_QPA_PLATFORM as set, empty when not
    QByteArray quickBackend;     // QT_QUICK_BACKEND as set, empty when not
    bool forcedSoftwareGl = false;  // LIBGL_ALWAYS_SOFTWARE asks Mesa for software
    bool x11Reachable = false;
    bool directRendering = false;   // the X server offers DRI3 or DRI2
};

GraphicsBackend chooseGraphicsBackend(const GraphicsFacts& facts);

// The platform Qt will pick before it exists: QT_QPA_PLATFORM's first entry,
// else Wayland in a Wayland session, else empty (Qt's default, X11 here). An X
// server reachable in a Wayland session is Xwayland, not the display Qt uses.
QByteArray platformQtWillUse(const QByteArray& qpaPlatform, const QByteArray& sessionType, bool waylandDisplay);

// Reads the facts and applies the choice; call first in main, before the
// application object exists. Idempotent.
void prepareGraphicsBeforeApp();

// The choice prepareGraphicsBeforeApp made (OpenGL when it was never called).
GraphicsBackend graphicsBackend();
