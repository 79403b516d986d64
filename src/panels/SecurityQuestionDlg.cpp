/*
 * Builds a modal dialog by hand and lets rows be added after construction; each row pairs a combo
 * box of questions with an answer field. On OK the rows are read back in order into (question id,
 * answer) pairs. setupUi, addQuestions and on_ok_clicked find their widgets again by object name
 * ("verticalLayout", "ok", "question_list", "answer"), so those names must stay in step. Escape is
 * swallowed, so the dialog can only be left by accepting.
 */
#include "panels/SecurityQuestionDlg.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "foundation/settings/Translator.h"

namespace {

QString translated(const char* key) {
    return CTranslator::Instance().Translate(key);
}

}  // namespace

SecurityQuestionDlg::SecurityQuestionDlg(QWidget* parent)
    : QDialog(parent, Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setupUi();
    // setupUi has already written English placeholders through retranslateUi; the translated title
    // and button text set here must come after it to win.
    setWindowTitle(translated("IDCS_SECURITY_QUESTION"));
    findChild<QPushButton*>(QStringLiteral("ok"))->setText(translated("IDCS_OK"));
    setModal(true);
}

SecurityQuestionDlg::~SecurityQuestionDlg() = default;

void SecurityQuestionDlg::setupUi() {
    // A name the caller already gave the dialog is kept.
    if (objectName().isEmpty()) setObjectName(QStringLiteral("SecurityQuestionDlg"));
    resize(450, 360);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
    policy.setHorizontalStretch(0);
    policy.setVerticalStretch(0);
    policy.setHeightForWidth(sizePolicy().hasHeightForWidth());
    setSizePolicy(policy);
    auto* vertical = new QVBoxLayout(this);
    vertical->setObjectName(QStringLiteral("verticalLayout"));
    vertical->setSpacing(6);
    vertical->setContentsMargins(11, 11, 11, 11);
    auto* buttonLine = new QWidget(this);
    buttonLine->setObjectName(QStringLiteral("widget"));
    buttonLine->setMinimumSize(0, 40);
    // Only the height is fixed at 40; the width may grow up to Qt's largest widget size.
    buttonLine->setMaximumSize(16777215, 40);
    auto* horizontal = new QHBoxLayout(buttonLine);
    horizontal->setObjectName(QStringLiteral("horizontalLayout"));
    horizontal->setSpacing(6);
    horizontal->setContentsMargins(11, 11, 11, 11);
    // Expanding spacers on both sides keep the OK button centred.
    horizontal->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* ok = new QPushButton(buttonLine);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setMinimumSize(0, 25);
    horizontal->addWidget(ok);
    horizontal->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    vertical->addWidget(buttonLine);
    // This spacer stays at the bottom, because addQuestions inserts rows before the button line,
    // not after the spacer.
    vertical->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    retranslateUi();
    // This binds on_ok_clicked to the clicked signal of the child named "ok"; renaming either one
    // silently breaks the link.
    QMetaObject::connectSlotsByName(this);
}

void SecurityQuestionDlg::retranslateUi() {
    setWindowTitle(QStringLiteral("Security questions"));
    findChild<QPushButton*>(QStringLiteral("ok"))->setText(QStringLiteral("OK"));
}

void SecurityQuestionDlg::addQuestions(const QuestionList& questions, int rowCount) {
    QYN_DCHECK_GUI_THREAD();
    // The layout is a child object of the dialog, so it is found by the name setupUi gave it.
    auto* vertical = findChild<QVBoxLayout*>(QStringLiteral("verticalLayout"));
    for (int i = 0; i < rowCount; ++i) {
        auto* row = new QWidget(this);
        auto* rowLayout = new QVBoxLayout(row);

        auto* questionLine = new QWidget(row);
        auto* questionLayout = new QHBoxLayout(questionLine);
        questionLayout->addWidget(new QLabel(
            translated("IDCS_SECURITY_QUESTION") + QString::number(i + 1), questionLine));
        auto* combo = new QComboBox(questionLine);
        combo->setObjectName(QStringLiteral("question_list"));
        for (const auto& [id, text] : questions) combo->addItem(text, id);
        // Row i starts on question i. When there are fewer questions than rows, the extra rows get
        // index -1 and show nothing. For example, with 2 questions and 3 rows the third row is
        // empty, and on_ok_clicked refuses it until a question is picked.
        combo->setCurrentIndex(i < combo->count() ? i : -1);
        questionLayout->addWidget(combo);

        auto* answerLine = new QWidget(row);
        auto* answerLayout = new QHBoxLayout(answerLine);
        answerLayout->addWidget(
            new QLabel(translated("IDCS_SECURITY_QUESTION_ANSWER"), answerLine));
        auto* answer = new QLineEdit(answerLine);
        answer->setObjectName(QStringLiteral("answer"));
        answerLayout->addWidget(answer);

        rowLayout->addWidget(questionLine);
        rowLayout->addWidget(answerLine);
        // Inserting at the count of earlier rows puts each row after them and before the button
        // line. For example, after 2 rows the next goes to index 2 and the button line moves to
        // index 3, so repeated calls keep appending above the button.
        vertical->insertWidget(static_cast<int>(m_rows.size()), row);
        m_rows.push_back(row);
    }
}

void SecurityQuestionDlg::on_ok_clicked() {
    QYN_DCHECK_GUI_THREAD();
    AnswerList pairs;
    for (QWidget* row : m_rows) {
        // Each row holds exactly one "answer" and one "question_list" descendant, so a lookup by
        // name inside the row is unambiguous.
        const QString answer = row->findChild<QLineEdit*>(QStringLiteral("answer"))->text();
        const auto* combo = row->findChild<QComboBox*>(QStringLiteral("question_list"));
        // A row without a chosen question would send question id 0.
        if (answer.isEmpty() || combo->currentIndex() < 0) {
            // The first incomplete row stops the whole confirmation: nothing is stored and the
            // dialog stays open.
            QMessageBox::warning(this, translated("IDCS_SECURITY_QUESTION"),
                                 translated("IDCS_ANSWER_CANNOT_BE_EMPTY"), QMessageBox::Ok);
            return;
        }
        // The id comes from the user data that addItem(text, id) stored with each entry.
        pairs.emplace_back(combo->currentData(Qt::UserRole).toInt(), answer);
    }
    // m_answers changes only when every row is complete, so a refused attempt leaves earlier
    // answers untouched.
    m_answers = std::move(pairs);
    accept();
}

void SecurityQuestionDlg::keyPressEvent(QKeyEvent* event) {
    // Escape is not passed on to QDialog, which would otherwise reject the dialog.
    if (event->key() == Qt::Key_Escape) return;
    QDialog::keyPressEvent(event);
}
