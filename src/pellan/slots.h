// The two download slots: where the shell collects one download that the
// page streams in as base64 chunks, until an install command takes it.
//
// `UpdateDownloadSlot` holds the shell's own installer, `PackageDownloadSlot`
// a package of the package-store panel; each keeps at most one download, in
// a file of its own temporary folder ("kelvo-update" or "kelvo-pellan" under
// TMPDIR, or "/tmp"). The slot keeps no open file: every chunk opens the
// file, appends and closes it again.
//
// The folders are private: the last folder is made 0700 and used only when
// it is a real folder (not a link) owned by the effective user; one left
// group- or other-writable is tightened to 0700. When the fixed folder is
// another user's (or a link, or another user's file), the slot uses a fresh
// folder of ours beside it instead, made with mkdtemp from the fixed name
// followed by "-XXXXXX", 0700 and checked the same way, and keeps using
// that one for the life of the process (made again under its name when it
// went missing, and replaced by another fresh one if that name was taken
// meanwhile); the other user's folder is left untouched.
//
// Begin always starts from a fresh file of ours: whatever has the name is
// removed first (a file that another user planted and keeps open, a FIFO, a
// link), then the file is created exclusively, without following a link,
// and checked to be a regular file of ours with one link. A begin of a name
// already there therefore replaces that file rather than truncating it.
// Chunks open the path again for appending, without following a link;
// once begin has made a fresh file in the private folder, no other user
// can replace the name. Begin removes and creates under the slot's lock, so
// an install that moves the previous file away is never in between.
//
// Each slot is one lock around its record. A lock here is never poisoned
// (a thread that fails while holding it ends the process), so no command
// of a slot ever answers "state poisoned".
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/expected.h"

namespace kelvo::pellan {

// The download in progress.
struct ActiveDownload {
    std::string path;            // the slot's folder joined with the cleaned name
    std::uint64_t total = 0;     // announced at begin; 0 when none was
    std::uint64_t received = 0;  // decoded bytes appended so far
};

class DownloadSlot {
public:
    std::optional<ActiveDownload> copy() const;
    // Takes the record out; the slot is idle afterwards.
    std::optional<ActiveDownload> take();
    void replace(ActiveDownload download);
    // Runs `work` on the record with the lock held.
    template <typename Work>
    auto with_record(Work&& work) {
        std::lock_guard lock(mutex_);
        return work(download_);
    }

private:
    mutable std::mutex mutex_;
    std::optional<ActiveDownload> download_;
};

// Two types with one content, so that the framework hands each command the
// slot it names.
struct UpdateDownloadSlot : DownloadSlot {};
struct PackageDownloadSlot : DownloadSlot {};

inline constexpr const char* kNoDownloadText = "no download in progress";
inline constexpr const char* kIncompleteText = "incomplete download";

// The slot's temporary folder: TMPDIR as it is set (even empty or
// relative), else "/tmp", joined with `leaf`.
inline constexpr const char* kUpdateFolderName = "kelvo-update";
inline constexpr const char* kPackageFolderName = "kelvo-pellan";
std::string download_folder(std::string_view leaf);

// The installer's file name cleaned: its last "/" or "\" component, only
// ASCII letters, digits, "-", "." and "_" kept, dots trimmed at both ends.
// Fails with "bad installer name" (empty, or over 128 bytes) or
// "unsupported installer kind" (no ".exe", ".msi", ".appimage" or ".deb",
// in any ASCII case).
common::Expected<std::string> sanitize_installer_name(std::string_view name);

// Makes `folder` (parents with 0777 before the mask, the last one private
// as described above) and answers the folder to use: `folder` itself, or
// the fresh folder of ours that stands in for it; or the system's text.
common::Expected<std::string> prepare_private_folder(const std::string& folder);

// Begin: cleans `filename`, prepares `folder`, replaces whatever has the
// name by a fresh empty file and makes it the slot's download with `total`
// and nothing received. Answers the file's path as lossy UTF-8.
common::Expected<std::string> begin_download(DownloadSlot& slot, const std::string& folder, std::string_view filename,
                                             std::uint64_t total);

struct ChunkOutcome {
    std::uint64_t received = 0;
    std::uint64_t total = 0;
};

// Chunk: decodes `data` ("bad base64" writes nothing), then appends it to
// the download's file, which is not created when missing. A failed write,
// or a failed close (which can be the first report of a failed write),
// answers the system's text and leaves `received` as it was.
common::Expected<ChunkOutcome> append_chunk(DownloadSlot& slot, std::string_view data);

// Cancel: empties the slot and deletes its file; a failed delete is ignored.
void cancel_download(DownloadSlot& slot);

// The progress in percent: -1 for `total` 0, else received / total * 100
// rounded half away from zero and capped at 100.
std::int32_t update_percent(std::uint64_t received, std::uint64_t total);

// The "kelvo://update-progress" payload, compact, keys in the order
// received, total, percent.
std::string update_progress_json(std::uint64_t received, std::uint64_t total);

inline constexpr const char* kUpdateProgressEvent = "kelvo://update-progress";

}  // namespace kelvo::pellan
