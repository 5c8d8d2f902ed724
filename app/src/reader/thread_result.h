#pragma once

// How the thread screen closed, as it reports it to the inbox.
enum class ThreadResult { archived, markedUnread, snoozed, blocked, exited };
