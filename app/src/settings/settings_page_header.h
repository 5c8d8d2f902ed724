#pragma once

#include <QWidget>

#include <functional>

class LabelButton;
class PaintedText;

// The 52 px bar of a sub-page: the centred title and a "Settings" back button.
class SettingsPageHeader : public QWidget
{
    Q_OBJECT

public:
    SettingsPageHeader(const QString& title, std::function<void()> onBack, QWidget* parent = nullptr);

    LabelButton* backButton() const { return m_back; }
    PaintedText* title() const { return m_title; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    PaintedText* m_title;
    LabelButton* m_back;
};
