#pragma once

#include <string>
#include <string_view>

#include "base/status.h"
#include "base/unique_fd.h"
#include "server/answer.h"

namespace server {

// The folder being served; fixed when the server starts.
struct ServerConfiguration {
  std::string directory;
};

// The file below `directory` that a percent-decoded request path names: the
// path is cleaned as a rooted path first, so it never climbs above the
// folder; "/" names "index.html". Symbolic links inside the folder are
// followed when the file is opened.
std::string ResolveFilePath(std::string_view directory, std::string_view request_path);

// Opens a regular file for reading. A folder fails with EISDIR and any other
// non-regular file (a FIFO, a device) with ENOENT, without blocking on it;
// the failure's errno is what ReadFailureAnswer takes.
base::Status OpenRegularFile(const std::string& path, base::UniqueFd* fd);

// How much of a file an answer reads before it starts: files up to this size
// are answered from memory, exactly as read; larger ones send these first
// bytes and then stream the rest from the open file.
inline constexpr size_t kFirstPieceSize = 4096;

// The answer for a file that could not be read: 404 for a missing file or a
// folder, 403 for a permission failure, 500 for anything else. The body is a
// short status text that names no path.
Answer ReadFailureAnswer(int error);

// The request handler: logs "server: <method> <path>" (the path escaped for
// the log), opens the file anew and answers with it, typed by kMimeTypes. A
// file larger than kFirstPieceSize comes back open, for the connection to
// stream: the answer announces the size the file has once its first piece is
// read, and never sends more than that.
Answer HandleRequest(const ServerConfiguration& config, std::string_view method,
                     std::string_view request_path);

}  // namespace server
