#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// Base of the program's named failures: a message that is the one line shown
// to the user and the exception's text form, and what the debug log is told
// (the message unless a detail was given).
class AppException : public std::exception
{
public:
    explicit AppException(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    AppException(QString message, QString detail)
        : m_message(std::move(message)), m_detail(std::move(detail)), m_utf8(m_message.toUtf8())
    {
    }
    const QString& message() const { return m_message; }
    const QString& detail() const { return m_detail.isEmpty() ? m_message : m_detail; }
    QString toString() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QString m_detail;
    QByteArray m_utf8;
};

// A JSON form that does not have the required shape.
class FormatException : public AppException
{
public:
    using AppException::AppException;
};
