// The file operations of the session's transfers and listings, with the failure of each as the
// system's error code (an errno value; Windows codes are translated to the nearest one) and the
// name of the operation, for the texts the technician reads (FileErrorText).
//
//   OpenForDownload  opens a regular file for reading, or a folder (told apart for its own
//                    text); anything else (a pipe, a device, a socket, and on Windows a UNC or
//                    device path) fails at once as "open", without waiting for a peer
//   CreatePartial    makes a new file exclusively under a fresh random name in a folder
//   RenameNoReplace  renames a file to a name not in use, never replacing another file
//   ExistsNoFollow   whether a path names anything, links not followed
//
// Thread safety: any thread; one TransferFile at a time per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/path_text.hpp"

namespace vls::session {

struct FileFailure {
  int code = 0;    // errno value (ENOENT, EACCES, EEXIST, ...)
  std::string op;  // "open", "read", "write", "close", "rename", "create", "list"
};

// "Introuvable.", "Accès refusé (droits de l'utilisateur du poste).", "Existe déjà.",
// "Opération impossible : <op>." or "Opération impossible." (no operation).
std::string FileErrorText(const FileFailure& failure);

struct FileFacts {
  bool folder = false;
  bool regular = false;
  int64_t size = 0;
  int64_t modified = 0;  // Unix seconds
};

class TransferFile {
 public:
  virtual ~TransferFile() = default;
  virtual std::optional<FileFacts> Facts(FileFailure* failure) = 0;
  // Up to `size` bytes; 0 at the end; -1 with `failure` set.
  virtual int64_t Read(char* data, size_t size, FileFailure* failure) = 0;
  // All of `data`, or false with `failure` set.
  virtual bool Write(std::string_view data, FileFailure* failure) = 0;
  // Closes the file; false with `failure` set. Reads and writes fail afterwards.
  virtual bool Close(FileFailure* failure) = 0;
};

struct OpenedFile {
  std::unique_ptr<TransferFile> file;
  FileFacts facts;
};

// The file at `path` with its facts; a folder is opened too (facts.folder), so that the caller
// gives its own answer. Anything neither a regular file nor a folder: EINVAL, "open".
std::optional<OpenedFile> OpenForDownload(const std::filesystem::path& path, FileFailure* failure);

// A new file ".envoi-<random decimal>.vls-partiel" in `folder`, opened for writing.
struct PartialFile {
  std::unique_ptr<TransferFile> file;
  std::filesystem::path path;
};
// ".envoi-<number>.vls-partiel", the number in decimal.
std::string PartialName(uint64_t number);
std::optional<PartialFile> CreatePartial(const std::filesystem::path& folder, FileFailure* failure);

bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to,
                     FileFailure* failure);
bool ExistsNoFollow(const std::filesystem::path& path);
void RemoveFile(const std::filesystem::path& path);

struct ListedEntry {
  std::string name;
  bool folder = false;
  std::optional<FileFacts> facts;  // none when they could not be read
};
std::optional<std::vector<ListedEntry>> ListFolder(const std::filesystem::path& folder,
                                                   FileFailure* failure);

using base::PathText;
using base::TextPath;

}  // namespace vls::session
