// A platform theme for tests: a desktop whose button-press keys include Enter, as some
// desktops' themes have it. Loaded by name (QT_QPA_PLATFORMTHEME=praxen-enter) from
// QT_PLUGIN_PATH; otherwise it answers as the offscreen platform's own theme does.

#include <qpa/qplatformtheme.h>
#include <qpa/qplatformthemeplugin.h>

#include <QList>
#include <QStringList>
#include <QVariant>

namespace {

class EnterTheme : public QPlatformTheme {
  public:
    QVariant themeHint(ThemeHint hint) const override {
        switch (hint) {
            case ButtonPressKeys:
                return QVariant::fromValue(
                    QList<Qt::Key>{Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Select});
            case StyleNames:
                return QStringList{QStringLiteral("Fusion")};
            default:
                return QPlatformTheme::themeHint(hint);
        }
    }
};

}  // namespace

class EnterThemePlugin : public QPlatformThemePlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QPlatformThemeFactoryInterface_iid FILE "EnterTheme.json")

  public:
    QPlatformTheme* create(const QString& key, const QStringList&) override {
        return key.compare(QLatin1String("praxen-enter"), Qt::CaseInsensitive) == 0 ? new EnterTheme
                                                                                    : nullptr;
    }
};

#include "EnterTheme.moc"
