#include "widgets/AdaptImage.h"

AdaptImage::AdaptImage(const QString& imagePath, QWidget* parent) : QFrame(parent) {
    setImage(imagePath);
}

void AdaptImage::setImage(const QString& imagePath) {
    // The sheet's image property scales down keeping the proportions.
    setStyleSheet(
        QStringLiteral("AdaptImage { background: transparent; image:url(%1); }").arg(imagePath));
}
