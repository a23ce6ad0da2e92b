/*
 * Reads and checks a backup folder before anything uses it. ReadManifest parses manifest.json into
 * a BackupManifest and rejects any value out of range. LoadBackupTable reads one channel's table
 * file, compares its SHA-256 with the manifest's, and only then parses it. LoadRestoreTables does
 * this for a set of channels, so every table is in memory and checked before a restore starts.
 * TableSha256 hashes a table's text form so it can be compared with those manifest hashes, and
 * CheckTarget compares a backup's board identity with a target's. Every failure becomes a
 * BackupError that names the path.
 */
#include "procedure/Restore.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "board/Protocol.h"
#include "calibration/CalTable.h"
#include "platform/Files.h"

namespace procedure {
namespace {

// The most bytes ReadFile may take from a manifest: 1 << 20, which is 1048576.
constexpr qint64 kMostManifestBytes = 1 << 20;

// Gives 64 lower-case hex digits, as QByteArray::toHex yields. The callers compare these as plain
// strings, so case counts.
std::string Sha256(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

// Turns any platform::ReadError into a BackupError that says what was read and where, e.g. "Cannot
// read the manifest <folder>/manifest.json: <reason>".
QByteArray ReadFile(const std::string& path, qint64 most, const char* what) {
    // Never waits on a FIFO placed in the backup, and never reads more than a backup holds.
    try {
        return QByteArray::fromStdString(
            platform::ReadRegularFile(path, static_cast<size_t>(most)));
    } catch (const platform::ReadError& e) {
        throw BackupError(std::string("Cannot read ") + what + " " + path + ": " + e.Reason());
    }
}

// A JSON string such as "0x1F" gives 31. A non-string reads as empty text. Text without the
// lower-case "0x" prefix, or with a rest that toUInt cannot parse as hex, gives nothing.
std::optional<uint32_t> HexNumber(const QJsonValue& value) {
    const QString text = value.toString();
    if (!text.startsWith(QStringLiteral("0x"))) return std::nullopt;
    bool ok = false;
    const uint32_t number = text.mid(2).toUInt(&ok, 16);
    return ok ? std::optional<uint32_t>(number) : std::nullopt;
}

}  // namespace

// Searches the entries in manifest order and returns the first match or nullptr. ReadManifest
// refuses duplicate channels, so in its manifests the first match is the only one.
const ChannelBackup* BackupManifest::Find(uint32_t channel) const {
    for (const ChannelBackup& entry : channels)
        if (entry.channel == channel) return &entry;
    return nullptr;
}

BackupManifest ReadManifest(const std::string& folder) {
    const std::string path = folder + "/manifest.json";
    QJsonParseError parseError;
    const QJsonDocument doc =
        QJsonDocument::fromJson(ReadFile(path, kMostManifestBytes, "the manifest"), &parseError);
    const QJsonObject root = doc.object();
    // A parse failure makes doc null. Any other document is still tested for format and version,
    // and every case gets the same message.
    if (doc.isNull() || root.value("format").toString() != kBackupFormat ||
        root.value("version").toInt() != kBackupVersion)
        throw BackupError("The manifest " + path + " is not a backup manifest of version 1");
    BackupManifest manifest;
    manifest.folder = folder;
    const QJsonObject boardObject = root.value("board").toObject();
    const std::optional<uint32_t> productId = HexNumber(boardObject.value("productId"));
    // A missing or non-numeric slot reads as -1 and fails the range test.
    const int slot = boardObject.value("slot").toInt(-1);
    // The slot must lie in [0, board::kSlots) and productId must be a "0x" hex string. The name is
    // not checked.
    if (!productId || slot < 0 || slot >= static_cast<int>(board::kSlots))
        throw BackupError("The manifest " + path + " names no board");
    manifest.board = {static_cast<uint32_t>(slot), *productId,
                      boardObject.value("name").toString().toStdString()};
    for (const QJsonValue& value : root.value("channels").toArray()) {
        const QJsonObject entry = value.toObject();
        ChannelBackup channel;
        // A missing channel number reads as -1 and is refused below.
        const int number = entry.value("channel").toInt(-1);
        channel.file = entry.value("file").toString().toStdString();
        // Only the hash's length is tested here; its digits are compared in LoadBackupTable. Find
        // over the entries pushed so far refuses a second entry for the same channel.
        channel.sha256 = entry.value("sha256").toString().toStdString();
        // The file name is the backup's own, never a path out of its folder.
        if (number < 0 || number >= static_cast<int>(board::kMaxChannels) || channel.file.empty() ||
            channel.file.find('/') != std::string::npos || channel.file.starts_with(".") ||
            channel.sha256.size() != 64 || manifest.Find(static_cast<uint32_t>(number)) != nullptr)
            throw BackupError("The manifest " + path + " has a bad channel entry");
        channel.channel = static_cast<uint32_t>(number);
        // An absent or malformed low or high becomes 0. The parsed value is narrowed to 16 bits.
        channel.low = static_cast<uint16_t>(HexNumber(entry.value("low")).value_or(0));
        channel.high = static_cast<uint16_t>(HexNumber(entry.value("high")).value_or(0));
        manifest.channels.push_back(channel);
    }
    // Channels listed as missing are only range-checked. They have no file, and Find never returns
    // them.
    for (const QJsonValue& value : root.value("missing").toArray()) {
        const int number = value.toInt(-1);
        if (number < 0 || number >= static_cast<int>(board::kMaxChannels))
            throw BackupError("The manifest " + path + " has a bad missing channel");
        manifest.missing.push_back(static_cast<uint32_t>(number));
    }
    return manifest;
}

// Reads at most kCalTableBytes and hashes exactly the bytes read, before parsing. A file that
// differs from the backed-up one by a single byte is refused before its content is interpreted.
std::vector<uint16_t> LoadBackupTable(const BackupManifest& manifest, const ChannelBackup& entry) {
    const std::string path = manifest.folder + "/" + entry.file;
    const QByteArray bytes = ReadFile(path, calibration::kCalTableBytes, "the table file");
    if (Sha256(bytes) != entry.sha256)
        throw BackupError("The table file " + path +
                          " is not the one backed up: its SHA-256 differs from the manifest's");
    std::optional<std::vector<uint16_t>> table =
        calibration::ParseCalTable(std::string_view(bytes.constData(), bytes.size()));
    if (!table) throw BackupError("The table file " + path + " is not a calibration table");
    return std::move(*table);
}

// Renders the table as the text a table file would hold and hashes that text. The span is given a
// fixed extent of kCalTableLines, so the table passed must have that many words.
std::string TableSha256(std::span<const uint16_t> table) {
    const std::string text = calibration::FormatCalTable(
        std::span<const uint16_t, calibration::kCalTableLines>(table.data(), table.size()));
    return Sha256(QByteArray::fromStdString(text));
}

// Only the product ID and the name are compared; the slot appears in messages but is not tested. A
// product ID mismatch sets error and skips the name test. Equal IDs with different names set
// warning, and otherwise both stay empty. E.g. backup 0x0123 against a board with 0x0124 in slot 2
// gives "...product ID 0x0123; the board in slot 2 has 0x0124".
TargetCheck CheckTarget(const BoardIdentity& backup, const BoardIdentity& target) {
    char text[160];
    TargetCheck check;
    if (backup.productId != target.productId) {
        std::snprintf(text, sizeof text,
                      "The backup is of a board with product ID 0x%04X; the board in slot %u has "
                      "0x%04X",
                      backup.productId, target.slot, target.productId);
        check.error = text;
    } else if (backup.name != target.name) {
        check.warning = "The backup is of a board named \"" + backup.name +
                        "\"; the board in slot " + std::to_string(target.slot) + " is named \"" +
                        target.name + "\"";
    }
    return check;
}

// With no channels given, every manifest entry is loaded, in manifest order. Otherwise the
// caller's order is kept, and a channel with no entry throws. Every table is read and hash-checked
// before the vector is returned, so any throw comes before a caller acts on the first table.
std::vector<RestoreTable> LoadRestoreTables(const BackupManifest& manifest,
                                            const std::vector<uint32_t>& channels) {
    std::vector<RestoreTable> tables;
    if (channels.empty()) {
        for (const ChannelBackup& entry : manifest.channels)
            tables.push_back({entry.channel, manifest.folder + "/" + entry.file,
                              LoadBackupTable(manifest, entry)});
        return tables;
    }
    for (uint32_t channel : channels) {
        const ChannelBackup* entry = manifest.Find(channel);
        if (entry == nullptr)
            throw BackupError("The backup " + manifest.folder + " holds no table of channel " +
                              std::to_string(channel));
        tables.push_back(
            {channel, manifest.folder + "/" + entry->file, LoadBackupTable(manifest, *entry)});
    }
    return tables;
}

}  // namespace procedure
