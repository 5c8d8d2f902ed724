#pragma once

#include <QString>

// File operations whose failures carry an error number that retry rules can
// test. The numbers follow the Windows system error codes the storage rules
// speak of: 2 file not found, 5 access denied, 32 sharing violation; other
// failures carry 1000 plus the errno.
class FileOps
{
public:
    enum : int {
        Ok = 0,
        FileNotFound = 2,
        AccessDenied = 5,
        SharingViolation = 32,
    };

    virtual ~FileOps() = default;
    // Moves `from` to `to`, replacing `to`. Returns Ok or the error code.
    virtual int rename(const QString& from, const QString& to) = 0;

    static FileOps& system();
    static int codeForErrno(int err);
};

class SystemFileOps final : public FileOps
{
public:
    int rename(const QString& from, const QString& to) override;
};
