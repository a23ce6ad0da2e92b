#pragma once
// Backups of channels' calibration tables, taken before anything changes them: each table
// read whole from the board and kept as a table file in the upload format, so that
// uploading the file restores the channel exactly, with a manifest beside them.
//
// <root>/<YYYYMMDD-HHMMSS>-slot<S>[-N]/chC.txt and manifest.json:
// {"format": "praxen-abscal-backup", "version": 1, "created": "<ISO 8601, local, offset>",
//  "tool": {"name": …, "version": …}, "board": {"slot": S, "productId": "0x8070", "name": …},
//  "channels": [{"channel": C, "file": "chC.txt", "sha256": …, "low": "0x0248",
//                "high": "0xFE31"}],
//  "complete": true, "missing": [C…]}: the channels whose backup failed, when any did
// A backup folder is created exclusively and never overwritten.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/Board.h"
#include "procedure/Progress.h"

namespace procedure {

inline constexpr char kBackupFormat[] = "praxen-abscal-backup";
inline constexpr int kBackupVersion = 1;
inline constexpr uint32_t kFirstReadBytes = 4096;

// Now, local, ISO 8601 with its offset ("2026-12-17T05:00:00+01:00"), as records note it.
std::string LocalTimeNow();
// A product ID or a table entry as the records write it: "0x8070", "0x0248".
std::string HexText(uint32_t value);

// ${XDG_STATE_HOME:-~/.local/state}/praxen-abscal: where runs and backups are kept.
std::string StateFolder();
// <state folder>/backups
std::string DefaultBackupsFolder();

// A new folder <root>/<YYYYMMDD-HHMMSS>-slot<S>, or with -2, -3, … when the name is taken
// (made exclusively, mode 0700, the root made first); empty with `error` set on failure.
std::string MakeStampedFolder(const std::string& root, uint32_t slot, std::string& error);

struct BoardIdentity {
    uint32_t slot = 0;
    uint32_t productId = 0;
    std::string name;
};

struct Tool {
    std::string name;
    std::string version;
};

// A channel's whole table, 4,096 bytes per read at first (see Board::ReadCalWords).
std::optional<std::vector<uint16_t>> ReadTable(const board::Board& board, uint32_t channel,
                                               board::Status& status);

struct ChannelBackup {
    uint32_t channel = 0;
    std::string file;    // the table file's name in the folder; empty when it failed
    std::string sha256;  // of the file
    uint16_t low = 0;    // entries 0 and 0xFFFF of the table
    uint16_t high = 0;
    std::string error;     // why it failed, empty when it did not
    bool cleared = false;  // the identity table: the channel had no calibration to back up
    bool Ok() const { return error.empty(); }
};

struct Backup {
    std::string folder;  // empty when not even the folder could be made
    std::string error;   // why the folder or the manifest could not be written
    std::vector<ChannelBackup> channels;
    bool AllOk() const;
};

// Backs up the channels' tables into a new folder under `root`. Never throws for what the
// board or the disk refuse: the result says which channel failed and why.
Backup BackUp(const board::Board& board, const BoardIdentity& identity,
              const std::vector<uint32_t>& channels, const std::string& root, const Tool& tool,
              const Progress& progress);

}  // namespace procedure
