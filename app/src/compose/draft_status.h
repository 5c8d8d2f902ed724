#pragma once

#include "mail/draft_autosaver.h"

#include <QLabel>
#include <QPointer>

// How the draft autosave is doing: "Saving…", "Draft saved",
// "Couldn't save draft", or nothing. Follows the autosaver's changes.
class DraftStatus : public QLabel
{
    Q_OBJECT

public:
    explicit DraftStatus(DraftAutosaver* autosaver, QWidget* parent = nullptr);

    void setAutosaver(DraftAutosaver* autosaver);
    // Reads the autosaver's state again.
    void refresh();

    static QString textFor(std::optional<DraftSaveState> state);
    static QColor colorFor(std::optional<DraftSaveState> state);

private:
    QPointer<DraftAutosaver> m_autosaver;
    QMetaObject::Connection m_connection;
};
