#pragma once

#include "models/search_token.h"

#include <QLineEdit>
#include <QWidget>

#include <functional>

class QAbstractButton;
class SearchTokenChip;

// The phone search field: a magnifier and the search chips before the
// text, the hint "Search all mail" only while there are no chips.
class PhoneSearchField : public QLineEdit
{
    Q_OBJECT

public:
    explicit PhoneSearchField(QWidget* parent = nullptr);

    // Sees every key press first; true: handled.
    void setKeyHook(std::function<bool(QKeyEvent*)> hook) { m_keyHook = std::move(hook); }
    void setTokens(const QList<SearchToken>& tokens);
    QList<SearchTokenChip*> chips() const { return m_chips; }

signals:
    void removeTokenRequested(SearchToken token);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeChips();
    void applyColors();

    std::function<bool(QKeyEvent*)> m_keyHook;
    QList<SearchToken> m_tokens;
    QList<SearchTokenChip*> m_chips;
};

// The bar that stands in the header's place while phone search is open:
// the search field and "Cancel".
class PhoneSearchBar : public QWidget
{
    Q_OBJECT

public:
    explicit PhoneSearchBar(QWidget* parent = nullptr);

    PhoneSearchField* field() const { return m_field; }
    QAbstractButton* cancelButton() const { return m_cancel; }
    void setTokens(const QList<SearchToken>& tokens) { m_field->setTokens(tokens); }

signals:
    void removeTokenRequested(SearchToken token);
    void textChanged(const QString& text);
    void submitted();
    void cancelled();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PhoneSearchField* m_field;
    QAbstractButton* m_cancel;
};
