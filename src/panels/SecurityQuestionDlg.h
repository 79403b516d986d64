// The modal dialog in which the user picks security questions offered by a
// just-activated device and answers each. It has no close button and ignores
// Escape: the user leaves it by confirming answers.
#pragma once

#include <QDialog>
#include <QString>

#include <utility>
#include <vector>

#include "foundation/concurrency/GuiThread.h"

class SecurityQuestionDlg : public QDialog {
    Q_OBJECT
public:
    // (question id, question text) in the device's order.
    using QuestionList = std::vector<std::pair<int, QString>>;
    // (question id, answer) per row, in row order.
    using AnswerList = std::vector<std::pair<int, QString>>;

    explicit SecurityQuestionDlg(QWidget* parent = nullptr);
    ~SecurityQuestionDlg() override;

    // Adds `rowCount` rows, each offering the whole list; row i starts on
    // question i.
    void addQuestions(const QuestionList& questions, int rowCount);
    // Filled when the user confirms.
    const AnswerList& answers() const { return m_answers; }

public Q_SLOTS:
    void on_ok_clicked();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setupUi();
    void retranslateUi();

    AnswerList m_answers QYN_GUARDED_BY_GUI;
    std::vector<QWidget*> m_rows QYN_GUARDED_BY_GUI;  // children of the dialog
};
