// The row of device credentials the settings panels share: a caption and an
// edit for the user (preset "admin") and for the password, then the panel's
// button.
#pragma once

#include <QString>

class QWidget;
class QYNLabel;
class QYNLineEdit;

namespace qyn {

// Creates the user caption, the password caption, the user edit and the
// password edit, in this order (the order is the tab order). Both edits take
// at most 19 characters; the password shows as dots.
void createCredentialRow(QWidget* parent, const QString& userCaption, QYNLabel*& userLabel,
                         QYNLabel*& passwordLabel, QYNLineEdit*& user, QYNLineEdit*& password);
// The same with the user caption of the language file.
void createCredentialRow(QWidget* parent, QYNLabel*& userLabel, QYNLabel*& passwordLabel,
                         QYNLineEdit*& user, QYNLineEdit*& password);

// Lays the row out 30 high at `y`: the user caption from x 47, `captionWidth`
// wide; the user edit from `editX`; the password caption, its edit and the
// button (if any) at fixed steps after it.
void placeCredentialRow(int y, int captionWidth, int editX, QWidget* userLabel, QWidget* user,
                        QWidget* passwordLabel, QWidget* password, QWidget* button);

// Whether a user name or password fits a device request's field whole; a
// cut one would be a wrong password.
bool fitsDeviceField(const QString& text);

// Both texts as typed; true when either is empty or does not fit a device
// request's field (refused as not given rather than cut).
[[nodiscard]] bool readCredentials(const QYNLineEdit* userEdit, const QYNLineEdit* passwordEdit,
                                   QString& user, QString& password);

}  // namespace qyn
