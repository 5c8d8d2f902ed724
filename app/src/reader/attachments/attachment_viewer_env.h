#pragma once

#include "platform/app_paths.h"
#include "platform/launcher.h"

#include <memory>
#include <optional>

// Where the attachment viewer writes and how it opens files: the system's
// folders and launcher unless the shell (or a test) sets others.
struct AttachmentViewerEnvironment
{
    AppPaths paths;
    std::shared_ptr<Launcher> launcher;
};

void setAttachmentViewerEnvironment(AttachmentViewerEnvironment environment);
const AttachmentViewerEnvironment& attachmentViewerEnvironment();
