#pragma once

#include <QString>

// The platform's folders. Production values come from QStandardPaths; tests
// point every folder into a QTemporaryDir.
struct AppPaths
{
    QString applicationSupport;  // per-user application data (holds "mirl_mail")
    QString temporary;           // private per-user temporary folder
    QString downloads;
    QString documents;

    static AppPaths standard();
    // Every folder below `root` (created as needed).
    static AppPaths under(const QString& root);
};
