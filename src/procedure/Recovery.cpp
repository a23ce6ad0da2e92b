/*
 * Plans and carries out the recovery of a board's channels after runs that ended before they were
 * done. PlanRecovery reads the slot's journals and turns unfinished ones of another board into
 * sentences. For each channel at risk in an unfinished journal of this board it picks a backup,
 * then reads the channel back. A channel is moved to `safe` when the SHA-256 of its table matches
 * a table some journal of this board records, and the identity table never counts. Recover reads
 * each remaining channel again and uploads its backup where the hash differs. Only when every
 * channel succeeds does it rewrite each unfinished journal as done, with a note.
 */
#include "procedure/Recovery.h"

#include <algorithm>
#include <map>
#include <set>

#include "board/Protocol.h"
#include "platform/Files.h"
#include "procedure/Restore.h"
#include "procedure/Upload.h"

namespace procedure {
namespace {

// The SHA-256 of a cleared channel's table (entry i holds i).
const std::string& IdentitySha256() {
    // The static lambda builds the table and hashes it once, on the first call; C++ makes that
    // local initialization thread-safe.
    static const std::string sha = [] {
        std::vector<uint16_t> table(board::kEntriesPerChannel);
        for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint16_t>(i);
        return TableSha256(table);
    }();
    return sha;
}

std::string RunName(const JournalRecord& journal) {
    // A run is named by the last component of its folder, for example "runs/run7" gives "run7"; a
    // folder with no slash is used whole.
    const size_t slash = journal.folder.find_last_of('/');
    return slash == std::string::npos ? journal.folder : journal.folder.substr(slash + 1);
}

bool SameBoard(const BoardIdentity& a, const BoardIdentity& b) {
    // The slot is not compared, only the product ID and the name.
    return a.productId == b.productId && a.name == b.name;
}

std::string OtherBoardSentence(const JournalRecord& journal, const BoardIdentity& now) {
    return "The run " + RunName(journal) +
           " that ended before it was done changed the board with product ID " +
           HexText(journal.board.productId) + " named \"" + journal.board.name +
           "\"; the board in slot " + std::to_string(now.slot) + " has product ID " +
           HexText(now.productId) + ", named \"" + now.name +
           "\": nothing was uploaded to it, and the run's journal stays until that board is "
           "back in the slot";
}

// The tables that the journals of one board know for each channel, with what they are:
// a backup, or a table a run uploaded (and, it may be, verified) and did not take back.
using KnownTables = std::map<uint32_t, std::map<std::string, std::string>>;

KnownTables Known(const std::vector<JournalRecord>& journals) {
    KnownTables known;
    // emplace never overwrites an existing entry, so with journals newest first the newest
    // description of a hash is the one kept.
    for (const JournalRecord& journal : journals) {  // newest first: the newest words stay
        for (const JournalChannel& c : journal.channels) {
            auto& tables = known[c.channel];
            // A run's table is known only at the Uploading, Uploaded and Verified steps; a channel
            // still Uploading is described as "uploaded".
            if (!c.tableSha256.empty() &&
                (c.step == Step::Uploading || c.step == Step::Uploaded || c.step == Step::Verified))
                tables.emplace(c.tableSha256,
                               std::string("the table that run ") + RunName(journal) +
                                   (c.step == Step::Verified ? " verified" : " uploaded"));
            // A backup of a cleared channel is left out, so a channel that holds the identity
            // table is never matched to a backup and judged safe.
            if (!c.backupSha256.empty() && c.backupSha256 != IdentitySha256())
                tables.emplace(
                    c.backupSha256,
                    (journal.command == "restore" ? "the backup that run " : "the backup of run ") +
                        RunName(journal) + (journal.command == "restore" ? " restored" : ""));
        }
    }
    return known;
}

// What each channel of a closed journal came to, for its note.
std::string ClosingNote(const RecoveryPlan& plan, const std::vector<ChannelRecovery>& results) {
    std::string note = "closed by a recovery on " + LocalTimeNow() + ":";
    for (const RecoveryPlan::Safe& s : plan.safe)
        note += " channel " + std::to_string(s.channel) + " holds " + s.holds + ";";
    // This runs only after every result is Ok, so each outcome is either Restored or
    // AlreadyBackup.
    for (const ChannelRecovery& r : results)
        note += " channel " + std::to_string(r.channel) +
                (r.outcome == ChannelRecovery::Outcome::Restored ? " got its backup back;"
                                                                 : " holds its backup;");
    for (const std::string& notice : plan.notices) note += " " + notice + ";";
    // Drops the last character: the trailing semicolon, or the colon when no channel or notice was
    // added.
    note.pop_back();
    return note;
}

}  // namespace

std::vector<uint32_t> RecoveryPlan::Channels() const {
    std::vector<uint32_t> out;
    for (const Item& item : items) out.push_back(item.channel);
    return out;
}

RecoveryPlan PlanRecovery(const board::Board& board, const BoardIdentity& identity,
                          const std::string& runsFolder) {
    RecoveryPlan plan;
    const SlotJournals journals = ReadSlotJournals(runsFolder, identity.slot);
    // Unreadable journals are only reported; they add no channel to the plan.
    plan.unreadable = journals.unreadable;
    std::vector<JournalRecord> ofThisBoard;
    for (const JournalRecord& journal : journals.readable) {
        // A done journal of another board is dropped without a sentence; done journals of this
        // board are kept for their known tables.
        if (SameBoard(journal.board, identity))
            ofThisBoard.push_back(journal);
        else if (!journal.done)
            plan.otherBoard.push_back(OtherBoardSentence(journal, identity));
    }
    for (const JournalRecord& journal : ofThisBoard)
        if (!journal.done) plan.journals.push_back(journal);
    const KnownTables known = Known(ofThisBoard);

    // The channels that an unfinished journal may have changed, each with the backup that
    // puts it back.
    std::map<uint32_t, RecoveryPlan::Item> candidates;
    // The newest journal naming a channel supplies its backup. An older one replaces it only when
    // the held backup's hash is the identity table's.
    for (const JournalRecord& journal : plan.journals) {  // newest first
        std::vector<uint32_t> untouched;
        for (const JournalChannel& c : journal.channels) {
            // In a restore, a channel that only reached BackedUp was never changed, so it is
            // reported as a notice and is not at risk.
            if (journal.command == "restore" && c.step == Step::BackedUp)
                untouched.push_back(c.channel);
            // A channel at risk without a backup file cannot be put back, so it is skipped.
            if (!AtRisk(c.step) || c.backupFile.empty()) continue;
            const RecoveryPlan::Item item{c.channel, journal.backupFolder, c.backupFile,
                                          c.backupSha256};
            const auto found = candidates.find(c.channel);
            if (found == candidates.end())
                candidates.emplace(c.channel, item);
            else if (found->second.backupSha256 == IdentitySha256())
                found->second = item;  // that backup was taken of a cleared channel
        }
        if (!untouched.empty())
            plan.notices.push_back("the restore " + RunName(journal) + " ended before channels " +
                                   ChannelNumbers(untouched) +
                                   ": they were never restored and hold what they held "
                                   "before it, not the backup " +
                                   journal.backupFolder);
    }
    // What the board holds now decides.
    for (const auto& [channel, item] : candidates) {
        board::Status status;
        // A table that cannot be read is treated as unknown, so the channel gets its backup back.
        const std::optional<std::vector<uint16_t>> now = ReadTable(board, channel, status);
        if (now) {
            const std::string sha = TableSha256(*now);
            const auto tables = known.find(channel);
            // The identity table is excluded here as well, in case a run recorded uploading it.
            if (sha != IdentitySha256() && tables != known.end()) {
                const auto table = tables->second.find(sha);
                if (table != tables->second.end()) {
                    plan.safe.push_back({channel, table->second});
                    continue;
                }
            }
        }
        plan.items.push_back(item);
    }
    return plan;
}

std::vector<ChannelRecovery> Recover(const board::Board& board, const RecoveryPlan& plan,
                                     const Progress& progress) {
    std::vector<ChannelRecovery> results;
    for (size_t i = 0; i < plan.items.size(); ++i) {
        const RecoveryPlan::Item& item = plan.items[i];
        // Progress is reported before the read-back, which comes before any upload.
        Report(progress, i, plan.items.size());
        ChannelRecovery result;
        result.channel = item.channel;
        board::Status status;
        const std::optional<std::vector<uint16_t>> now = ReadTable(board, item.channel, status);
        // A failed read-back does not skip the upload; only a hash equal to the backup's does.
        if (now && TableSha256(*now) == item.backupSha256) {
            result.outcome = ChannelRecovery::Outcome::AlreadyBackup;
            results.push_back(result);
            continue;
        }
        try {
            const BackupManifest manifest = ReadManifest(item.backupFolder);
            const ChannelBackup* entry = manifest.Find(item.channel);
            // The manifest entry must match the file and hash recorded in the journal, or the
            // channel is not uploaded.
            if (entry == nullptr || entry->file != item.backupFile ||
                entry->sha256 != item.backupSha256)
                throw BackupError("The backup " + item.backupFolder +
                                  " does not hold the table the journal names");
            const std::vector<uint16_t> table = LoadBackupTable(manifest, *entry);
            const UploadResult upload = UploadTableFile(
                board, item.channel, item.backupFolder + "/" + item.backupFile, table);
            if (upload.Ok())
                result.outcome = ChannelRecovery::Outcome::Restored;
            else
                result.error = upload.reason;
        } catch (const BackupError& e) {
            result.error = e.what();
        }
        results.push_back(result);
    }
    const bool allSafe =
        std::all_of(results.begin(), results.end(), [](const auto& r) { return r.Ok(); });
    // One failed channel leaves every journal open for the next try. An empty plan counts as all
    // safe, and its journals are closed.
    if (!allSafe) return results;
    std::map<uint32_t, std::string> holds;  // the backup each recovered channel holds now
    for (const RecoveryPlan::Item& item : plan.items) holds[item.channel] = item.backupSha256;
    const std::string note = ClosingNote(plan, results);
    for (const JournalRecord& record : plan.journals) {
        JournalRecord done = record;
        for (JournalChannel& c : done.channels) {
            const auto now = holds.find(c.channel);
            // A channel becomes Restored only in a journal whose backup hash is the one now on the
            // board; an older journal with a different backup keeps its step.
            if (AtRisk(c.step) && now != holds.end() && now->second == c.backupSha256)
                c.step = Step::Restored;
        }
        done.done = true;
        done.note = note;
        done.updated = LocalTimeNow();
        try {
            // The journal is written atomically, readable and writable only by its owner.
            platform::WriteFileAtomically(ToJson(done), done.folder + "/" + kJournalFile, 0600);
        } catch (const platform::FileError&) {
            // The channels are safe; the next recovery reads them back and finds so.
        }
    }
    return results;
}

std::string ChannelNumbers(const std::vector<uint32_t>& channels) {
    std::string text;
    // Joins the numbers with ", "; an empty list gives an empty string.
    for (uint32_t c : channels) text += (text.empty() ? "" : ", ") + std::to_string(c);
    return text;
}

}  // namespace procedure
