/*
 * Holds the file operations that std::filesystem can do alike on every system, and the texts for
 * failures. Errors become errno values in a FileFailure, which FileErrorText turns into a French
 * sentence, so callers need not know the system's own codes. ListFolder gathers a whole folder or
 * fails as a whole. Nothing is kept between calls.
 */
#include "agent/internal/session/services/transfer_files.hpp"

#include <cerrno>
#include <chrono>
#include <system_error>

namespace vls::session {
namespace {

// Maps a system code to its generic condition where there is one: Windows error 2 becomes ENOENT.
// What matches nothing ends as EIO.
int ErrnoOf(const std::error_code& ec) {
  const std::error_condition condition = ec.default_error_condition();
  if (condition.category() == std::generic_category()) return condition.value();
  if (ec == std::errc::no_such_file_or_directory) return ENOENT;
  if (ec == std::errc::permission_denied) return EACCES;
  if (ec == std::errc::file_exists) return EEXIST;
  return EIO;
}

// The epoch of file_clock depends on the library, so the time must pass through to_sys before it
// is counted from 1970.
int64_t UnixSeconds(std::filesystem::file_time_type t) {
  const auto system = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

}  // namespace

std::string FileErrorText(const FileFailure& failure) {
  switch (failure.code) {
    case ENOENT:
    case ENOTDIR:
      return "Introuvable.";
    case EACCES:
    case EPERM:
      return "Accès refusé (droits de l'utilisateur du poste).";
    case EEXIST:
      return "Existe déjà.";
    default:
      break;
  }
  if (failure.op.empty()) return "Opération impossible.";
  return "Opération impossible : " + failure.op + ".";
}

std::string PartialName(uint64_t number) {
  return ".envoi-" + std::to_string(number) + ".vls-partiel";
}

// The link itself is looked at, so a dangling link counts as existing. A status that cannot be
// read has another type than not_found, so the name counts as taken.
bool ExistsNoFollow(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, ec);
  // Only "it does not exist" counts as free.
  return !(status.type() == std::filesystem::file_type::not_found);
}

// A failure is dropped, and a missing file is no error.
void RemoveFile(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

std::optional<std::vector<ListedEntry>> ListFolder(const std::filesystem::path& folder,
                                                   FileFailure* failure) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) {
    *failure = {ErrnoOf(ec), "list"};
    return std::nullopt;
  }
  std::vector<ListedEntry> entries;
  // A failed increment turns the iterator into the end one, so the check after the loop is what
  // catches it and discards the partial list.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    ListedEntry entry;
    entry.name = PathText(it->path().filename());
    std::error_code info_ec;
    // Links are followed here: a link to a folder is listed as a folder.
    const std::filesystem::file_status status = it->status(info_ec);
    entry.folder = !info_ec && std::filesystem::is_directory(status);
    // An entry whose status cannot be read is still listed by name, as no folder and without
    // facts.
    if (!info_ec) {
      FileFacts facts;
      facts.folder = entry.folder;
      facts.regular = std::filesystem::is_regular_file(status);
      const auto modified = it->last_write_time(info_ec);
      if (!info_ec) facts.modified = UnixSeconds(modified);
      if (facts.regular) {
        const auto size = it->file_size(info_ec);
        if (!info_ec) facts.size = static_cast<int64_t>(size);
      }
      if (!info_ec) entry.facts = facts;
    }
    entries.push_back(std::move(entry));
  }
  if (ec) {
    *failure = {ErrnoOf(ec), "list"};
    return std::nullopt;
  }
  return entries;
}

}  // namespace vls::session
