#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// Base of the program's named failures: a message that is the one line shown
// to the user and the exception's text form.
class AppException : public std::exception
{
public:
    explicit AppException(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString& message() const { return m_message; }
    QString toString() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// A JSON form that does not have the required shape.
class FormatException : public AppException
{
public:
    using AppException::AppException;
};
