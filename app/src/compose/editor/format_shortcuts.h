#pragma once

#include "body_key_binding.h"

class RichBodyController;

// Ctrl+B, Ctrl+I, Ctrl+U and the same with Meta: toggle bold, italic and
// underline on `controller`. Composers add them to their body field's bindings.
BodyKeyBindings formatShortcuts(RichBodyController* controller);
