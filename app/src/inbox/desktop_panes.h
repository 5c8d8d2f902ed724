#pragma once

// The panes around the desktop inbox list.
#include "inbox/desktop_context_pane.h"
#include "inbox/desktop_empty_search.h"
#include "inbox/empty_folder.h"
#include "inbox/pending_updates_pill.h"
