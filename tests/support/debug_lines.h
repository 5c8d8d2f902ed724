/*
 * Swaps in its own message handler for the object's lifetime, gathering matching debug texts and
 * passing other messages to the handler it replaced. That handler is a plain function and reaches
 * the list through static pointers, so only one object may live at a time.
 */
#pragma once

#include <QLoggingCategory>
#include <QStringList>
#include <QtGlobal>

// Collects the program's debug lines (category "mirl", off unless asked
// for) while it lives, with them switched on.
class DebugLines
{
public:
    DebugLines()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("mirl.debug=true"));
        // Set before the handler goes in, so capture has the list from its first message.
        s_lines = &lines;
        s_previous = qInstallMessageHandler(&DebugLines::capture);
    }
    ~DebugLines()
    {
        qInstallMessageHandler(s_previous);
        s_lines = nullptr;
        QLoggingCategory::setFilterRules(QString());
    }
    DebugLines(const DebugLines&) = delete;
    DebugLines& operator=(const DebugLines&) = delete;

    QStringList lines;

private:
    static void capture(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (s_lines && type == QtDebugMsg && qstrcmp(context.category, "mirl") == 0)
            s_lines->append(text);
        else if (s_previous)
            s_previous(type, context, text);
    }
    static inline QStringList* s_lines = nullptr;
    static inline QtMessageHandler s_previous = nullptr;
};
