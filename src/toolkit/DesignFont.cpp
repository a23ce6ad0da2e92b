#include "toolkit/DesignFont.h"

#include <QString>

namespace toolkit {

namespace {
const char* const kDesignFace = "MS Sans Serif";
const char* const kSubstituteFace = "sans-serif";
constexpr int kDesignPixels = 11;  // a height of -11: the character height in pixels
}  // namespace

QFont DesignFont() {
    // Substitutes are looked up only when the face itself is not installed.
    [[maybe_unused]] static const bool substituted = [] {
        QFont::insertSubstitution(QString::fromLatin1(kDesignFace),
                                  QString::fromLatin1(kSubstituteFace));
        return true;
    }();
    QFont font(QString::fromLatin1(kDesignFace));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(kDesignPixels);
    return font;
}

}  // namespace toolkit
