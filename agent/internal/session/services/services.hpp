// The session services: everything a remote-control session offers besides the picture and the
// input. Folder listings, downloads and uploads, the clipboard both ways, the screen list and
// the choice of the captured screen, and the reboot request; and the session's outgoing queue,
// which every answer, report and file chunk for the technician goes through.
//
// The session makes one Services, calls Start once, hands it every validated service message
// it does not handle itself (Handle) and every uploaded file chunk (Chunk), notes the
// technician's input (NoteInput), and calls Close once at its end. The transport drains Out().
//
// Every message queued passes ParseAgentService: listing entries that the check would refuse
// are left out, a listing ends before its JSON would pass 163,840 bytes, and an upload whose
// final path could break the path rule is refused when it starts.
//
// A finished upload never replaces a file: its final name is the first of the announced name,
// "stem (2).ext" ... "stem (999).ext" and "stem (<Unix seconds>).ext" that the rename, which
// never replaces, can take; when none can, the upload fails with "Existe déjà.".
//
// Thread safety: any thread. Start, Close: once each.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent/internal/platform/clipboard.hpp"
#include "agent/internal/platform/environment.hpp"
#include "agent/internal/platform/known_folders.hpp"
#include "agent/internal/platform/volumes.hpp"
#include "agent/internal/session/capture/screen_source.hpp"
#include "agent/internal/session/services/sha256_stream.hpp"
#include "agent/internal/session/services/transfer_files.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/sync.hpp"
#include "base/task.hpp"
#include "shared/protocol/file_chunk.hpp"
#include "shared/protocol/service_message.hpp"
#include "shared/protocol/stream_bytes.hpp"

namespace vls::session {

// Capability names.
inline constexpr std::string_view kCapFileFromDevice = "FILE_FROM_DEVICE";
inline constexpr std::string_view kCapFileToDevice = "FILE_TO_DEVICE";
inline constexpr std::string_view kCapClipboardToDevice = "CLIPBOARD_TO_DEVICE";
inline constexpr std::string_view kCapClipboardFromDevice = "CLIPBOARD_FROM_DEVICE";
inline constexpr std::string_view kCapReboot = "REBOOT";

inline constexpr std::size_t kOutCapacity = 16;
inline constexpr std::size_t kMaxTransfersEachWay = 4;
inline constexpr std::size_t kDownloadChunk = protocol::kMaxFileChunkContent;
inline constexpr int64_t kAckEvery = 1048576;
inline constexpr std::size_t kMaxListed = protocol::kMaxDirEntries;
inline constexpr std::chrono::milliseconds kClipboardPoll{300};
inline constexpr std::chrono::seconds kClipboardInputWindow{2};
inline constexpr std::chrono::seconds kScreensPoll{2};
inline constexpr std::string_view kPartialSuffix = ".vls-partiel";
inline constexpr int kLastNumberedName = 999;

// The technician-facing texts.
inline constexpr std::string_view kTextFilesDisabled =
    "Transferts de fichiers désactivés sur ce poste.";
inline constexpr std::string_view kTextIsFolder = "C'est un dossier : choisissez un fichier.";
inline constexpr std::string_view kTextTooLarge = "Fichier trop volumineux (512 Mo au plus).";
inline constexpr std::string_view kTextBadName = "Nom de fichier non pris en charge.";
inline constexpr std::string_view kTextChanged = "Le fichier a changé pendant la copie.";
inline constexpr std::string_view kTextNoFolder = "Dossier de destination introuvable.";
inline constexpr std::string_view kTextTooMuchData = "Plus de données que la taille annoncée.";
inline constexpr std::string_view kTextExists = "Existe déjà.";

// One message for the technician: a JSON text, or a binary file chunk.
struct OutMsg {
  bool binary = false;
  std::string data;
};

struct ServicesOptions {
  std::set<std::string, std::less<>> caps;
  bool no_clip = false;
  bool no_files = false;
  ScreenSource* screens = nullptr;
  // What a granted reboot request does; none: nothing.
  std::function<void()> reboot;
  platform::Clipboard* clipboard = nullptr;
  const platform::KnownFolders* known_folders = nullptr;
  const platform::Environment* environment = nullptr;
  const platform::Volumes* volumes = nullptr;
  const base::Clock* clock = &base::SystemClock();
  // For tests: called with the chosen final path of an upload just before its rename.
  std::function<void(const std::filesystem::path&)> before_rename;
  // For tests: called by a download task with its id as it ends, before it leaves the table.
  std::function<void(const std::string&)> download_ending;
};

class Services {
 public:
  explicit Services(ServicesOptions options);
  // Closes, when Close was not called.
  ~Services();
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  // Starts the clipboard and screen watchers.
  void Start();
  // Queues `msg` as JSON, waiting for room until the services close (then it may be dropped).
  void Emit(const protocol::ServiceMessage& msg);
  void Handle(const protocol::ServiceMessage& msg);
  void Chunk(std::string_view id, protocol::ByteView data);
  void NoteInput();
  // Stops every task, deletes the partial uploads, and waits for the tasks to end.
  void Close();

  base::Queue<OutMsg>& Out() { return out_; }

  // For tests: downloads in the table, and tasks (watchers and downloads) still running.
  std::size_t DownloadsInTable();
  std::size_t RunningTasks() { return tasks_.Running().size(); }

 private:
  struct Upload {
    std::unique_ptr<TransferFile> file;
    std::filesystem::path tmp;
    std::filesystem::path dir;
    std::string name;
    int64_t size = 0;
    int64_t got = 0;
    Sha256Stream sum;
    int64_t last_ack = 0;
  };
  struct Download {
    base::CancelFunc cancel;
  };

  bool Granted(std::string_view cap) const { return options_.caps.count(cap) > 0; }
  void EmitWith(const base::Context& ctx, const protocol::ServiceMessage& msg);
  void EmitTransferError(const base::Context& ctx, const std::string& id, std::string_view dir,
                         std::string_view err);
  void List(const protocol::ServiceMessage& msg);
  void StartDownload(const protocol::ServiceMessage& msg);
  void RunDownload(const base::Context& ctx, const protocol::ServiceMessage& msg);
  void StartUpload(const protocol::ServiceMessage& msg);
  void FinishUploadLocked(const std::string& id);
  void AbortUploadLocked(const std::string& id, std::string_view reason);
  void Cancel(const std::string& id);
  void WatchClipboard(const base::Context& ctx);
  void WatchScreens(const base::Context& ctx);
  void EmitScreens(const std::vector<protocol::Screen>& list);
  std::vector<protocol::DirEntry> RootListing();

  const ServicesOptions options_;
  base::Queue<OutMsg> out_{kOutCapacity};
  std::atomic<int64_t> last_input_{0};
  std::atomic<uint32_t> own_seq_{0};
  std::once_flag closed_once_;
  std::mutex mu_;
  bool closed_ = false;
  std::map<std::string, Upload> uploads_;
  std::map<std::string, std::shared_ptr<Download>> downloads_;
  // Last: its destructor stops and joins the tasks before the members they use go.
  base::TaskGroup tasks_;
};

// The final name candidates of an upload named `name` with the number `n`: "stem (n).ext",
// the extension being the part from the last "." after the last "/" or "\" (none: at the end).
std::string NumberedName(std::string_view name, std::string_view number);

}  // namespace vls::session
