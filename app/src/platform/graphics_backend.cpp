/*
 * Decides, before Qt starts, whether the process draws through OpenGL or on the CPU. Environment
 * variables and, when X11 may be used, a short xcb probe are gathered into one set of facts; a
 * function without side effects turns these into a backend, which is then applied through a Qt
 * attribute or through environment variables. The result stays in a global that graphicsBackend
 * returns.
 */
#include "platform/graphics_backend.h"

#include <QCoreApplication>
#include <QtGlobal>

#include <xcb/xcb.h>

#include <cstring>

namespace {

GraphicsBackend g_backend = GraphicsBackend::openGl;
bool g_prepared = false;

bool truthy(const QByteArray& value)
{
    const QByteArray v = value.trimmed().toLower();
    // Other non-empty text counts as on, so "1" and "yes" pass while "0", "No" and blanks do not.
    return !v.isEmpty() && v != "0" && v != "false" && v != "no";
}

struct X11Facts
{
    bool reachable = false;
    bool directRendering = false;
};

X11Facts askX11()
{
    X11Facts facts;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (!connection)
        return facts;
    // xcb_connect hands back an object even when connecting failed, so this check decides, and the
    // object still needs the disconnect below.
    if (xcb_connection_has_error(connection) == 0) {
        facts.reachable = true;
        const char* names[] = {"DRI3", "DRI2"};
        xcb_query_extension_cookie_t cookies[2];
        // Both queries go out before either reply is awaited, so they share one round trip instead
        // of taking two.
        for (int i = 0; i < 2; ++i)
            cookies[i] = xcb_query_extension(connection, uint16_t(std::strlen(names[i])), names[i]);
        for (auto& cookie : cookies) {
            xcb_query_extension_reply_t* reply = xcb_query_extension_reply(connection, cookie, nullptr);
            if (reply && reply->present)
                facts.directRendering = true;
            // The reply is allocated by xcb and belongs to the caller; free also accepts the null
            // of a failed query.
            free(reply);
        }
    }
    xcb_disconnect(connection);
    return facts;
}

}  // namespace

GraphicsBackend chooseGraphicsBackend(const GraphicsFacts& facts)
{
    // Another platform (offscreen, Wayland) keeps its own way of drawing.
    if (!facts.platform.isEmpty() && facts.platform != "xcb")
        return GraphicsBackend::openGl;
    // Someone chose the scene graph's backend by hand.
    if (!facts.quickBackend.isEmpty())
        return facts.quickBackend == "software" ? GraphicsBackend::software : GraphicsBackend::openGl;
    if (facts.forcedSoftwareGl)
        return GraphicsBackend::software;
    // An unreachable server falls through to OpenGL, since the missing DRI then says nothing about
    // the display.
    if (facts.x11Reachable && !facts.directRendering)
        return GraphicsBackend::software;
    return GraphicsBackend::openGl;
}

QByteArray platformQtWillUse(const QByteArray& qpaPlatform, const QByteArray& sessionType, bool waylandDisplay)
{
    const QByteArray named = qpaPlatform.trimmed().toLower();
    // Gives "wayland" for "wayland;xcb" and "xcb" for "xcb:option".
    if (!named.isEmpty())
        return named.split(';').first().split(':').first().trimmed();
    if (sessionType.trimmed().toLower() == "wayland" && waylandDisplay)
        return "wayland";
    return {};
}

void prepareGraphicsBeforeApp()
{
    if (g_prepared)
        return;
    g_prepared = true;
    GraphicsFacts facts;
    facts.platform = platformQtWillUse(qgetenv("QT_QPA_PLATFORM"), qgetenv("XDG_SESSION_TYPE"),
                                       !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
    facts.quickBackend = qgetenv("QT_QUICK_BACKEND").trimmed().toLower();
    facts.forcedSoftwareGl = truthy(qgetenv("LIBGL_ALWAYS_SOFTWARE"));
    // On other platforms both X11 facts stay false, and chooseGraphicsBackend returns before
    // looking at them.
    if (facts.platform.isEmpty() || facts.platform == "xcb") {
        const X11Facts x11 = askX11();
        facts.x11Reachable = x11.reachable;
        facts.directRendering = x11.directRendering;
    }
    g_backend = chooseGraphicsBackend(facts);
    if (g_backend == GraphicsBackend::openGl) {
        // The mail web views share the window's graphics context.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        return;
    }
    // No GL at all in this process: the web engine composes in software and
    // the views draw through the scene graph's software renderer.
    if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // Flags already set are kept, with this one appended after a space.
    if (!flags.contains("--disable-gpu")) {
        if (!flags.isEmpty())
            flags += ' ';
        flags += "--disable-gpu";
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    }
}

GraphicsBackend graphicsBackend()
{
    return g_backend;
}
