/*
 * Keeps the last range and channels for each board product ID in an INI file under the user's
 * generic configuration folder, with one group per ID. A saved entry is recognised by its range
 * key. Loading filters the channel list, and saving writes both keys and syncs at once.
 */
#include "program/Defaults.h"

#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

namespace {

// Read anew each time: the folder follows XDG_CONFIG_HOME as it is now.
QString DefaultsFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/praxen-abscal/defaults.ini");
}

// The ID is padded to at least four hex digits and the whole name is upper-cased, so product ID
// 0x12 gives "BOARD-0012".
QString GroupOf(uint32_t productId) {
    return QStringLiteral("board-%1").arg(productId, 4, 16, QLatin1Char('0')).toUpper();
}

constexpr int32_t kMostChannels = 16;

}  // namespace

std::optional<RunDefaults> LoadRunDefaults(uint32_t productId) {
    QSettings settings(DefaultsFile(), QSettings::IniFormat);
    settings.beginGroup(GroupOf(productId));
    // No range key means nothing was saved for this board. A missing channels key gives an empty
    // list.
    if (!settings.contains(QStringLiteral("range"))) return std::nullopt;
    RunDefaults defaults;
    defaults.range = settings.value(QStringLiteral("range")).toString().toStdString();
    for (const QString& text : settings.value(QStringLiteral("channels")).toStringList()) {
        bool ok = false;
        const int channel = text.toInt(&ok, 10);
        // A file edited by hand holds what it holds: only channel numbers are taken.
        if (ok && channel >= 0 && channel < kMostChannels) defaults.channels.push_back(channel);
    }
    return defaults;
}

void SaveRunDefaults(uint32_t productId, const RunDefaults& defaults) {
    QSettings settings(DefaultsFile(), QSettings::IniFormat);
    settings.beginGroup(GroupOf(productId));
    settings.setValue(QStringLiteral("range"), QString::fromStdString(defaults.range));
    QStringList channels;
    for (const int32_t channel : defaults.channels) channels.push_back(QString::number(channel));
    settings.setValue(QStringLiteral("channels"), channels);
    settings.sync();
}
