// Where the credential dialog finds the stored device user name and password
// it starts from: the window that opens it, which the dialog layer cannot name.
#pragma once

class QString;

class StoredCredentialsSource {
public:
    // Copies of the stored device user name and password.
    virtual void getStoredCredentials(QString& user, QString& password) const = 0;

protected:
    ~StoredCredentialsSource() = default;
};
