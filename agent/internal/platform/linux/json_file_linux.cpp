/*
 * Loads a whole file into memory and parses it as one JSON document, passing the path into the
 * errors it returns so that the caller can tell which file failed.
 */
#include "agent/internal/platform/linux/json_file_linux.hpp"

#include <fmt/format.h>

#include <boost/json/parse.hpp>
#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>

#include "agent/internal/platform/system_error.hpp"

namespace vls::platform {

base::Result<boost::json::value> ReadJsonFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail(FromErrno(errno ? errno : ENOENT, path.string()));
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return base::Fail(FromErrno(errno ? errno : EIO, path.string()));
  boost::system::error_code ec;
  // This overload reports bad text through `ec` instead of throwing; an empty file counts as bad
  // text.
  boost::json::value doc = boost::json::parse(text.str(), ec);
  if (ec) {
    return base::Fail(base::Error(std::make_shared<SystemError>(
        kErrorInvalidData, fmt::format("{}: {}", path.string(), ec.message()))));
  }
  return doc;
}

}  // namespace vls::platform
