#pragma once

#include "models/search_token.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>

#include <functional>
#include <optional>

struct DesktopInboxToolbarInputs
{
    std::optional<int> backlog;
    QString folderName;
    QString accountText;
    int checkedCount = 0;
    std::optional<QString> pendingPrefix;
    bool searchActive = false;
    QList<SearchToken> tokens;
    bool operator==(const DesktopInboxToolbarInputs& o) const
    {
        return backlog == o.backlog && folderName == o.folderName && accountText == o.accountText
            && checkedCount == o.checkedCount && pendingPrefix == o.pendingPrefix
            && searchActive == o.searchActive && tokens == o.tokens;
    }
};

class DesktopSearchField : public QLineEdit
{
    Q_OBJECT
public:
    explicit DesktopSearchField(QWidget* parent = nullptr) : QLineEdit(parent)
    {
        setObjectName(QStringLiteral("desktop-search"));
    }
    void setKeyHook(std::function<bool(QKeyEvent*)> hook) { m_hook = std::move(hook); }

signals:
    void escapePressed();

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (m_hook && m_hook(event)) {
            event->accept();
            return;
        }
        if (event->key() == Qt::Key_Escape) {
            event->accept();
            emit escapePressed();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::ShortcutOverride) {
            auto* k = static_cast<QKeyEvent*>(e);
            const auto mods = k->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
            if (mods && (k->key() == Qt::Key_K || k->key() == Qt::Key_R || k->key() == Qt::Key_J))
                return false;
        }
        return QLineEdit::event(e);
    }

private:
    std::function<bool(QKeyEvent*)> m_hook;
};

class DesktopInboxToolbar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeight = 56;
    explicit DesktopInboxToolbar(QWidget* parent = nullptr) : QWidget(parent)
    {
        setFixedHeight(kHeight);
        m_field = new DesktopSearchField(this);
        m_field->setGeometry(23, 10, 400, 40);
        connect(m_field, &QLineEdit::textEdited, this, &DesktopInboxToolbar::textChanged);
        connect(m_field, &QLineEdit::returnPressed, this, &DesktopInboxToolbar::submitted);
        connect(m_field, &DesktopSearchField::escapePressed, this, &DesktopInboxToolbar::escapePressed);
    }
    void setInputs(const DesktopInboxToolbarInputs& inputs) { m_inputs = inputs; }
    const DesktopInboxToolbarInputs& inputs() const { return m_inputs; }
    DesktopSearchField* searchField() const { return m_field; }

signals:
    void triageRequested();
    void removeTokenRequested(SearchToken token);
    void textChanged(QString text);
    void submitted();
    void escapePressed();
    void clearSearchRequested();
    void archiveRequested();
    void remindRequested();
    void clearSelectionRequested();

private:
    DesktopInboxToolbarInputs m_inputs;
    DesktopSearchField* m_field;
};
