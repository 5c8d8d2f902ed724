#include "program_instance.h"

#include "host_window.h"

#include "platform/clock.h"

#include <QTextStream>

InstanceStart startInstance(const QString& dataFolder, const QString& socketFolder, std::optional<QString> mailto)
{
    QString request = SingleInstance::kShow;
    if (mailto && SingleInstance::checkedRequest(mailto->toUtf8() + '\n'))
        request = *mailto;
    // Twice: the copy holding the folder may end between our look and our call.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto instance = std::make_unique<SingleInstance>(dataFolder, socketFolder, Clock::system());
        switch (instance->claim()) {
        case SingleInstance::Claim::primary:
            return InstanceStart{std::move(instance), std::nullopt};
        case SingleInstance::Claim::unavailable:
            // Without a lock file nothing can be written there either; the
            // copy runs, as reading mail still works.
            qWarning().noquote() << "Mirl Mail: the data folder could not be locked; another copy may be using it.";
            return InstanceStart{std::move(instance), std::nullopt};
        case SingleInstance::Claim::taken:
            if (instance->handOver(request))
                return InstanceStart{nullptr, 0};
            break;
        }
    }
    QTextStream(stderr) << "Mirl Mail is already running on this data folder and did not answer.\n";
    return InstanceStart{nullptr, 1};
}

void answerLaterStarts(SingleInstance& instance, HostWindow& window)
{
    QObject::connect(&instance, &SingleInstance::requested, &window, &HostWindow::openRequest);
}
