#pragma once

#include "platform/share_target.h"

#include <QList>
#include <QPair>

// Records the files it is asked to share and answers `result`.
class FakeShareTarget final : public ShareTarget
{
public:
    QCoro::Task<bool> shareFile(QString path, QString mimeType) override
    {
        shared.append({path, mimeType});
        co_return result;
    }
    QList<QPair<QString, QString>> shared;  // path, MIME type
    bool result = true;
};
