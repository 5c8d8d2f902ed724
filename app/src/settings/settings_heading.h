#pragma once

#include <QWidget>

// A section title over a settings card: upper case, muted, letter-spaced.
class SettingsHeading : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsHeading(const QString& title, QWidget* parent = nullptr);

    // The text as shown (upper case).
    QString shownText() const { return m_text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};
