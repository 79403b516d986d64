/*
 * Builds, places and reads back the user and password row that the settings panels share.
 * createCredentialRow makes the widgets, and placeCredentialRow positions them against the panel's
 * own columns. readCredentials and fitsDeviceField decide whether the typed pair can go into a
 * device request without being cut.
 */
#include "panels/CredentialRow.h"

#include <QLabel>

#include <algorithm>

#include "foundation/settings/Translator.h"
#include "panels/WipeQtText.h"
#include "services/TaskRecords.h"
#include "widgets/QYNLabel.h"
#include "widgets/QYNLineEdit.h"

namespace qyn {

namespace {

// Both edits stop input at this length. Whether the text also fits the request field in bytes is
// checked separately by fitsDeviceField.
constexpr int kMaxLength = 19;

QYNLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QYNLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("QYNLabel { font: 15px;}"));
    return label;
}

}  // namespace

void createCredentialRow(QWidget* parent, const QString& userCaption, QYNLabel*& userLabel,
                         QYNLabel*& passwordLabel, QYNLineEdit*& user, QYNLineEdit*& password) {
    userLabel = caption(userCaption, parent);
    passwordLabel = caption(CTranslator::Instance().Translate("IDCS_DEVICE_PWD"), parent);
    user = new QYNLineEdit(parent);
    user->setMaxLength(kMaxLength);
    user->setText(QStringLiteral("admin"));
    password = new QYNLineEdit(parent);
    password->setMaxLength(kMaxLength);
    password->setEchoMode(QLineEdit::Password);
}

void createCredentialRow(QWidget* parent, QYNLabel*& userLabel, QYNLabel*& passwordLabel,
                         QYNLineEdit*& user, QYNLineEdit*& password) {
    createCredentialRow(parent, CTranslator::Instance().Translate("IDCS_DEVICE_USER"), userLabel,
                        passwordLabel, user, password);
}

void placeCredentialRow(int y, int captionWidth, int editX, QWidget* userLabel, QWidget* user,
                        QWidget* passwordLabel, QWidget* password, QWidget* button) {
    // A caption that its translation does not fit grows to the left, so that
    // it still ends where its field begins.
    const auto* label = qobject_cast<const QLabel*>(userLabel);
    // The text centred with a few pixels of air on each side.
    constexpr int kAir = 10;
    // Example: captionWidth 85 and a caption 120 pixels wide give needed 130 and width min(130,
    // 132) = 130. The caption then starts at x 2 and still ends at 132. The cap at 47 +
    // captionWidth keeps x from going negative, and a caption that is not a QLabel keeps
    // captionWidth.
    const int needed = label ? label->fontMetrics().horizontalAdvance(label->text()) + kAir : 0;
    const int width = std::min(std::max(captionWidth, needed), 47 + captionWidth);
    userLabel->setGeometry(47 + captionWidth - width, y, width, 30);
    user->setGeometry(editX, y, 150, 30);
    passwordLabel->setGeometry(editX + 160, y, 110, 30);
    password->setGeometry(editX + 270, y, 150, 30);
    if (button) button->setGeometry(editX + 440, y, 84, 30);
}

bool readCredentials(const QYNLineEdit* userEdit, const QYNLineEdit* passwordEdit, QString& user,
                     QString& password) {
    user = userEdit->text();
    password = passwordEdit->text();
    // True means refused, and the caller must send neither value.
    return user.isEmpty() || password.isEmpty() || !fitsDeviceField(user) ||
           !fitsDeviceField(password);
}

bool fitsDeviceField(const QString& text) {
    // The size that utf8Size gives must stay below the size of DEVICE_TASK_INFO's password field,
    // which leaves at least one byte spare. A user name is measured against the same size.
    return utf8Size(text) < static_cast<qsizetype>(sizeof(DEVICE_TASK_INFO::password));
}

}  // namespace qyn
