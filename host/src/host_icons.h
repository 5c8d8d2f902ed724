#pragma once

#include <QIcon>

// The application mark, and the same mark with a red dot in its upper right
// corner (the tray icon while there is unread mail), at every size a desktop
// asks for.
QIcon markIcon();
QIcon unreadMarkIcon();
