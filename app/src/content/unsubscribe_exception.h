#pragma once

#include "platform/app_exception.h"

// An unsubscribe that could not be carried out; the message is shown to the user.
class UnsubscribeException : public AppException
{
public:
    using AppException::AppException;
};
