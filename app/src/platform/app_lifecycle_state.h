#pragma once

// The application's lifecycle as the screens see it: `resumed` (visible and
// focused), `inactive` (visible, not focused), `hidden`, `paused` and
// `detached`.
enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };
