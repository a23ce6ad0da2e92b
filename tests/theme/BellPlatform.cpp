// A platform for tests whose display bell counts its rings in the application's property
// "praxenBells". Loaded by name (QT_QPA_PLATFORM=praxen-bell) from QT_PLUGIN_PATH. It shows
// no windows: enough for a test that only rings.

#include <QtGui/private/qgenericunixeventdispatcher_p.h>
#include <qpa/qplatformintegration.h>
#include <qpa/qplatformintegrationplugin.h>

#include <QCoreApplication>
#include <QStringList>
#include <QVariant>

namespace {

constexpr char kBellsProperty[] = "praxenBells";

class BellIntegration : public QPlatformIntegration {
  public:
    QPlatformWindow* createPlatformWindow(QWindow*) const override { return nullptr; }
    QPlatformBackingStore* createPlatformBackingStore(QWindow*) const override { return nullptr; }
    QAbstractEventDispatcher* createEventDispatcher() const override {
        return createUnixEventDispatcher();
    }
    void beep() const override {
        QCoreApplication* app = QCoreApplication::instance();
        app->setProperty(kBellsProperty, app->property(kBellsProperty).toInt() + 1);
    }
};

}  // namespace

class BellPlatformPlugin : public QPlatformIntegrationPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QPlatformIntegrationFactoryInterface_iid FILE "BellPlatform.json")

  public:
    QPlatformIntegration* create(const QString& key, const QStringList&) override {
        return key.compare(QLatin1String("praxen-bell"), Qt::CaseInsensitive) == 0
                   ? new BellIntegration
                   : nullptr;
    }
};

#include "BellPlatform.moc"
