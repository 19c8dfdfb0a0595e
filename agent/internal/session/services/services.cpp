/*
 * Serves file, clipboard, reboot and screen messages for a session, and watches the clipboard and
 * the screens in background tasks. Handle checks the granted rights and dispatches; Chunk feeds
 * the bytes of an upload opened by an earlier put. Answers leave through out_, as JSON text or as
 * binary file chunks. The two transfer tables and closed_ are guarded by mu_, and methods ending
 * in Locked expect it held. A download runs in its own task, while an upload advances inside the
 * calls to Chunk.
 */
#include "agent/internal/session/services/services.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "agent/internal/session/input/clipboard_text.hpp"
#include "agent/internal/session/services/roots.hpp"
#include "base/json.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "shared/protocol/file_chunk.hpp"
#include "shared/protocol/service_rules.hpp"

namespace vls::session {
namespace {

using protocol::ServiceMessage;

// The longest entry name a listing may hold, in bytes.
constexpr std::size_t kMaxEntryName = 255;
// What ",\"entries\":[]" adds to a listing without entries.
constexpr std::size_t kEntriesMemberSize = 13;
// The widest number a final name can get: Unix seconds for centuries to come.
constexpr std::string_view kWidestNumber = "9999999999";

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// A listing entry that ParseAgentService takes.
bool Listable(const protocol::DirEntry& entry) {
  return !entry.n.empty() && entry.n.size() <= kMaxEntryName && base::ValidUTF8(entry.n) &&
         !protocol::detail::HasControlCharacter(entry.n) && !protocol::CheckPath(entry.p, true);
}

std::size_t JsonSize(const protocol::DirEntry& entry) {
  base::Result<std::string> json = base::json::Marshal(entry);
  return json ? json->size() : 0;
}

ServiceMessage Transfer(const std::string& id, std::string_view dir, std::string_view state) {
  ServiceMessage m;
  m.t = "fx";
  m.id = id;
  m.dir = std::string(dir);
  m.state = std::string(state);
  return m;
}

}  // namespace

// Puts the number before the extension: "a.txt" with "2" gives "a (2).txt", and a name without a
// dot gets it at the end.
std::string NumberedName(std::string_view name, std::string_view number) {
  const std::size_t separator = name.find_last_of("/\\");
  std::size_t dot = name.rfind('.');
  // A dot left of the last separator belongs to a folder: in "/a.b/c" the dot is at 2 and the
  // separator at 4, so the result is "/a.b/c (2)".
  if (dot != std::string_view::npos && separator != std::string_view::npos && dot < separator) {
    dot = std::string_view::npos;
  }
  const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  std::string out(stem);
  out += " (";
  out += number;
  out += ")";
  out += extension;
  return out;
}

Services::Services(ServicesOptions options) : options_(std::move(options)) {}

// The tasks capture this, so they must have ended before the members go away. An earlier Close
// makes this one do nothing.
Services::~Services() { Close(); }

void Services::Start() {
  tasks_.Go("presse-papiers", [this](const base::Context& ctx) { WatchClipboard(ctx); });
  tasks_.Go("écrans", [this](const base::Context& ctx) { WatchScreens(ctx); });
}

void Services::Emit(const ServiceMessage& msg) { EmitWith(tasks_.context(), msg); }

// A message that cannot be serialised is dropped and a failed send is ignored, so callers get no
// sign of either. A download passes its own context, so that its cancellation applies to the send.
void Services::EmitWith(const base::Context& ctx, const ServiceMessage& msg) {
  base::Result<std::string> json = base::json::Marshal(msg);
  if (!json) return;
  (void)out_.Send(ctx, OutMsg{false, std::move(*json)});
}

void Services::EmitTransferError(const base::Context& ctx, const std::string& id,
                                 std::string_view dir, std::string_view err) {
  ServiceMessage m = Transfer(id, dir, "error");
  m.err = std::string(err);
  EmitWith(ctx, m);
}

// Unix nanoseconds, read by WatchClipboard to tell whether there was input lately; zero there
// means no input yet.
void Services::NoteInput() { last_input_.store(options_.clock->Now().UnixNano()); }

// A request without the needed right is dropped without an answer. With the right but with files
// turned off, get and put are answered by a transfer error, and ls by an error in its listing.
void Services::Handle(const ServiceMessage& msg) {
  const std::string& t = msg.t;
  if (t == "ls") {
    if (Granted(kCapFileFromDevice) || Granted(kCapFileToDevice)) List(msg);
  } else if (t == "get") {
    if (!Granted(kCapFileFromDevice)) return;
    if (options_.no_files) {
      return EmitTransferError(tasks_.context(), msg.id, "from", kTextFilesDisabled);
    }
    StartDownload(msg);
  } else if (t == "put") {
    if (!Granted(kCapFileToDevice)) return;
    if (options_.no_files) {
      return EmitTransferError(tasks_.context(), msg.id, "to", kTextFilesDisabled);
    }
    StartUpload(msg);
  } else if (t == "clip") {
    if (!Granted(kCapClipboardToDevice) || options_.no_clip) return;
    if (!WriteClipboard(*options_.clipboard, msg.text)) {
      // Remembers the change this write caused, so that WatchClipboard does not send the same text
      // back.
      own_seq_.store(options_.clipboard->SequenceNumber());
    }
  } else if (t == "clipget") {
    if (!Granted(kCapClipboardFromDevice) || options_.no_clip) return;
    base::Result<std::string> text = ReadClipboard(*options_.clipboard);
    ServiceMessage m;
    m.t = "clip";
    // A failed read or an oversized text still gets an answer, with the text left empty.
    if (text && text->size() <= protocol::kMaxClipboardSize) m.text = std::move(*text);
    Emit(m);
  } else if (t == "cancel") {
    Cancel(msg.id);
  } else if (t == "reboot") {
    if (Granted(kCapReboot) && options_.reboot) options_.reboot();
  } else if (t == "screen") {
    if (!options_.screens) return;
    options_.screens->Select(static_cast<int32_t>(msg.i.value_or(0)));
    EmitScreens(options_.screens->ScreenList());
  }
}

std::vector<protocol::DirEntry> Services::RootListing() {
  if (!options_.known_folders || !options_.environment || !options_.volumes) return {};
  return RootEntries(*options_.known_folders, *options_.environment, *options_.volumes);
}

// Answers with one message holding an error, the roots for an empty path, or the folder's entries.
// Candidates are gathered first and then cut to what a message can hold.
void Services::List(const ServiceMessage& msg) {
  ServiceMessage answer;
  answer.t = "ls";
  answer.id = msg.id;
  answer.path = msg.path;
  std::vector<protocol::DirEntry> candidates;
  if (options_.no_files) {
    answer.err = std::string(kTextFilesDisabled);
  } else if (msg.path.empty()) {
    candidates = RootListing();
  } else {
    FileFailure failure;
    std::optional<std::vector<ListedEntry>> listed = ListFolder(TextPath(msg.path), &failure);
    if (!listed) {
      answer.err = FileErrorText(failure);
    } else {
      std::vector<std::pair<std::string, const ListedEntry*>> keyed;
      for (const ListedEntry& e : *listed) keyed.emplace_back(base::ToLower(e.name), &e);
      std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        // Folders come before files; names that differ only in case have equal keys and keep the
        // order they were read in.
        if (a.second->folder != b.second->folder) return a.second->folder;
        return a.first < b.first;
      });
      for (const auto& [key, e] : keyed) {
        if (EndsWith(e->name, kPartialSuffix) || !protocol::ValidFileName(e->name)) continue;
        protocol::DirEntry entry;
        entry.n = e->name;
        entry.d = e->folder;
        if (e->facts) {
          entry.m = e->facts->modified;
          if (!e->folder) entry.s = e->facts->size;
        }
        candidates.push_back(std::move(entry));
      }
    }
  }
  // Taken in order while they fit the message.
  base::Result<std::string> bare = base::json::Marshal(answer);
  std::size_t size = (bare ? bare->size() : 0) + kEntriesMemberSize;
  for (protocol::DirEntry& entry : candidates) {
    if (answer.entries.size() >= kMaxListed) break;
    if (!Listable(entry)) continue;
    // The 1 is the comma before an entry that is not the first: entries of 50, 60 and 70 bytes add
    // 50, 61 and 71.
    const std::size_t grows = JsonSize(entry) + (answer.entries.empty() ? 0 : 1);
    // Stops at the first entry that does not fit instead of trying smaller ones, whereas an
    // unlistable entry is merely skipped.
    if (size + grows > protocol::kMaxServiceSize) break;
    size += grows;
    answer.entries.push_back(std::move(entry));
  }
  Emit(answer);
}

// Registers the download under the lock, then runs it in a task. A repeated id, a full table or a
// closed service drops the request without an answer.
void Services::StartDownload(const ServiceMessage& msg) {
  std::lock_guard lock(mu_);
  if (closed_ || downloads_.count(msg.id) || downloads_.size() >= kMaxTransfersEachWay) return;
  // A child of the group's context: Cancel stops this download alone, and Close stops it with the
  // rest.
  auto [ctx, cancel] = base::WithCancel(tasks_.context());
  auto entry = std::make_shared<Download>(Download{cancel});
  downloads_[msg.id] = entry;
  tasks_.Go("téléchargement", [this, ctx = ctx, msg, entry](const base::Context&) {
    RunDownload(ctx, msg);
    if (options_.download_ending) options_.download_ending(msg.id);
    std::lock_guard lock(mu_);
    // The id may have been cancelled and reused by another download meanwhile.
    auto it = downloads_.find(msg.id);
    if (it != downloads_.end() && it->second == entry) downloads_.erase(it);
  });
}

// Sends start, then the chunks, then done with the size and SHA-256. The checks on folder, size
// and name come before start, so a refused file yields a single error. A cancelled download
// returns without a closing message.
void Services::RunDownload(const base::Context& ctx, const ServiceMessage& msg) {
  auto fail = [&](std::string_view err) { EmitTransferError(ctx, msg.id, "from", err); };
  FileFailure failure;
  std::optional<OpenedFile> opened = OpenForDownload(TextPath(msg.path), &failure);
  if (!opened) return fail(FileErrorText(failure));
  const FileFacts& facts = opened->facts;
  if (facts.folder) return fail(kTextIsFolder);
  if (facts.size > protocol::kMaxTransferSize) return fail(kTextTooLarge);
  const std::string name = PathText(TextPath(msg.path).filename());
  if (!protocol::ValidFileName(name)) return fail(kTextBadName);

  ServiceMessage start = Transfer(msg.id, "from", "start");
  start.path = msg.path;
  start.name = name;
  start.size = facts.size;
  EmitWith(ctx, start);

  Sha256Stream sum;
  std::string buffer(kDownloadChunk, '\0');
  int64_t total = 0;
  for (;;) {
    if (ctx.Done().IsClosed()) return;
    const int64_t n = opened->file->Read(buffer.data(), buffer.size(), &failure);
    if (n < 0) return fail(FileErrorText(failure));
    if (n == 0) break;
    total += n;
    // The size announced in start must hold. If it was 100 and the reads reach 120, the file grew
    // and the piece is not sent; if they end at 80, the check after the loop catches it.
    if (total > facts.size) return fail(kTextChanged);
    const std::string_view piece(buffer.data(), static_cast<std::size_t>(n));
    sum.Add(piece);
    protocol::ByteBuffer frame;
    (void)protocol::AppendFileChunk(
        frame, msg.id,
        protocol::ByteView(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
    if (out_.Send(ctx, OutMsg{true, std::string(frame.begin(), frame.end())})) return;
  }
  if (total != facts.size) return fail(kTextChanged);
  ServiceMessage done = Transfer(msg.id, "from", "done");
  done.size = total;
  done.sha256 = sum.HexDigest();
  EmitWith(ctx, done);
}

// Validates the target, creates a partial file in it and announces start; the data follows through
// Chunk. An empty path means the downloads folder.
void Services::StartUpload(const ServiceMessage& msg) {
  const std::filesystem::path dir =
      msg.path.empty() ? (options_.known_folders && options_.environment
                              ? KnownFolderPath(*options_.known_folders, *options_.environment,
                                                platform::KnownFolder::kDownloads, "Downloads")
                              : std::filesystem::path())
                       : TextPath(msg.path);
  std::error_code ec;
  if (dir.empty() || !std::filesystem::is_directory(dir, ec)) {
    return EmitTransferError(tasks_.context(), msg.id, "to", kTextNoFolder);
  }
  // Whatever name it ends with, the final path must pass the path and name rules.
  const std::string widest = NumberedName(msg.name, kWidestNumber);
  // FinishUploadLocked may add a number as long as a ten-digit timestamp, so "a.txt" is also
  // checked as "a (9999999999).txt". Refusing here avoids receiving a whole file that cannot be
  // named.
  if (!protocol::ValidFileName(msg.name) || !protocol::ValidFileName(widest) ||
      protocol::CheckPath(PathText(dir / TextPath(widest)), false)) {
    return EmitTransferError(tasks_.context(), msg.id, "to", kTextBadName);
  }
  std::lock_guard lock(mu_);
  if (closed_ || uploads_.count(msg.id) || uploads_.size() >= kMaxTransfersEachWay) return;
  FileFailure failure;
  std::optional<PartialFile> partial = CreatePartial(dir, &failure);
  if (!partial) return EmitTransferError(tasks_.context(), msg.id, "to", FileErrorText(failure));
  Upload& upload = uploads_[msg.id];
  upload.file = std::move(partial->file);
  upload.tmp = partial->path;
  upload.dir = dir;
  upload.name = msg.name;
  upload.size = msg.size;
  ServiceMessage start = Transfer(msg.id, "to", "start");
  start.path = PathText(dir);
  start.name = msg.name;
  start.size = msg.size;
  Emit(start);
  // No chunk is needed for an empty file, so it is finished here, after start has been emitted.
  if (msg.size == 0) FinishUploadLocked(msg.id);
}

// Data for an unknown id is ignored, which covers chunks still arriving after a cancel or an
// error.
void Services::Chunk(std::string_view id_view, protocol::ByteView data) {
  const std::string id(id_view);
  std::lock_guard lock(mu_);
  auto it = uploads_.find(id);
  if (it == uploads_.end()) return;
  Upload& upload = it->second;
  const int64_t n = static_cast<int64_t>(data.size());
  // Checked before writing, so the excess does not reach the partial file. With size 100 and 90
  // received, a chunk of 11 aborts and one of 10 completes the upload.
  if (upload.got + n > upload.size) return AbortUploadLocked(id, kTextTooMuchData);
  const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  FileFailure failure;
  if (!upload.file->Write(bytes, &failure)) return AbortUploadLocked(id, FileErrorText(failure));
  upload.sum.Add(bytes);
  upload.got += n;
  // Finishing takes the entry out of the table, so upload must not be used after this. The last
  // chunk is answered by done or an error rather than an ack.
  if (upload.got == upload.size) return FinishUploadLocked(id);
  if (upload.got - upload.last_ack >= kAckEvery) {
    upload.last_ack = upload.got;
    ServiceMessage ack = Transfer(id, "to", "ack");
    ack.size = upload.got;
    Emit(ack);
  }
}

// Gives the complete partial file its final name. The caller holds mu_ and id must be in the
// table. The entry is taken out first, so the id is free again whichever way this ends.
void Services::FinishUploadLocked(const std::string& id) {
  auto it = uploads_.find(id);
  Upload upload = std::move(it->second);
  uploads_.erase(it);
  FileFailure failure;
  if (!upload.file->Close(&failure)) {
    RemoveFile(upload.tmp);
    return EmitTransferError(tasks_.context(), id, "to", FileErrorText(failure));
  }
  // Candidates in order: "a.txt", "a (2).txt" and so on up to kLastNumberedName, then a name such
  // as "a (1700000000).txt" from the clock.
  std::vector<std::string> names = {upload.name};
  for (int n = 2; n <= kLastNumberedName; ++n) {
    names.push_back(NumberedName(upload.name, std::to_string(n)));
  }
  const std::string stamped =
      NumberedName(upload.name, std::to_string(options_.clock->Now().Unix()));
  names.push_back(stamped);
  for (const std::string& name : names) {
    const std::filesystem::path target = upload.dir / TextPath(name);
    // The numbered names are tested first; the rename itself never replaces a name taken since.
    if (name != stamped && ExistsNoFollow(target)) continue;
    if (options_.before_rename) options_.before_rename(target);
    if (!RenameNoReplace(upload.tmp, target, &failure)) {
      // Only a taken name leads to the next candidate; another failure ends the upload, and the
      // partial file is removed.
      if (failure.code == EEXIST) continue;
      RemoveFile(upload.tmp);
      return EmitTransferError(tasks_.context(), id, "to", FileErrorText(failure));
    }
    ServiceMessage done = Transfer(id, "to", "done");
    done.path = PathText(target);
    done.name = name;
    done.size = upload.got;
    done.sha256 = upload.sum.HexDigest();
    return Emit(done);
  }
  RemoveFile(upload.tmp);
  EmitTransferError(tasks_.context(), id, "to", kTextExists);
}

// Same contract as FinishUploadLocked: mu_ held and id present. The file is closed before removal
// because Windows may refuse to delete an open one.
void Services::AbortUploadLocked(const std::string& id, std::string_view reason) {
  auto it = uploads_.find(id);
  Upload upload = std::move(it->second);
  uploads_.erase(it);
  FileFailure ignored;
  upload.file->Close(&ignored);
  RemoveFile(upload.tmp);
  EmitTransferError(tasks_.context(), id, "to", reason);
}

// Ends transfers in both directions under this id, without sending a message. The download's task
// is told to stop but not awaited.
void Services::Cancel(const std::string& id) {
  std::lock_guard lock(mu_);
  if (auto it = uploads_.find(id); it != uploads_.end()) {
    FileFailure ignored;
    it->second.file->Close(&ignored);
    RemoveFile(it->second.tmp);
    uploads_.erase(it);
  }
  if (auto it = downloads_.find(id); it != downloads_.end()) {
    it->second->cancel();
    downloads_.erase(it);
  }
}

std::size_t Services::DownloadsInTable() {
  std::lock_guard lock(mu_);
  return downloads_.size();
}

void Services::WatchClipboard(const base::Context& ctx) {
  if (!Granted(kCapClipboardFromDevice) || options_.no_clip || !options_.clipboard) return;
  platform::Clipboard& clipboard = *options_.clipboard;
  // Noting the current number first means that text already there at the start is not sent.
  uint32_t noted = clipboard.SequenceNumber();
  while (!base::Sleep(ctx, *options_.clock, kClipboardPoll)) {
    const uint32_t now = clipboard.SequenceNumber();
    if (now == noted) continue;
    // Noted before the tests below, so a change they reject is not looked at again on the next
    // poll.
    noted = now;
    const int64_t last = last_input_.load();
    const bool recent =
        last != 0 &&
        options_.clock->Now().UnixNano() - last <=
            std::chrono::duration_cast<std::chrono::nanoseconds>(kClipboardInputWindow).count();
    // Sends nothing for this service's own write, or for a change without input inside
    // kClipboardInputWindow before it was noticed.
    if (now == own_seq_.load() || !recent) continue;
    base::Result<std::string> text = ReadClipboard(clipboard);
    if (!text || text->empty() || text->size() > protocol::kMaxClipboardSize) continue;
    ServiceMessage m;
    m.t = "clip";
    m.text = std::move(*text);
    EmitWith(ctx, m);
  }
}

// Announces the list at once, then again when a refresh has changed it.
void Services::WatchScreens(const base::Context& ctx) {
  if (!options_.screens) return;
  std::vector<protocol::Screen> last = options_.screens->ScreenList();
  EmitScreens(last);
  while (!base::Sleep(ctx, *options_.clock, kScreensPoll)) {
    options_.screens->RefreshScreens(false);
    std::vector<protocol::Screen> list = options_.screens->ScreenList();
    if (list == last) continue;
    EmitScreens(list);
    last = std::move(list);
  }
}

void Services::EmitScreens(const std::vector<protocol::Screen>& list) {
  // A screen without a size is one the viewer refuses ("écran invalide"): a process that sees no
  // display of its own yet (the logon-screen session before the worker's first picture). The
  // watcher announces the list once it has changed to one with sizes.
  for (const protocol::Screen& screen : list) {
    if (screen.w <= 0 || screen.h <= 0) return;
  }
  ServiceMessage m;
  m.t = "screens";
  m.list = list;
  m.cur = options_.screens ? options_.screens->Selected() : 0;
  Emit(m);
}

// Cancelling first lets the tasks wind down, and closed_ set under the lock stops later calls from
// starting transfers that would escape the cleanup.
void Services::Close() {
  std::call_once(closed_once_, [this] {
    tasks_.Cancel();
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      for (auto& [id, upload] : uploads_) {
        FileFailure ignored;
        upload.file->Close(&ignored);
        RemoveFile(upload.tmp);
      }
      uploads_.clear();
      for (auto& [id, download] : downloads_) download->cancel();
      downloads_.clear();
    }
    // Waits with mu_ released, because a finishing download takes it to remove its entry; holding
    // it here would deadlock.
    tasks_.Wait();
  });
}

}  // namespace vls::session
