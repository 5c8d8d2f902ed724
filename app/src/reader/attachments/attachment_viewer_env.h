#pragma once

#include "platform/app_paths.h"
#include "platform/launcher.h"
#include "platform/safe_image_decoder.h"

#include <memory>
#include <optional>

// Where the attachment viewer writes and how it opens files: the system's
// folders and launcher unless the shell (or a test) sets others.
struct AttachmentViewerEnvironment
{
    AppPaths paths;
    std::shared_ptr<Launcher> launcher;
    // Where pictures are decoded and timed; the shared pool and the system clock when null.
    Workers* workers = nullptr;
    Clock* clock = nullptr;
};

void setAttachmentViewerEnvironment(AttachmentViewerEnvironment environment);
const AttachmentViewerEnvironment& attachmentViewerEnvironment();
// The decoder for attachment pictures, off the UI thread.
SafeImageDecoder attachmentImageDecoder();
