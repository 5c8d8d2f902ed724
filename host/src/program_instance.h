#pragma once

#include "platform/single_instance.h"

#include <QString>

#include <memory>
#include <optional>

class HostWindow;

// How a start of the program on a data folder goes: the first copy claims
// the folder and runs; a later one hands its mailto link (or a request to
// show the window) to that copy and ends.
struct InstanceStart
{
    // The claim of the copy that runs; null when this start ends at once.
    std::unique_ptr<SingleInstance> instance;
    // Set when this start ends at once: 0 once the running copy took the request.
    std::optional<int> exitCode;
};

InstanceStart startInstance(const QString& dataFolder, const QString& socketFolder, std::optional<QString> mailto);

// The running copy's window answers later starts.
void answerLaterStarts(SingleInstance& instance, HostWindow& window);
