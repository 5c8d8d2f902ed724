/*
 * Keeps one environment for the whole process, read by the viewer and its picture decoder and
 * filled with the system's defaults on first use.
 */
#include "attachment_viewer_env.h"

namespace {

std::optional<AttachmentViewerEnvironment>& slot()
{
    static std::optional<AttachmentViewerEnvironment> environment;
    return environment;
}

}  // namespace

void setAttachmentViewerEnvironment(AttachmentViewerEnvironment environment)
{
    slot() = std::move(environment);
}

const AttachmentViewerEnvironment& attachmentViewerEnvironment()
{
    auto& environment = slot();
    if (!environment)
        environment = AttachmentViewerEnvironment{AppPaths::standard(), std::make_shared<DesktopLauncher>()};
    // An environment that was set may carry only folders, so a missing launcher is filled in here
    // and kept for later calls.
    if (!environment->launcher)
        environment->launcher = std::make_shared<DesktopLauncher>();
    return *environment;
}

SafeImageDecoder attachmentImageDecoder()
{
    const AttachmentViewerEnvironment& environment = attachmentViewerEnvironment();
    return SafeImageDecoder(environment.workers ? *environment.workers : Workers::shared(),
                            environment.clock ? *environment.clock : Clock::system());
}
