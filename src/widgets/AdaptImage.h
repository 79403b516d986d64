// A frame that shows an image scaled into it, proportions kept.
#pragma once

#include <QFrame>

class AdaptImage : public QFrame {
    Q_OBJECT
public:
    explicit AdaptImage(const QString& imagePath, QWidget* parent = nullptr);

    void setImage(const QString& imagePath);
};
