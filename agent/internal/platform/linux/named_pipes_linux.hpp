// The Linux backend of the named pipes (named_pipes.hpp has its layout on disk).
#pragma once

#include <filesystem>
#include <memory>

#include "agent/internal/platform/named_pipes.hpp"

namespace vls::platform {

// <platform root>/pipes: the folder of the pipes' sockets.
std::filesystem::path PipeFolder(const std::filesystem::path& platform_root);

std::shared_ptr<NamedPipes> NewLinuxNamedPipes(std::filesystem::path platform_root);

// A connected end over a connected AF_UNIX stream socket that it then owns, its peer read from
// SO_PEERCRED (socket pairs included, for tests and benchmarks).
base::Result<std::unique_ptr<PipeEnd>> NewSocketPipeEnd(int fd);

}  // namespace vls::platform
