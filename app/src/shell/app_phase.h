#pragma once

// What the root state shows: the loading screen with a status line, the
// connect-account screen, or the inbox (a controller is then installed).
enum class AppPhase { loading, signedOut, ready };
