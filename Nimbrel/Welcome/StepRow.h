#pragma once

#include "Nimbrel/Welcome/WelcomeContent.h"

#include <QWidget>

class QLabel;

namespace nimbrel {

class MotionPreference;
class ProgressSpinner;

// The 28 x 28 mark of a step's status: a check on an accent disc when done, the step's number
// on an accent disc when it is next, a spinner while in progress, the number in a thin ring
// when not started, an exclamation mark on an orange disc when it needs attention.
class StepIndicator final : public QWidget {
    Q_OBJECT

public:
    static constexpr int side = 28;

    StepIndicator(const MotionPreference& motion, QWidget* parent = nullptr);

    void setState(int number, StepStatus status);
    StepStatus status() const { return m_status; }
    ProgressSpinner* spinner() const { return m_spinner; }
    // The number as the user's locale writes it.
    QString numberText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_number = 0;
    StepStatus m_status = StepStatus::pending;
    ProgressSpinner* m_spinner;
};

// The line under a step's indicator that leads to the next step: 2 wide, at least 14 high,
// as tall as the row.
class StepConnector final : public QWidget {
    Q_OBJECT

public:
    explicit StepConnector(QWidget* parent = nullptr);

    // The accent colour under a step that is done, the separator colour otherwise.
    void setIsDone(bool done);
    bool isDone() const { return m_done; }
    QColor color() const;

    QSize sizeHint() const override { return {2, 14}; }
    QSize minimumSizeHint() const override { return {2, 14}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_done = false;
};

// One numbered step of the set-up checklist: its indicator (with the connector to the next
// step unless it is the last), its title and its wrapping detail. Assistive technologies read
// the row as one element labelled "Step 1: Install the helper, done" whose value is the detail.
class StepRow final : public QWidget {
    Q_OBJECT

public:
    StepRow(const StepRowContent& content, const MotionPreference& motion,
            QWidget* parent = nullptr);

    void setContent(const StepRowContent& content);
    const StepRowContent& content() const { return m_content; }

    StepIndicator* indicator() const { return m_indicator; }
    // None for the last step.
    StepConnector* connector() const { return m_connector; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* detailLabel() const { return m_detail; }
    // The space under the texts: 14, none for the last step.
    int bottomPadding() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyStyle();

    StepRowContent m_content;
    StepIndicator* m_indicator;
    StepConnector* m_connector = nullptr;
    QLabel* m_title;
    QLabel* m_detail;
    QLayout* m_texts;
};

} // namespace nimbrel
