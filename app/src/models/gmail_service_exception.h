#pragma once

#include "platform/app_exception.h"
#include "models/google_refusal.h"

#include <optional>

// A failed Gmail, People, Calendar or Drive call. `statusCode` is the HTTP
// status when a Google answer caused it; callers tell a thing already gone
// (404) and a refused permission (403) by it, and the kind of refusal by
// `refusal()` (Google's own reasons), never by the text.
class GmailServiceException : public AppException
{
public:
    explicit GmailServiceException(QString message, std::optional<int> statusCode = std::nullopt)
        : AppException(std::move(message)), m_statusCode(statusCode)
    {
        if (statusCode)
            m_refusal.httpStatus = *statusCode;
    }
    GmailServiceException(QString message, GoogleRefusal refusal)
        : AppException(std::move(message)), m_statusCode(refusal.httpStatus), m_refusal(std::move(refusal))
    {
    }

    std::optional<int> statusCode() const { return m_statusCode; }
    // Empty but for the status when the failure had no Google answer.
    const GoogleRefusal& refusal() const { return m_refusal; }

private:
    std::optional<int> m_statusCode;
    GoogleRefusal m_refusal;
};
