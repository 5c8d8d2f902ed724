#pragma once

#include "platform/app_exception.h"

#include <optional>

// A failed Gmail, People, Calendar or Drive call. `statusCode` is the HTTP
// status when a Google answer caused it; callers tell a thing already gone
// (404) and a refused permission (403) by it, never by the text.
class GmailServiceException : public AppException
{
public:
    explicit GmailServiceException(QString message, std::optional<int> statusCode = std::nullopt)
        : AppException(std::move(message)), m_statusCode(statusCode)
    {
    }

    std::optional<int> statusCode() const { return m_statusCode; }

private:
    std::optional<int> m_statusCode;
};
