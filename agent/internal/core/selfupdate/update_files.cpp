/*
 * Names the self-update's files, prepares a job's folder and decides which records read back from
 * disk can be used. The job id links them: usablePendingUpdate yields it in canonical form, and
 * jobFolder turns it into the folder that freshJobFolder empties, where the updater writes its
 * result and readUpdaterResult looks for it. Unusable input gives nullopt without a reason, while
 * a failure to prepare the folder comes back as an error.
 */
#include "agent/internal/core/selfupdate/update_files.hpp"

#include <system_error>
#include <vector>

#include "agent/internal/config/files.hpp"
#include "agent/internal/platform/command_line.hpp"
#include "base/path_text.hpp"
#include "shared/updates/version.hpp"

namespace vls::core {

namespace fs = std::filesystem;

namespace {

constexpr base::Duration kStartedAtAhead = std::chrono::minutes(5);

fs::path updatesFolder(const config::Paths& paths) { return paths.Base / kUpdatesFolder; }

}  // namespace

fs::path pendingUpdatePath(const config::Paths& paths) {
  return paths.StateDir / kPendingUpdateFile;
}

// The id goes into the path as it stands, so it must already be a canonical UUID.
fs::path jobFolder(const config::Paths& paths, std::string_view jobID) {
  return updatesFolder(paths) / fs::path(std::string(jobID));
}

base::Result<std::string> updaterCommandLine(const fs::path& folder, std::string_view version) {
  return platform::BuildCommandLine({base::PathText(folder / kUpdaterFile), "upgrade",
                                     "--expected-version", std::string(version), "--timeout",
                                     std::string(kUpdaterTimeout), "--result-file",
                                     base::PathText(folder / kUpdaterResultFile)});
}

std::optional<pendingUpdate> usablePendingUpdate(std::string_view text, base::Time now,
                                                 std::string_view enrolledID) {
  // The size is checked first, so that an oversized text never reaches the JSON decoder.
  if (text.size() > kPendingUpdateLimit) return std::nullopt;
  base::Result<pendingUpdate> record = base::json::Unmarshal<pendingUpdate>(text);
  if (!record || !updates::ValidVersion(record->version)) return std::nullopt;
  // The limit itself is accepted: with now at 12:00:00, a start at 12:05:00 passes and one at
  // 12:05:01 does not. There is no lower limit, so an old record stays usable.
  if (record->started_at.IsZero() || record->started_at.After(now.Add(kStartedAtAhead))) {
    return std::nullopt;
  }
  if (!record->agent_id.empty() && record->agent_id != enrolledID) return std::nullopt;
  base::Result<base::UUID> id = base::ParseUUID(record->job_id);
  if (!id || id->IsNil()) return std::nullopt;
  // Other spellings of the same UUID must lead to the same folder, hence the rewrite before the id
  // is used in a path.
  record->job_id = id->String();
  return *record;
}

std::optional<updaterResult> readUpdaterResult(const config::Paths& paths, std::string_view jobID) {
  fs::path path = jobFolder(paths, jobID) / kUpdaterResultFile;
  std::error_code ec;
  uintmax_t size = fs::file_size(path, ec);
  if (ec || size > kUpdaterResultLimit) return std::nullopt;
  base::Result<std::string> text = config::ReadFile(path);
  // The size is checked again because the file may have grown between file_size and the read.
  if (!text || text->size() > kUpdaterResultLimit) return std::nullopt;
  base::Result<updaterResult> result = base::json::Unmarshal<updaterResult>(*text);
  if (!result || !updates::ValidVersion(result->version)) return std::nullopt;
  return *result;
}

base::Error freshJobFolder(const config::Paths& paths, std::string_view jobID) {
  fs::path dir = jobFolder(paths, jobID);
  if (base::Error err = config::MakeDirectories(updatesFolder(paths), 0700)) return err;
  std::error_code ec;
  // Set explicitly because the folder may have existed already with another mode.
  fs::permissions(updatesFolder(paths), fs::perms::owner_all, ec);
  if (ec) return base::Errorf("dossier des mises à jour: {}", ec.message());
  // A folder that is not there is no error for remove_all, so a job's first run passes here too.
  fs::remove_all(dir, ec);
  if (ec) return base::Errorf("dossier de mise à jour {}: {}", dir.string(), ec.message());
  // create_directory returns false with no error code when the directory already exists. That
  // counts as a failure here, since a folder that came back after the removal would not be known
  // to be empty.
  if (!fs::create_directory(dir, ec) || ec) {
    return base::Errorf("dossier de mise à jour {}: {}", dir.string(),
                        ec ? ec.message() : std::string("déjà présent"));
  }
  fs::permissions(dir, fs::perms::owner_all, ec);
  if (ec) return base::Errorf("dossier de mise à jour {}: {}", dir.string(), ec.message());
  return {};
}

fs::path quarantineName(const fs::path& path, base::Time now) {
  fs::path out = path;
  // += appends to the file name where / would add a component, so the renamed record stays in its
  // own folder.
  out += ".invalid-" + now.UTC().FormatStamp();
  return out;
}

}  // namespace vls::core
