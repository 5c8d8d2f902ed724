#pragma once

#include <QCoroTask>
#include <QString>

// Hands a file of ours to the desktop to share. Linux desktops have no share
// sheet: the desktop form opens the file with the desktop's opener, from
// where the user sends or saves it. Reports whether that could be done.
class ShareTarget
{
public:
    virtual ~ShareTarget() = default;
    virtual QCoro::Task<bool> shareFile(QString path, QString mimeType) = 0;
};

class DesktopShareTarget final : public ShareTarget
{
public:
    QCoro::Task<bool> shareFile(QString path, QString mimeType) override;
};
