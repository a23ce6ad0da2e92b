/*
 * Keeps a run's journal as a JSON file in the run folder and reads journals back. ToJson and
 * JournalFromJson convert between JournalRecord and the file's text, with step names from one
 * table in both directions. A Journal owns a record, changes the backup or one channel's step at a
 * time, and rewrites the whole file through an atomic write after each change. Each live Journal
 * registers its folder in a process-wide set, so ReadSlotJournals, which lists a slot's run
 * folders newest first, skips the journals this process is still writing.
 */
#include "procedure/Journal.h"

#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <algorithm>
#include <set>

#include "board/Protocol.h"
#include "platform/Files.h"
#include "platform/Platform.h"
#include "procedure/Restore.h"

namespace procedure {
namespace {

struct NamedStep {
    Step step;
    const char* name;
};
// The one table behind both StepName and StepFromName, so the names written are the names read
// back.
constexpr NamedStep kSteps[] = {
    {Step::BackedUp, "backed up"},  {Step::Clearing, "clearing"}, {Step::Cleared, "cleared"},
    {Step::Uploading, "uploading"}, {Step::Uploaded, "uploaded"}, {Step::Verified, "verified"},
    {Step::Restoring, "restoring"}, {Step::Restored, "restored"}, {Step::Failed, "failed"},
};

// The read limit ReadJournal passes for the file: 1 << 20 bytes, one MiB.
constexpr size_t kMostJournalBytes = 1 << 20;

// The folders of the journals that this process is writing now. Never destroyed: a
// journal held by a static object ends after every function-local static.
std::set<std::string>& LiveJournals() {
    static auto* const folders = new std::set<std::string>;
    return *folders;
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

const char* StepName(Step step) {
    for (const NamedStep& s : kSteps)
        if (s.step == step) return s.name;
    // A Step missing from the table is written as "backed up".
    return "backed up";
}

std::optional<Step> StepFromName(std::string_view name) {
    for (const NamedStep& s : kSteps)
        if (name == s.name) return s.step;
    return std::nullopt;
}

bool AtRisk(Step step) {
    // BackedUp, Verified and Restored are the settled steps; every other step, Failed and each
    // "-ing" step included, counts as at risk.
    return step != Step::BackedUp && step != Step::Verified && step != Step::Restored;
}

const JournalChannel* JournalRecord::Find(uint32_t channel) const {
    // First match by channel number; null when the channel has no entry.
    for (const JournalChannel& c : channels)
        if (c.channel == channel) return &c;
    return nullptr;
}

std::vector<uint32_t> JournalRecord::AtRiskChannels() const {
    std::vector<uint32_t> out;
    for (const JournalChannel& c : channels)
        if (AtRisk(c.step)) out.push_back(c.channel);
    return out;
}

std::string ToJson(const JournalRecord& r) {
    QJsonArray channels;
    for (const JournalChannel& c : r.channels)
        channels.append(QJsonObject{{"channel", static_cast<int>(c.channel)},
                                    {"step", StepName(c.step)},
                                    {"backupFile", Q(c.backupFile)},
                                    {"backupSha256", Q(c.backupSha256)},
                                    {"tableSha256", Q(c.tableSha256)}});
    // The product id is written as text; JournalFromJson drops its first two characters before
    // parsing it in base 16.
    QJsonObject root{
        {"format", kJournalFormat},
        {"version", kJournalVersion},
        {"runId", Q(r.runId)},
        {"tool", QJsonObject{{"name", Q(r.tool.name)}, {"version", Q(r.tool.version)}}},
        {"pid", static_cast<qint64>(r.pid)},
        {"command", Q(r.command)},
        {"board", QJsonObject{{"slot", static_cast<int>(r.board.slot)},
                              {"productId", Q(HexText(r.board.productId))},
                              {"name", Q(r.board.name)}}},
        {"started", Q(r.started)},
        {"updated", Q(r.updated)},
        {"backupFolder", Q(r.backupFolder)},
        {"done", r.done},
        {"channels", channels},
    };
    // The note key is written only when there is one; reading an absent key gives an empty note.
    if (!r.note.empty()) root.insert("note", Q(r.note));
    return QJsonDocument(root).toJson(QJsonDocument::Indented).toStdString();
}

JournalRecord JournalFromJson(const std::string& text, const std::string& folder) {
    const std::string path = folder + "/" + kJournalFile;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    // doc is null on a parse failure; the message carries Qt's error text and its byte offset.
    if (doc.isNull())
        throw JournalError("The journal " + path +
                           " cannot be read: " + error.errorString().toStdString() + " at byte " +
                           std::to_string(error.offset) + " (cut short?)");
    const QJsonObject root = doc.object();
    const int version = root.value("version").toInt(0);
    // A missing version reads as 0 and is refused as not a run journal; a newer version gets its
    // own message.
    if (root.value("format").toString() != kJournalFormat || version < 1)
        throw JournalError("The journal " + path + " is not a run journal");
    if (version > kJournalVersion)
        throw JournalError("The journal " + path + " is of version " + std::to_string(version) +
                           ", newer than this program reads (" + std::to_string(kJournalVersion) +
                           ")");
    JournalRecord r;
    r.folder = folder;
    r.runId = root.value("runId").toString().toStdString();
    r.note = root.value("note").toString().toStdString();
    r.tool = {root.value("tool").toObject().value("name").toString().toStdString(),
              root.value("tool").toObject().value("version").toString().toStdString()};
    r.pid = root.value("pid").toInteger();
    r.command = root.value("command").toString().toStdString();
    const QJsonObject board = root.value("board").toObject();
    const int slot = board.value("slot").toInt(-1);
    bool ok = false;
    // Skips two leading characters and parses the rest as hexadecimal, e.g. "0x1A2B" gives 0x1A2B;
    // ok is false for empty or non-hex text.
    const uint32_t productId = board.value("productId").toString().mid(2).toUInt(&ok, 16);
    // A missing slot reads as -1 and is refused like one out of range.
    if (slot < 0 || slot >= static_cast<int>(board::kSlots) || !ok)
        throw JournalError("The journal " + path + " names no board");
    r.board = {static_cast<uint32_t>(slot), productId,
               board.value("name").toString().toStdString()};
    r.started = root.value("started").toString().toStdString();
    r.updated = root.value("updated").toString().toStdString();
    r.backupFolder = root.value("backupFolder").toString().toStdString();
    r.done = root.value("done").toBool(false);
    for (const QJsonValue& value : root.value("channels").toArray()) {
        const QJsonObject o = value.toObject();
        const int channel = o.value("channel").toInt(-1);
        const std::string stepName = o.value("step").toString().toStdString();
        const std::optional<Step> step = StepFromName(stepName);
        // Each entry needs a channel below kMaxChannels and a known step name, or the whole
        // journal is refused; missing string fields read as empty.
        if (channel < 0 || channel >= static_cast<int>(board::kMaxChannels))
            throw JournalError("The journal " + path + " has a bad channel entry");
        if (!step)
            throw JournalError("The journal " + path + " has an unknown step \"" + stepName +
                               "\" for channel " + std::to_string(channel));
        r.channels.push_back({static_cast<uint32_t>(channel), *step,
                              o.value("backupFile").toString().toStdString(),
                              o.value("backupSha256").toString().toStdString(),
                              o.value("tableSha256").toString().toStdString()});
    }
    return r;
}

JournalRecord ReadJournal(const std::string& folder) {
    const std::string path = folder + "/" + kJournalFile;
    try {
        // Only ReadError from the file read is rewrapped; a JournalError from parsing passes
        // through unchanged.
        return JournalFromJson(platform::ReadRegularFile(path, kMostJournalBytes), folder);
    } catch (const platform::ReadError& e) {
        throw JournalError("Cannot read the journal " + path + ": " + e.Reason());
    }
}

std::string NewRunId() {
    // QUuid::createUuid draws from the system's random source: version 4, variant 1.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

Journal::Journal(JournalRecord record) : record_(std::move(record)) {
    // A run identifier and start time already in the record are kept as given; the pid is this
    // process's.
    if (record_.runId.empty()) record_.runId = NewRunId();
    record_.pid = static_cast<int64_t>(::getpid());
    if (record_.started.empty()) record_.started = LocalTimeNow();
    // The first write comes before the folder is registered, so a constructor that throws leaves
    // nothing in the live set.
    Write();
    LiveJournals().insert(record_.folder);
}

Journal::~Journal() {
    LiveJournals().erase(record_.folder);
}

void Journal::SetBackup(const BackupManifest& manifest) {
    record_.backupFolder = manifest.folder;
    // Channels not yet in the record are added; each channel in the manifest is set back to
    // BackedUp with its backup file and hash, whatever step it had.
    for (const ChannelBackup& b : manifest.channels) {
        JournalChannel& c = Channel(b.channel);
        c.step = Step::BackedUp;
        c.backupFile = b.file;
        c.backupSha256 = b.sha256;
    }
    Write();
}

void Journal::Set(uint32_t channel, Step step, const std::string& tableSha256) {
    JournalChannel& c = Channel(channel);
    c.step = step;
    // An empty hash keeps the one stored by an earlier step, so steps after Uploading retain the
    // table's hash.
    if (!tableSha256.empty()) c.tableSha256 = tableSha256;
    Write();
}

void Journal::Finish() {
    record_.done = true;
    Write();
}

JournalChannel& Journal::Channel(uint32_t channel) {
    for (JournalChannel& c : record_.channels)
        if (c.channel == channel) return c;
    // A channel seen for the first time is appended as BackedUp with empty file and hashes.
    record_.channels.push_back({channel, Step::BackedUp, {}, {}, {}});
    return record_.channels.back();
}

void Journal::Write() {
    record_.updated = LocalTimeNow();
    // The in-memory record is changed before the write, so if the write throws, the record holds
    // the new state while the file keeps the old.
    platform::WriteFileAtomically(ToJson(record_), record_.folder + "/" + kJournalFile, 0600);
}

std::string RunsFolder() {
    return StateFolder() + platform::kPathSeparator + "runs";
}

std::string MakeRunFolder(uint32_t slot) {
    std::string error;
    const std::string folder = MakeStampedFolder(RunsFolder(), slot, error);
    // An empty folder name means MakeStampedFolder failed, and its error text is thrown.
    if (folder.empty()) throw std::runtime_error(error);
    return folder;
}

std::vector<JournalRecord> SlotJournals::Unfinished() const {
    std::vector<JournalRecord> out;
    for (const JournalRecord& r : readable)
        if (!r.done) out.push_back(r);
    return out;
}

SlotJournals ReadSlotJournals(const std::string& runsFolder, uint32_t slot) {
    SlotJournals out;
    const QDir dir(Q(runsFolder));
    // e.g. slot 3 gives "-slot3".
    const QString suffix = QStringLiteral("-slot%1").arg(slot);
    // <time>-slot<S> or <time>-slot<S>-N: by time, then by N (the second run of a second
    // is -2, the tenth -10).
    QStringList names;
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        if (name.endsWith(suffix) || name.contains(suffix + QLatin1Char('-'))) names << name;
    const auto number = [&](const QString& name) {
        const qsizetype at = name.indexOf(suffix + QLatin1Char('-'));
        // A name without -N counts as 1, so "…-slot3" sorts before "…-slot3-2", and comparing
        // numbers rather than text puts -10 after -2.
        return at < 0 ? 1 : name.mid(at + suffix.size() + 1).toInt();
    };
    std::stable_sort(names.begin(), names.end(), [&](const QString& a, const QString& b) {
        // The time is the part before the suffix; equal times fall back to the number.
        const QString timeA = a.left(a.indexOf(suffix));
        const QString timeB = b.left(b.indexOf(suffix));
        return timeA != timeB ? timeA < timeB : number(a) < number(b);
    });
    for (const QString& name : names) {
        const std::string folder = runsFolder + platform::kPathSeparator + name.toStdString();
        // Folders without a journal file, and those whose journal this process has open, are
        // skipped.
        if (!QFileInfo::exists(Q(folder + "/" + kJournalFile)) || LiveJournals().contains(folder))
            continue;
        try {
            JournalRecord r = ReadJournal(folder);
            // A readable journal whose board slot differs from the folder name's is dropped
            // without a message.
            if (r.board.slot == slot) out.readable.push_back(std::move(r));
        } catch (const JournalError& e) {
            // Its board is the folder's: nobody can say what it left undone.
            out.unreadable.push_back(e.what());
        }
    }
    // Both lists were built oldest first, so reversing makes them newest first.
    std::reverse(out.readable.begin(), out.readable.end());
    std::reverse(out.unreadable.begin(), out.unreadable.end());
    return out;
}

}  // namespace procedure
