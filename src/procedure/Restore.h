#pragma once
// Putting tables back: a backup folder's manifest read and checked, every table file
// checked against its SHA-256 before anything reaches the board, and each upload read back
// from the board and compared word for word.

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/Board.h"
#include "procedure/Backup.h"
#include "procedure/Progress.h"

namespace procedure {

// A backup that cannot be used: no manifest, another format, a file that is missing,
// damaged or not what the manifest's SHA-256 says. The message says which and why.
class BackupError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct BackupManifest {
    std::string folder;
    BoardIdentity board;
    std::vector<ChannelBackup> channels;
    std::vector<uint32_t> missing;  // channels the backup was taken of but failed for
    const ChannelBackup* Find(uint32_t channel) const;
};

// Reads <folder>/manifest.json. Throws BackupError.
BackupManifest ReadManifest(const std::string& folder);

// Reads a channel's table file and checks it against the manifest's SHA-256 and the
// table format. Throws BackupError.
std::vector<uint16_t> LoadBackupTable(const BackupManifest& manifest, const ChannelBackup& entry);

// The SHA-256 (lower-case hex) of a table's text in the upload format: for a table read
// from a board, the hash its backup file has.
std::string TableSha256(std::span<const uint16_t> table);

// Whether a backup may go to a board: an error when the product IDs differ; a warning
// (the library gives no serial number to tell boards apart) when only the names do.
struct TargetCheck {
    std::string error;
    std::string warning;
};
TargetCheck CheckTarget(const BoardIdentity& backup, const BoardIdentity& target);

// The tables of the channels (all of the manifest's when `channels` is empty), each loaded
// and checked against the manifest: a bad backup throws BackupError before anything else.
struct RestoreTable {
    uint32_t channel = 0;
    std::string file;  // the backup's file, uploaded as it is
    std::vector<uint16_t> table;
};
std::vector<RestoreTable> LoadRestoreTables(const BackupManifest& manifest,
                                            const std::vector<uint32_t>& channels);

}  // namespace procedure
